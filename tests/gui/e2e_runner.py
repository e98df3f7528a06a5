"""The end-to-end runner proves itself on a bare main window ("x"): it finds the
window, takes a picture that is not blank, ends the program with Ctrl+Q and with
a window manager's close request, and reaches its simulated unit. Prints the
time from launch to the window shown."""

import contextlib
import io
import os
import socket
import struct
import time
import unittest

import kaltrion_e2e
from kaltrion_e2e import RunnerError, Session


def node_info_serial(address):
    """The serial number a unit at address reports in getNodeInfo (call 1), asked
    over a raw connection: head, NodeInfo (serial at 32), error record."""
    with socket.create_connection((address, kaltrion_e2e.SIM_PORT), timeout=10) as c:
        c.sendall(struct.pack("<HHHHHhI", 0x5542, 16, 2, 1, 1, 0, 0))
        reply = b""
        while len(reply) < 16 or len(reply) < struct.unpack("<H", reply[2:4])[0]:
            part = c.recv(4096)
            if not part:
                raise AssertionError("connection closed")
            reply += part
        return reply[16 + 32:16 + 44].split(b"\0")[0].decode()


class RunnerTest(unittest.TestCase):
    def test_bare_window_ctrl_q(self):
        with Session() as s:
            proc = s.launch([s.binary("tests/gui/kaltrion-bare-window")])
            win = s.wait_window("x", proc=proc)
            print("window 'x' shown %.0f ms after launch (display %s)" % (s.timings["x"] * 1000, s.display_name))
            shot = s.screenshot(win, "bare_window")
            self.assertGreater(shot.width, 100)
            self.assertFalse(shot.blank(), "blank screenshot %s" % shot.path)
            self.assertGreater(shot.colours, 3)
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def test_close_like_window_manager(self):
        with Session(sim=False) as s:
            proc = s.launch([s.binary("tests/gui/kaltrion-bare-window")])
            win = s.wait_window("x", proc=proc)
            s.close_window(win)
            self.assertEqual(s.wait_exit(proc), 0)
            s.wait_no_window("x")

    def test_sim_on_own_address(self):
        with Session() as s:
            self.assertTrue(s.sim_address.startswith("127."))
            self.assertEqual(s.device_url, "vrexn://" + s.sim_address)
            with socket.create_connection((s.sim_address, kaltrion_e2e.SIM_PORT), timeout=10):
                pass

    def test_several_units(self):
        """Each unit on its own address with its own serial number, options and call log;
        the first keeps the single unit's names."""
        with Session(units=[[], ["--channels", "9"], ["--serial", "OWN42"]], log_calls=True) as s:
            self.assertEqual(len(s.units), 3)
            self.assertEqual(len(set(u.address for u in s.units)), 3)
            self.assertEqual(s.device_urls, ["vrexn://" + u.address for u in s.units])
            self.assertEqual(s.sim_address, s.units[0].address)
            self.assertEqual(s.device_url, s.device_urls[0])
            self.assertEqual(s.units[0].log_path, os.path.join(s.artifacts, "sim.log"))
            self.assertEqual(s.units[0].serial, "E2E%05d" % os.getpid())
            self.assertEqual(s.units[2].serial, "OWN42")
            self.assertIn("--channels", s.units[1].args)
            for u in s.units:
                before = time.monotonic()
                self.assertEqual(node_info_serial(u.address), u.serial)
                served = u.wait_calls("getNodeInfo")[-1]
                self.assertTrue(before <= served.time <= time.monotonic(), (before, served))
            self.assertEqual(node_info_serial(s.units[1].address), s.units[1].serial)
            first = s.units[0].wait_calls("getNodeInfo")
            self.assertEqual(len(first), 1)
            self.assertEqual(first[0].result, 0)
            self.assertEqual(first[0].args, {})
            self.assertEqual(len(s.units[1].wait_calls("getNodeInfo", count=2)), 2)
            self.assertEqual(s.units[2].calls("getStatus"), [])

    def test_sessions_side_by_side(self):
        with Session(sim=False) as a, Session(sim=False) as b:
            self.assertNotEqual(a.display_name, b.display_name)

    def test_sanitizer_report_in_a_log_fails_the_session(self):
        # A program of a sanitizer build writes its report into its log, where
        # ctest does not look: the session fails and repeats the report's lines
        # on standard error (taken here: CI fails a stage on such a line).
        for text, fails in (("==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x1", True),
                            ("x.cpp:3:5: runtime error: signed integer overflow", True),
                            ("an ordinary line", False)):
            with self.subTest(text=text):
                s = Session(sim=False)
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    with self.assertRaises(RunnerError) if fails else contextlib.nullcontext():
                        with s:
                            p = s.launch(["/bin/sh", "-c", "echo \"$0\"", text], log_name="report")
                            self.assertEqual(s.wait_exit(p), 0)
                self.assertEqual(err.getvalue(), "%s: %s\n" % (s.logs[0], text) if fails else "")

    def test_missing_x_server_is_an_error(self):
        os.environ["KALTRION_XVFB"] = "/nonexistent/Xvfb"
        try:
            with self.assertRaises(RunnerError):
                Session(sim=False).start()
        finally:
            del os.environ["KALTRION_XVFB"]


if __name__ == "__main__":
    unittest.main()
