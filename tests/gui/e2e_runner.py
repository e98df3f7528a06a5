"""The end-to-end runner proves itself on a bare main window ("x"): it finds the
window, takes a picture that is not blank, ends the program with Ctrl+Q and with
a window manager's close request, and reaches its simulated unit. Prints the
time from launch to the window shown."""

import os
import socket
import unittest

import kaltrion_e2e
from kaltrion_e2e import RunnerError, Session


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

    def test_sessions_side_by_side(self):
        with Session(sim=False) as a, Session(sim=False) as b:
            self.assertNotEqual(a.display_name, b.display_name)

    def test_missing_x_server_is_an_error(self):
        os.environ["KALTRION_XVFB"] = "/nonexistent/Xvfb"
        try:
            with self.assertRaises(RunnerError):
                Session(sim=False).start()
        finally:
            del os.environ["KALTRION_XVFB"]


if __name__ == "__main__":
    unittest.main()
