"""The interpreter ends while another thread is inside the module: a daemon
thread waiting for data or for a unit's reply, or a hook of the library's
own thread still running. Each script ends with its own status, soon, and
prints nothing of the module's."""
import random
import subprocess
import sys
import textwrap
import threading
import time
import unittest

from kaltrion_testsupport import IN_NETNS, SimTestCase

PRELUDE = """
import random, socket, sys, threading, time
import kaltrion

URL, LISTEN, STATUS = sys.argv[1], sys.argv[2], int(sys.argv[3])

def streaming(cls=kaltrion.KaltrionUnits):
    u = cls()
    assert not u.unitAdd("", URL)
    assert not u.unitSetEnabled(0, True)
    assert not u.unitsConnect()
    assert not u.dataSetNumStreams(1)
    assert not u.start()
    assert not u.sendDataEnable(kaltrion.DataSendRaw)
    assert not u.setMode(kaltrion.ModeRun)
    return u

def reader(units, *timeout):
    while True:
        units.dataWait(0, *timeout)
        while units.dataAvailable(0):
            units.dataRead(0)
            units.dataDone(0)

# Accepts connections and never answers: a unit call there waits for its
# reply until the 20 s time-out.
listener = socket.socket()
listener.bind((LISTEN, 40358))
listener.listen(4)

def in_thread(target, *args):
    threading.Thread(target=target, args=args, daemon=True).start()
    time.sleep(0.5)                             # inside the call by now

def end():
    print("ending", flush=True)
    if STATUS:
        sys.exit(STATUS)
"""

CASES = [
    ("a daemon thread in dataWait without a time-out", """
        in_thread(reader, streaming())
    """),
    ("a daemon thread in dataWait(0, 5 s)", """
        in_thread(reader, streaming(), 5000000)
    """),
    ("a daemon thread in a unit call that gets no reply", """
        unit = kaltrion.KaltrionUnit()
        in_thread(unit.connect, "vrexn://" + LISTEN)
    """),
    ("a daemon thread in a manager's call that gets no reply", """
        units = kaltrion.KaltrionUnits()
        assert not units.unitAdd("", "vrexn://" + LISTEN)
        assert not units.unitSetEnabled(0, True)
        in_thread(units.unitsConnect)
    """),
    ("a dataEvent waiting for something that never comes", """
        inside = threading.Event()
        class Stuck(kaltrion.KaltrionUnits):
            def dataEvent(self, stream):
                inside.set()
                threading.Event().wait()
        units = streaming(Stuck)
        assert inside.wait(30)
    """),
    ("a dataEvent running Python code", """
        inside = threading.Event()
        class Busy(kaltrion.KaltrionUnits):
            def dataEvent(self, stream):
                inside.set()
                while True:
                    sum(range(1000))
        units = streaming(Busy)
        assert inside.wait(30)
    """),
]


class ExitTest(SimTestCase):
    sim_pty = False

    def listen_address(self):
        # The simulated unit and other tests' listeners take 127.0.0.1 and .2.
        if IN_NETNS:
            return "127.0.0.3"
        return "127.%d.%d.%d" % (random.randint(64, 127), random.randint(0, 255), random.randint(1, 254))

    def run_to_exit(self, body, status):
        """Runs PRELUDE, body and end(); returns (exit status, seconds from
        "ending" to the exit, stdout, stderr)."""
        source = PRELUDE + textwrap.dedent(body) + "\nend()\n"
        p = subprocess.Popen([sys.executable, "-X", "faulthandler", "-c", source,
                              self.sim.tcp, self.listen_address(), str(status)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ended = []
        out = []
        reader = threading.Thread(target=lambda: [(ended.append(time.monotonic()) if line == "ending\n" else None,
                                                   out.append(line)) for line in p.stdout], daemon=True)
        reader.start()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        gone = time.monotonic()
        reader.join(30)
        err = p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        return p.returncode, (gone - ended[0]) if ended else None, "".join(out), err

    def test_script_ends_with_its_status_while_a_thread_is_inside_the_module(self):
        for name, body in CASES:
            for status in (0, 3):
                with self.subTest(name, status=status):
                    code, seconds, out, err = self.run_to_exit(body, status)
                    self.assertIn("ending", out, err)
                    self.assertEqual(code, status, err)
                    for bad in ("terminate called", "Fatal Python error", "Traceback", "SWIG director"):
                        self.assertNotIn(bad, err)
                    self.assertEqual(err, "")
                    # No wait for the 20 s reply time-out or for the hook.
                    self.assertLess(seconds, 2.0, name)


if __name__ == "__main__":
    unittest.main()
