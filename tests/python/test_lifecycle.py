"""Ending objects and interpreters while data flows, each in an interpreter of
its own: no crash, no hang, no upcall into a half-gone object, exit status 0."""
import textwrap
import unittest

from kaltrion_testsupport import SimTestCase, run_script

# Put before every script: subclasses that stream from the unit at URL.
PRELUDE = """
import gc, sys, threading, time
import kaltrion

URL = sys.argv[1] if len(sys.argv) > 1 else None

def wait_for(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.005)
    return condition()

class Units(kaltrion.KaltrionUnits):
    def __init__(self):
        super().__init__()
        self.blocks = 0
        self.samples = []
    def dataEvent(self, stream):
        while self.dataAvailable(0):
            b = self.dataRead(0)
            self.blocks += 1
            self.samples.append(b.data[0])
            self.dataDone(0)

class Unit(kaltrion.KaltrionUnit):
    def __init__(self):
        super().__init__(True)
        self.blocks = 0
    def sendDataServe1(self, block):
        self.blocks += 1
        block.data

# Units and managers of this interpreter not yet deleted.
def alive():
    gc.collect()
    return sum(isinstance(o, (kaltrion.KaltrionUnits, kaltrion.KaltrionUnit)) for o in gc.get_objects())

def units_streaming(cls=Units):
    u = cls()
    assert not u.unitAdd("", URL)
    assert not u.unitSetEnabled(0, True)
    assert not u.unitsConnect()
    assert not u.dataSetNumStreams(1)
    assert not u.start()
    assert not u.sendDataEnable(kaltrion.DataSendRaw)
    assert not u.setMode(kaltrion.ModeRun)
    assert wait_for(lambda: u.blocks > 0)
    return u

def unit_streaming(cls=Unit):
    u = cls()
    assert not u.start()
    err = u.connect(URL)
    assert not err, str(err)
    assert not u.sendDataEnable(kaltrion.DataSendRaw)
    assert not u.setMode(kaltrion.ModeRun)
    assert wait_for(lambda: u.blocks > 0)
    return u
"""


class ScriptTestCase(SimTestCase):

    def run_with_unit(self, body, url=None, timeout=240):
        """Runs body after PRELUDE with URL set; checks for a clean exit and
        returns the lines of standard output (where the library also prints
        the blocks it drops)."""
        source = PRELUDE + textwrap.dedent(body)
        r = run_script("import sys; sys.argv[1:] = [%r]\n" % (url or self.sim.tcp) + source, timeout=timeout)
        self.assertEqual(r.returncode, 0, r.stderr)
        for bad in ("Fatal Python error", "Traceback", "Segmentation", "SWIG director"):
            self.assertNotIn(bad, r.stderr)
        return r.stdout.splitlines()


class LifecycleTest(ScriptTestCase):
    # Fast pushes over TCP: every deletion and every exit happens with blocks in flight.
    sim_options = ("--fast",)
    sim_pty = False

    def test_create_and_delete_subclasses_50_times_while_streaming(self):
        lines = self.run_with_unit("""
            for n in range(50):
                u = units_streaming()
                unit = unit_streaming()
                del u, unit
                gc.collect()
            # A dropped object goes while its data still flows: it is not
            # kept alive by the upcalls its own threads keep making.
            wait_for(lambda: alive() == 0)
            print("alive", alive())
            print("done")
        """)
        self.assertIn("alive 0", lines)
        self.assertIn("done", lines)

    def test_script_ends_while_data_flows(self):
        cases = [
            ("objects left in globals", """
                units = units_streaming()
                unit = unit_streaming()
            """),
            ("sys.exit in the main thread", """
                units = units_streaming()
                sys.exit(0)
            """),
            ("a daemon thread waiting for data", """
                units = units_streaming()
                units.dataSetNumStreams(2)
                threading.Thread(target=lambda: units.dataWait(1), daemon=True).start()
                time.sleep(0.1)
            """),
            ("a disowned object", """
                units = units_streaming()
                units.__disown__()
                del units
                gc.collect()
                time.sleep(0.1)
            """),
            ("the last reference dropped in its own hook", """
                class Dropping(Units):
                    def dataEvent(self, stream):
                        global units
                        Units.dataEvent(self, stream)
                        if self.blocks > 3:
                            units = None
                units = units_streaming(Dropping)
                assert wait_for(lambda: units is None)
                gc.collect()
                time.sleep(0.2)
            """),
            ("SystemExit raised in a hook is printed, not obeyed", """
                class Exiting(Units):
                    def dataEvent(self, stream):
                        Units.dataEvent(self, stream)
                        if self.blocks == 2:
                            sys.stderr = sys.stdout
                            raise SystemExit(3)
                units = units_streaming(Exiting)
                assert wait_for(lambda: units.blocks > 10)
            """),
        ]
        for name, body in cases:
            with self.subTest(name):
                self.run_with_unit(body)

    def test_hooks_after_deletion_reach_nothing(self):
        # A unit dropped while its hook runs: the hook finishes, no further
        # upcall starts, the object goes. The hooks here take turns with
        # hardly a gap, so an object kept alive by the upcall running when it
        # was dropped would never go.
        lines = self.run_with_unit("""
            started = threading.Event()
            class Slow(Units):
                def dataEvent(self, stream):
                    started.set()
                    time.sleep(0.05)
                    Units.dataEvent(self, stream)
            for n in range(10):
                units = units_streaming(Slow)
                started.wait()
                del units
                gc.collect()
                assert wait_for(lambda: alive() == 0), "a dropped unit still lives"
            print("done")
        """)
        self.assertIn("done", lines)


class PtyLifecycleTest(ScriptTestCase):
    # Paced pushes: a pty that nobody reads must not fill up behind a fast unit.

    def test_delete_and_end_over_the_pty(self):
        lines = self.run_with_unit("""
            for n in range(5):
                unit = unit_streaming()
                del unit
            units = units_streaming()
            print("done")
        """, url=self.sim.pty)
        self.assertIn("done", lines)


if __name__ == "__main__":
    unittest.main()
