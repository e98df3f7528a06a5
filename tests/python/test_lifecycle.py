"""Ending objects, calls and interpreters while data flows, each in an
interpreter of its own: no crash, no hang, no upcall into a half-gone object,
no read of a block that went, Ctrl+C that ends a wait, exit status 0."""
import os
import queue
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time
import unittest

import kaltrion
from kaltrion_testsupport import IN_NETNS, SimTestCase, run_script, wait_for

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


    def test_object_dropped_in_its_upcall_gets_no_further_upcall(self):
        # The main thread drops the object while its dataEvent is held, then
        # lets it go on and runs no Python code for a while: the object's
        # threads must not call it again (before, the next dataEvent took the
        # reference the main thread was yet to release), and it goes at once
        # when the main thread runs again.
        lines = self.run_with_unit("""
            import weakref
            inside, release, dropped = threading.Event(), threading.Event(), threading.Event()
            late = []
            class Holding(Units):
                def dataEvent(self, stream):
                    if dropped.is_set():
                        late.append(stream)
                    Units.dataEvent(self, stream)
                    if self.blocks and not release.is_set():
                        inside.set()
                        release.wait()
            units = units_streaming(Holding)
            assert inside.wait(30)
            ref = weakref.ref(units)
            del units
            gc.collect()
            dropped.set()
            release.set()
            time.sleep(0.5)
            print("late", len(late))
            print("gone", wait_for(lambda: ref() is None, timeout=1.0))
        """)
        self.assertIn("late 0", lines)
        self.assertIn("gone True", lines)

    def test_kept_blocks_end_with_what_lent_them(self):
        # A block from dataRead is valid until dataDone of its stream, a block
        # not yet released until its manager goes: then ValueError, never a
        # read of memory that went.
        lines = self.run_with_unit("""
            def state(block):
                try:
                    return "valid %d" % block.numSamples
                except ValueError as e:
                    return str(e)
            u = kaltrion.KaltrionUnits()
            assert not u.unitAdd("", URL)
            assert not u.unitSetEnabled(0, True)
            assert not u.unitsConnect()
            assert not u.dataSetNumStreams(1)
            assert not u.start()
            assert not u.sendDataEnable(kaltrion.DataSendRaw)
            assert not u.setMode(kaltrion.ModeRun)
            assert not u.dataWait(0, 30000000)
            done, again = u.dataRead(0), u.dataRead(0)
            u.dataDone(0)
            assert not u.dataWait(0, 30000000)
            held = u.dataRead(0)
            print("dataDone:", state(done), "|", state(again), "|", state(held))
            u.setMode(kaltrion.ModeIdle)
            print("setMode(ModeIdle):", state(done), "|", state(held))
            u.unitsDisconnect()
            print("unitsDisconnect:", state(done), "|", state(held), "|", held.data[:1] != [])
            del u
            gc.collect()
            print("manager dropped:", state(done), "|", state(held))
            try:
                held.data
            except ValueError as e:
                print("data:", e)
        """)
        gone = ("invalid null reference in method 'DataBlock_numSamples_get', argument 1 of type "
                "'KaltrionApi::DataBlock *': the block is no longer lent (a block from dataRead is valid until "
                "dataDone of its stream or the end of its manager, one passed to a method until the method returns)")
        self.assertIn("dataDone: %s | %s | valid 13" % (gone, gone), lines)
        self.assertIn("setMode(ModeIdle): %s | valid 13" % gone, lines)
        self.assertIn("unitsDisconnect: %s | valid 13 | True" % gone, lines)
        self.assertIn("manager dropped: %s | %s" % (gone, gone), lines)
        self.assertIn("data: " + gone.replace("DataBlock_numSamples_get", "DataBlock_data_get"), lines)


