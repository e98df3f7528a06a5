"""Python subclasses receiving the library's calls: a KaltrionUnit and a
KaltrionUnits subclass fed by the simulated unit over TCP and a pty, the
operations that are (and are not) forwarded, failures of overrides on library
threads and on the caller's thread, protected operations, disown, and the
interpreter lock while calls wait."""
import contextlib
import gc
import io
import sys
import threading
import time
import unittest

import kaltrion
import _kaltrion
from kaltrion_testsupport import Sim, SimTestCase, wait_for


def sim_value(source, n, channel):
    """The value of a converted channel of sample n, as the sim makes it."""
    if channel < 8:
        return float((n * 8 + channel) % 65536) + source * 0.25
    return 1.0 if (n % 256) & (1 << (channel - 8)) else 0.0


def check_block(test, numChannels, numSamples, sequence, data, source=1):
    """A converted block of 13 samples of 16 channels; data is the first 117 floats."""
    test.assertEqual((numChannels, numSamples), (16, 13))
    test.assertEqual(len(data), 117)
    for i, value in enumerate(data):
        test.assertEqual(value, sim_value(source, sequence * 13 + i // 16, i % 16), "sequence %d, float %d" % (sequence, i))


@contextlib.contextmanager
def captured_stderr():
    """sys.stderr of this process as a StringIO, also for library threads."""
    old = sys.stderr
    sys.stderr = io.StringIO()
    try:
        yield sys.stderr
    finally:
        sys.stderr = old


class RecordingUnit(kaltrion.KaltrionUnit):
    """A unit receiving its blocks in Python; records what reaches it."""

    def __init__(self):
        super().__init__(True)
        self.blocks = []
        self.calls = []
        self.raise_at = None

    def sendDataServe1(self, block):
        self.blocks.append((block.numChannels, block.numSamples, block.sequence, block.source, block.data))
        if self.raise_at is not None and len(self.blocks) == self.raise_at:
            raise ValueError("override failed at block %d" % self.raise_at)

    # Never called by the library (not forwarded).
    def sendStatusServe(self, status):
        self.calls.append("sendStatusServe")

    def sendMessageServe(self, source, message):
        self.calls.append("sendMessageServe")

    def run(self):
        self.calls.append("run")


def streaming_unit(url, cls=RecordingUnit):
    unit = cls()
    assert not unit.start()
    err = unit.connect(url)
    assert not err, str(err)
    assert not unit.sendDataEnable(kaltrion.DataSendRaw | kaltrion.DataSendStatus)
    assert not unit.setMode(kaltrion.ModeRun)
    return unit


class UnitSubclassTest(SimTestCase):

    def test_identity_and_blocks(self):
        for transport in ("tcp", "pty"):
            with self.subTest(transport):
                url = getattr(self.sim, transport)
                unit = streaming_unit(url)
                try:
                    self.assertEqual(unit.serialNumber(), "PYSIM0001")
                    self.assertEqual(unit.device(), url)
                    self.assertEqual(unit.numChannels(), 16)
                    self.assertEqual(unit.info(), "Type: 33 Api: 2 FVer: 2.0.0")
                    self.assertTrue(wait_for(lambda: len(unit.blocks) >= 5))
                    unit.sendMessage(0, "hello")
                    self.assertFalse(unit.setMode(kaltrion.ModeIdle))
                finally:
                    unit.stop()
                for channels, samples, sequence, source, data in unit.blocks[:5]:
                    self.assertEqual(source, 1)
                    check_block(self, channels, samples, sequence, data)
                first = unit.blocks[0][2]
                self.assertEqual([b[2] for b in unit.blocks[:5]], list(range(first, first + 5)))
                self.assertEqual(unit.calls, [])

    def test_pushed_block_passes_the_forwarded_operations(self):
        class Unit(RecordingUnit):
            def processRequest(self):
                self.calls.append("processRequest")
                return kaltrion.KaltrionUnit.processRequest(self)

            def validate(self):
                self.calls.append("validate")
                return kaltrion.KaltrionUnit.validate(self)

            def sendDataServe(self, block):
                self.calls.append("sendDataServe")
                kaltrion.KaltrionUnit.sendDataServe(self, block)

        unit = streaming_unit(self.sim.tcp, Unit)
        try:
            self.assertTrue(wait_for(lambda: len(unit.blocks) >= 3))
            unit.setMode(kaltrion.ModeIdle)
        finally:
            unit.stop()
        i = unit.calls.index("sendDataServe")
        self.assertEqual(unit.calls[i - 2:i + 1], ["processRequest", "validate", "sendDataServe"])
        self.assertNotIn("sendStatusServe", unit.calls)

    def test_exception_in_the_receive_thread_is_printed_and_data_goes_on(self):
        with captured_stderr() as err:
            unit = streaming_unit(self.sim.tcp)
            unit.raise_at = 2
            self.assertTrue(wait_for(lambda: len(unit.blocks) >= 6))
            unit.setMode(kaltrion.ModeIdle)
            unit.stop()
        text = err.getvalue()
        self.assertIn("SWIG director method error. Error detected when calling 'KaltrionUnit.", text)
        self.assertIn("Traceback (most recent call last):", text)
        self.assertIn("ValueError: override failed at block 2", text)
        self.assertEqual(text.count("ValueError: override failed"), 1)

    def test_exception_on_the_callers_thread_reaches_the_caller(self):
        unit = RecordingUnit()
        unit.start()
        try:
            self.assertFalse(unit.connect(self.sim.tcp))
            unit.raise_at = 1
            block = kaltrion.DataBlock()
            block.type = kaltrion.DataType407k
            block.numChannels = 9
            block.numSamples = 13
            block.sequence = 2
            with self.assertRaises(ValueError) as cm:
                unit.sendDataServe(block)   # the library's handler calls sendDataServe1 on this thread
            self.assertEqual(str(cm.exception), "override failed at block 1")
            unit.sendDataServe(block)
            self.assertEqual([b[:3] for b in unit.blocks], [(16, 13, 2)] * 2)
        finally:
            unit.stop()

    def test_the_block_is_valid_only_during_the_upcall(self):
        kept = []

        class Keeper(RecordingUnit):
            def sendDataServe1(self, block):
                kept.append(block)

        unit = streaming_unit(self.sim.tcp, Keeper)
        self.assertTrue(wait_for(lambda: len(kept) >= 1))
        unit.setMode(kaltrion.ModeIdle)
        unit.stop()
        with self.assertRaises(ValueError) as cm:
            kept[0].numSamples
        self.assertIn("invalid null reference", str(cm.exception))

    def test_lost_connection_reaches_disconnected(self):
        sim = Sim(serial="PYLOST01")
        lost = []

        class Unit(kaltrion.KaltrionUnit):
            def disconnected(self):
                lost.append(threading.get_ident())
                raise RuntimeError("override of disconnected failed")

        unit = Unit(True)
        units = RecordingUnits()           # its disconnected is not forwarded
        try:
            unit.start()
            self.assertFalse(unit.connect(sim.tcp))
            units.unitAdd("", sim.pty)
            units.unitSetEnabled(0, True)
            self.assertFalse(units.unitsConnect())
            with captured_stderr() as err:
                sim.stop()
                self.assertTrue(wait_for(lambda: lost))
                self.assertTrue(wait_for(lambda: "override of disconnected failed" in err.getvalue()))
            self.assertNotEqual(lost[0], threading.get_ident())
            self.assertEqual(units.calls, [])
        finally:
            unit.stop()
            units.clear()
            sim.stop()

    def test_polled_call_serving_a_push_on_the_callers_thread(self):
        # Without a receive thread the packet layer reads while the call
        # waits, and serves the unit's pushes on the caller's thread: an
        # exception there reaches the caller, the call itself completes.
        sim = Sim("--delay-ms", "1500", serial="PYPOLL01", tcp=False)
        served = []

        class Call(kaltrion.Kaltrion):
            def processRequest(self):
                served.append(self.packetRx().head.cmd)
                raise ZeroDivisionError("push refused")

        try:
            serial = kaltrion.CommsSerial()
            self.assertFalse(serial.connect(sim.pty[len("vrexs://"):]))
            call = Call()
            call.setComms(serial)
            call.setTimeout(10000000)
            call.sendDataEnable(kaltrion.DataSendStatus)     # served 1.5 s later, then status once a second
            with self.assertRaises(ZeroDivisionError) as cm:
                call.getStatus()                            # replied 1.5 s after that
            self.assertEqual(str(cm.exception), "push refused")
            self.assertEqual(served[0], 9)
        finally:
            sim.stop()


class RecordingUnits(kaltrion.KaltrionUnits):
    """A manager whose processing thread hands stream 0 to Python."""

    def __init__(self):
        super().__init__()
        self.events = []
        self.blocks = []
        self.messages = []
        self.calls = []
        self.raise_in_event = False

    def dataEvent(self, stream):
        self.events.append(stream)
        while self.dataAvailable(0):
            b = self.dataRead(0)
            self.blocks.append((b.numChannels, b.numSamples, b.sequence, b.source, b.data))
            self.dataDone(0)
        if self.raise_in_event:
            self.raise_in_event = False
            raise KeyError("dataEvent failed")

    def sendMessageServe(self, source, message):
        self.messages.append((source, message))
        self.messages.append(str(kaltrion.BError(0, message)))   # the handle's text, read during the upcall

    # Never called by the library (not forwarded).
    def disconnected(self):
        self.calls.append("disconnected")

    def dataProcEvent(self, stream):
        self.calls.append("dataProcEvent")


def streaming_units(url, cls=RecordingUnits, send=kaltrion.DataSendRaw):
    units = cls()
    assert not units.unitAdd("", url)
    assert not units.unitSetEnabled(0, True)
    err = units.unitsConnect()
    assert not err, str(err)
    assert not units.dataSetNumStreams(1)
    assert not units.start()
    assert not units.sendDataEnable(send)
    assert not units.setMode(kaltrion.ModeRun)
    return units


class UnitsSubclassTest(SimTestCase):

    def test_data_event_reads_stream_0(self):
        units = streaming_units(self.sim.tcp, send=kaltrion.DataSendRaw | kaltrion.DataSendProcessed)
        try:
            self.assertTrue(wait_for(lambda: len(units.blocks) >= 5))
            self.assertFalse(units.setMode(kaltrion.ModeIdle))
        finally:
            units.stop()
            units.clear()
        self.assertEqual(set(units.events), {0})
        for channels, samples, sequence, source, data in units.blocks[:5]:
            check_block(self, channels, samples, sequence, data)
        first = units.blocks[0][2]
        self.assertEqual([b[2] for b in units.blocks[:5]], list(range(first, first + 5)))
        self.assertEqual(units.calls, [])

    def test_messages_reach_send_message_serve(self):
        units = streaming_units(self.sim.pty)
        try:
            self.assertEqual(units.sendMessage(3, "ping"), "ping")
            self.assertTrue(wait_for(lambda: len(units.messages) >= 2))
        finally:
            units.stop()
            units.clear()
        source, handle = units.messages[0]
        self.assertEqual(source, 3)
        self.assertIn("BString *", repr(handle))
        self.assertEqual(units.messages[1], "SimUnit: ping")

    def test_exceptions_in_library_threads_are_printed(self):
        class Units(RecordingUnits):
            def sendMessageServe(self, source, message):
                self.messages.append(source)
                raise LookupError("sendMessageServe failed")

        with captured_stderr() as err:
            units = streaming_units(self.sim.tcp, Units)
            try:
                units.raise_in_event = True
                units.sendMessage(1, "x")
                self.assertTrue(wait_for(lambda: "sendMessageServe failed" in err.getvalue()))
                self.assertTrue(wait_for(lambda: "dataEvent failed" in err.getvalue()))
                n = len(units.blocks)
                self.assertTrue(wait_for(lambda: len(units.blocks) > n + 2))    # the thread goes on
            finally:
                units.setMode(kaltrion.ModeIdle)
                units.stop()
                units.clear()
        text = err.getvalue()
        self.assertIn("Error detected when calling 'KaltrionUnits.dataEvent'", text)
        self.assertIn("Error detected when calling 'KaltrionUnits.sendMessageServe'", text)
        self.assertEqual(text.count("Traceback (most recent call last):"), 2)

    def test_results_of_overrides(self):
        class Units(kaltrion.KaltrionUnits):
            result = None

            def getStatus(self):
                return self.result

            def numChannels(self):
                return self.result

        units = Units()
        # The base class's method reaches the library's operation.
        err, status = kaltrion.KaltrionUnits.getStatus(units)
        self.assertEqual(str(err), "No master unit set")
        # A call that is not an upcall (here: on the bare pointer) reaches the override.
        cases = [
            ("the base method's list", lambda: kaltrion.KaltrionUnits.getStatus(units), "getStatus", TypeError,
             "SWIG director type mismatch in output value of type 'BError'"),
            ("None", lambda: None, "getStatus", TypeError,
             "SWIG director type mismatch in output value of type 'BError'"),
            ("a negative count", lambda: -1, "numChannels", OverflowError,
             "SWIG director type mismatch in output value of type 'BUInt'"),
            ("a str count", lambda: "16", "numChannels", TypeError,
             "SWIG director type mismatch in output value of type 'BUInt'"),
        ]
        for name, make, entry, error, text in cases:
            with self.subTest(name):
                Units.result = make()
                with self.assertRaises(error) as cm:
                    getattr(_kaltrion, "KaltrionUnits_" + entry)(units.this)
                self.assertEqual(str(cm.exception), text)
        Units.result = kaltrion.BError(7, "from Python")
        err, status = _kaltrion.KaltrionUnits_getStatus(units.this)
        self.assertEqual((err.getNumber(), str(err)), (7, "from Python"))
        Units.result = 32
        self.assertEqual(_kaltrion.KaltrionUnits_numChannels(units.this), 32)

    def test_override_that_raises_on_the_callers_thread(self):
        class Units(kaltrion.KaltrionUnits):
            def setMode(self, mode):
                raise ArithmeticError("setMode failed")

        units = Units()
        with self.assertRaises(ArithmeticError) as cm:
            _kaltrion.KaltrionUnits_setMode(units.this, kaltrion.ModeRun)
        self.assertEqual(str(cm.exception), "setMode failed")


class LockTest(unittest.TestCase):
    """Calls that wait let other Python threads run."""

    @contextlib.contextmanager
    def ticker(self):
        ticks = []
        stop = threading.Event()

        def tick():
            while not stop.wait(0.005):
                ticks.append(time.monotonic())

        t = threading.Thread(target=tick)
        t.start()
        try:
            yield ticks
        finally:
            stop.set()
            t.join()

    def test_ticker_runs_during_data_wait(self):
        units = kaltrion.KaltrionUnits()
        units.dataSetNumStreams(1)
        with self.ticker() as ticks:
            t0 = time.monotonic()
            err = units.dataWait(0, 1000000)
            t1 = time.monotonic()
        self.assertEqual(str(err), "Timeout")
        self.assertGreaterEqual(t1 - t0, 0.9)
        self.assertGreater(len([t for t in ticks if t0 < t < t1]), 20)

    def test_delayed_calls_let_python_and_upcalls_run(self):
        sim = Sim("--delay-ms", "700", serial="PYSLOW01", pty=False)
        units = None
        try:
            class Units(RecordingUnits):
                def sendMessageServe(self, source, message):
                    self.messages.append(time.monotonic())

            units = Units()
            units.unitAdd("", sim.tcp)
            units.unitSetEnabled(0, True)
            self.assertFalse(units.unitsConnect())
            with self.ticker() as ticks:
                t0 = time.monotonic()
                units.sendMessage(1, "x")               # served (and echoed) after 700 ms
                err, status = units.getStatus()         # waits for its reply behind it
                t1 = time.monotonic()
            self.assertFalse(err)
            self.assertGreaterEqual(t1 - t0, 0.7)
            self.assertLess(t1 - t0, 15)                # far below the 20 s reply time-out
            self.assertEqual(len(units.messages), 1)    # the push's upcall ran while the call waited
            self.assertLess(units.messages[0], t1)
            self.assertGreater(len([t for t in ticks if t0 < t < t1]), 20)
        finally:
            if units:
                units.clear()
            sim.stop()


class ProtectedTest(unittest.TestCase):

    def test_outside_their_upcall(self):
        class Comms(kaltrion.VrexMc1Comms):
            pass

        class Call(kaltrion.Kaltrion):
            pass

        class Devices(kaltrion.BList_KaltrionUnitDevice):
            pass

        class Unit(kaltrion.KaltrionUnit):
            pass

        class Units(kaltrion.KaltrionUnits):
            pass

        cases = [
            (lambda: Comms().processRequests(), "processRequests"),
            (lambda: Comms().processRequest(), "processRequest"),
            (lambda: Call().processRequests(), "processRequests"),
            (lambda: Unit().processRequests(), "processRequests"),
            (lambda: kaltrion.VrexMc1Comms().processRequests(), "processRequests"),
            (lambda: _kaltrion.Kaltrion_processRequests(kaltrion.Kaltrion()), "processRequests"),
            (lambda: Devices().nodeGet(kaltrion.BIter()), "nodeGet"),
            (lambda: Devices().nodeCreate(kaltrion.KaltrionUnitDevice()), "nodeCreate"),
            # The processing thread's own: no upcall reaches them.
            (lambda: Units().sendDataProcess(), "sendDataProcess"),
            (lambda: kaltrion.KaltrionUnits().sendDataProcessTrigger(), "sendDataProcessTrigger"),
            (lambda: Units().outputBlock(None), "outputBlock"),
        ]
        for call, name in cases:
            with self.subTest(name):
                with self.assertRaises(RuntimeError) as cm:
                    call()
                self.assertEqual(str(cm.exception), "accessing protected member " + name)

    def test_within_their_upcall(self):
        created = []

        class Devices(kaltrion.BList_KaltrionUnitDevice):
            def nodeCreate(self, item):
                node = kaltrion.BList_KaltrionUnitDevice.nodeCreate(self, item)
                created.append(item.serialNumber)
                return node

            def nodeGet(self, i):
                return kaltrion.BList_KaltrionUnitDevice.nodeGet(self, i)

        devices = Devices()
        devices.append(kaltrion.KaltrionUnitDevice("A", "a"))
        devices.push(kaltrion.KaltrionUnitDevice("B", "b"))
        self.assertEqual(created, ["A", "B"])
        self.assertEqual([d.serialNumber for d in devices], ["A", "B"])

    def test_request_served_by_a_python_packet_layer(self):
        sim = Sim(serial="PYPTY001", tcp=False)
        served = []

        class Comms(kaltrion.VrexMc1Comms):
            def processRequest(self):
                served.append(self.packetRx().head.cmd)
                return kaltrion.VrexMc1Comms.processRequest(self)

        try:
            serial = kaltrion.CommsSerial()
            self.assertFalse(serial.connect(sim.pty[len("vrexs://"):]))
            call = kaltrion.Kaltrion()
            call.setComms(serial)
            self.assertFalse(call.sendDataEnable(kaltrion.DataSendStatus))    # the sim pushes its status
            call.setComms(None)
            comms = Comms()
            comms.setComms(serial)
            del serial
            gc.collect()
            self.assertTrue(wait_for(lambda: not comms.processRx() and served, timeout=10))
            self.assertEqual(served[0], 9)                                  # sendStatus
        finally:
            sim.stop()


class ListSubclassTest(unittest.TestCase):

    def test_hooks_and_failures(self):
        class Devices(kaltrion.BList_KaltrionUnitDevice):
            def __init__(self):
                super().__init__()
                self.inserted = []
                self.deleted = 0
                self.fail = False

            def insert(self, i, item):
                self.inserted.append(item.serialNumber)
                if self.fail:
                    raise OSError("insert failed")
                kaltrion.BList_KaltrionUnitDevice.insert(self, i, item)

            def _del(self, i):
                self.deleted += 1
                kaltrion.BList_KaltrionUnitDevice._del(self, i)

        devices = Devices()
        devices.append(kaltrion.KaltrionUnitDevice("A", "a"))
        devices.fail = True
        with self.assertRaises(OSError) as cm:
            devices.append(kaltrion.KaltrionUnitDevice("B", "b"))
        self.assertEqual(str(cm.exception), "insert failed")
        self.assertEqual(len(devices), 1)
        devices.clear()
        self.assertEqual((devices.inserted, devices.deleted, len(devices)), (["A", "B"], 1, 0))

    def test_a_node_of_the_wrong_kind_is_refused(self):
        class Devices(kaltrion.BList_KaltrionUnitDevice):
            def nodeCreate(self, item):
                return None

        devices = Devices()
        with self.assertRaises(TypeError) as cm:
            devices.append(kaltrion.KaltrionUnitDevice("A", "a"))
        self.assertEqual(str(cm.exception),
                         "SWIG director type mismatch in output value of type 'BList< KaltrionApi::KaltrionUnitDevice >::Node *'")
        self.assertEqual([d.serialNumber for d in devices], ["A"])     # the list made its own node


class DisownTest(unittest.TestCase):

    def test_disown_twice_takes_one_reference(self):
        class Units(kaltrion.KaltrionUnits):
            pass

        units = Units()
        before = sys.getrefcount(units)
        units.__disown__()
        self.assertEqual(sys.getrefcount(units), before + 1)
        _kaltrion.disown_KaltrionUnits(units)
        self.assertEqual(sys.getrefcount(units), before + 1)
        self.assertFalse(units.thisown)
        _kaltrion.delete_KaltrionUnits(units)
        self.assertEqual(sys.getrefcount(units), before)
        with self.assertRaises(ValueError) as cm:
            units.unitsNum()
        self.assertEqual(str(cm.exception), "invalid null reference in method 'KaltrionUnits_unitsNum', "
                                            "argument 1 of type 'KaltrionApi::KaltrionUnits *'")


if __name__ == "__main__":
    unittest.main()