class InterruptTest(unittest.TestCase):
    """Ctrl+C (SIGINT, sent to the test's own child interpreter) ends the
    calls that wait long, and leaves the objects usable."""

    SCRIPT = PRELUDE + textwrap.dedent("""
        import socket
        address = sys.argv[1]
        listener = socket.socket()
        listener.bind((address, 40358))
        listener.listen(4)                      # accepts connections, never answers
        units = kaltrion.KaltrionUnits()
        assert not units.dataSetNumStreams(1)
        assert not units.unitAdd("", "vrexn://" + address)
        assert not units.unitSetEnabled(0, True)
        calls = [("dataWait(0)", lambda: units.dataWait(0)),
                 ("dataWait(0, 5000000)", lambda: units.dataWait(0, 5000000)),
                 ("unitsConnect", units.unitsConnect)]
        for name, call in calls:
            print("ready", name, flush=True)
            t0 = time.monotonic()
            try:
                print("returned", name, call(), flush=True)
            except KeyboardInterrupt:
                print("interrupted %s after %.3f" % (name, time.monotonic() - t0), flush=True)
        print("afterwards", units.dataWait(0, 1000), units.unitsConnected(), flush=True)
        del units
        gc.collect()
        listener.close()
        print("done", flush=True)
    """)

    def test_ctrl_c_ends_the_waits(self):
        address = "127.0.0.2" if IN_NETNS else \
            "127.%d.%d.%d" % (random.randint(64, 127), random.randint(0, 255), random.randint(1, 254))
        p = subprocess.Popen([sys.executable, "-X", "faulthandler", "-c", self.SCRIPT, address],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        received = queue.Queue()
        reader = threading.Thread(target=lambda: [received.put(text) for text in p.stdout], daemon=True)
        reader.start()

        def line(timeout):
            try:
                text = received.get(timeout=timeout).strip()
            except queue.Empty:
                text = ""
            lines.append(text)
            return text

        try:
            for name in ("dataWait(0)", "dataWait(0, 5000000)", "unitsConnect"):
                self.assertEqual(line(30), "ready " + name, lines)
                time.sleep(0.3)                     # inside the call by now
                p.send_signal(signal.SIGINT)
                t0 = time.monotonic()
                reply = line(10)
                latency = time.monotonic() - t0
                with self.subTest(name):
                    self.assertTrue(reply.startswith("interrupted %s after " % name), lines)
                    self.assertGreaterEqual(float(reply.split()[-1]), 0.25)      # it did wait
                    self.assertLess(latency, 0.5)
            self.assertEqual(line(30), "afterwards Timeout False")
            self.assertEqual(line(30), "done")
            self.assertEqual(p.wait(30), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            reader.join(30)
            err = p.stderr.read()
            p.stdout.close()
            p.stderr.close()
        self.assertNotIn("Traceback", err)


class WaitTest(SimTestCase):
    """A thread waiting on a stream without a time-out is woken by what takes
    the stream away, with that error."""

    def test_waiter_returns_when_its_stream_goes(self):
        cases = [
            ("unitsDisconnect", lambda u: u.unitsDisconnect(), "KaltrionUnits::dataWait: the units were disconnected"),
            ("dataSetNumStreams(0)", lambda u: u.dataSetNumStreams(0), "No such stream"),
            ("dataClear", lambda u: u.dataClear(), "KaltrionUnits::dataWait: the streams were cleared"),
        ]
        for name, act, text in cases:
            with self.subTest(name):
                units = kaltrion.KaltrionUnits()
                try:
                    self.assertFalse(units.unitAdd("", self.sim.tcp))
                    self.assertFalse(units.unitSetEnabled(0, True))
                    self.assertFalse(units.unitsConnect())
                    self.assertFalse(units.dataSetNumStreams(1))
                    result = []
                    waiter = threading.Thread(target=lambda: result.append(units.dataWait(0)))
                    waiter.start()
                    # Again until it returns: an act before the wait began ends nothing.
                    for n in range(300):
                        act(units)
                        waiter.join(0.1)
                        if not waiter.is_alive():
                            break
                    self.assertFalse(waiter.is_alive())
                    self.assertTrue(result[0])
                    self.assertEqual(str(result[0]), text)
                    self.assertIsNone(units.dataRead(0))
                finally:
                    units.clear()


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
