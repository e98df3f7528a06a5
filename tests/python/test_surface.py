"""The module's surface: its integer constants in their order, the variable
object cvar, the entries of the method table and their order, classes, base
relations and handles, and the build's check of the generated wrapper."""
import importlib.util
import inspect
import os
import unittest

import kaltrion
import _kaltrion
import kaltrion_testsupport as support

# The API enumerations, one per line, in the order of their header.
API_ENUMERATIONS = """
ErrorNumSystem=64 ErrorNumDataOverrun=65 ErrorNumToFast=66
NodeTypeNone=0 NodeTypeKaltrion1=1
SecurityModeBasic=0 SecurityModeConfig=1 SecurityModeFull=2
StatusNone=0 StatusError=1 StatusWarning=2 StatusRun=4 StatusTriggerWait=8 StatusEnd0=16 StatusEnd1=32
  StatusDataOverrun=64 StatusFpgaOverrun=128 StatusAlarm=256
ModeIdle=0 ModeRun=1 ModeRunProgram=2 ModeInternal=3 ModeSleep=4 ModeDemo1=5
BlockTypeInfo=0x544E4531 BlockTypeData=0x544E4532
ChannelTypeNone=0 ChannelTypeAnalogueIn=1 ChannelTypeAnalogueOut=2 ChannelTypeDigitalIn=3 ChannelTypeDigitalOut=4
SampleTypeNone=0 SampleTypeBool=1 SampleTypeInt8=2 SampleTypeInt16=3 SampleTypeInt32=4 SampleTypeFloat32=5
  SampleTypeFloat64=6
SyncModeOff=0 SyncModeMaster=1 SyncModeSlave=2
MeasureModeOff=0 MeasureModeOneShot=1 MeasureModeRepeat=2 MeasureModeContinuous=3
MeasureOptionNone=0 MeasureOptionProcess=1
TriggerModeOff=0 TriggerModePositive=1 TriggerModeNegative=2
TriggerConfigNone=0
DigitalModeInput=0 DigitalModeOutput=1 DigitalModeInOut=2 DigitalModeSyncMaster=3 DigitalModeSyncSlave=4
AwgModeNone=0 AwgModeDc=1 AwgModeSine=2 AwgModeSquare=3 AwgModeTriangle=4 AwgModeNoise=5 AwgModeTrackRms=6
  AwgModeTrackMean=7 AwgModeArbitrary=8
AwgOutputNone=0 AwgOutputAO0=1 AwgOutputAO1=2 AwgOutputAO01=3
FileTypeNone=0 FileTypeFile=1 FileTypeDir=2
FilesysDeleteTypeNone=0 FilesysDeleteTypeData=1 FilesysDeleteTypeFormat=2
LogDataOff=0 LogDataRaw=1 LogDataProcessed=2
LogDataModeNormal=0 LogDataModeDeleteOld=1
DataTypeFloat32=0 DataType407k=1 DataTypeProc=2
DataSendOff=0 DataSendStatus=1 DataSendRaw=2 DataSendProcessed=4
CalibrateStageNone=0 CalibrateStageClear=1 CalibrateStageSettle=2 CalibrateStageAdcOffsets=3
  CalibrateStageDacOffsets=4 CalibrateStageDacScaling0=5 CalibrateStageDacScaling1=6 CalibrateStageAdcScaling=7
  CalibrateStageAttenScaling=8 CalibrationStageFiveVolts=9
MessageSourceGeneral=0 MessageSourceDebug=1 MessageSourceTest=2 MessageSourceWifi=3 MessageSourceWifiTest=4
NetworkModeOff=0 NetworkModeDhcp=1 NetworkModeManual=2
WifiModeOff=0 WifiModeClient=1 WifiModeAp=2
AlarmModeOff=0 AlarmModeHigh=1 AlarmModeLow=2 AlarmModeRange=3
AlarmOutputOff=0 AlarmOutputDioHigh=1 AlarmOutputDioLow=2 AlarmOutputRelayOn=3 AlarmOutputRelayOff=4
EventModeOff=0 EventModeAlarm=1 EventModeSecond=2
Rs485ModeOff=0 Rs485ModeVrex=1
KaltrFileTypeBlock512=0 KaltrFileTypeStream=1
"""


def expected_constants():
    c = [("BTYPES_H", 1)]
    c += [("BEventType" + n, v) for v, n in enumerate(
        "None Error Read ReadLine Write Connect Disconnect ClientConnect ClientDisconnect".split())]
    c += [("BEventWait" + n, (1 << v) >> 1) for v, n in enumerate(
        "None Error Read ReadLine Write Connect Disconnect ClientConnect ClientDisconnect".split())]
    c += [("BEventWaitAny", -1)]
    c += [("BType" + n, v) for v, n in enumerate(
        "None Bool Int8 UInt8 Int16 UInt16 Int32 UInt32 Int64 UInt64 Float32 Float64 Char String Error Time TimeUs".split())]
    c += [("BTypeObj", 100)]
    c += [("BTypeComp" + n, v) for v, n in enumerate("Single Array ArrayFixed List Dict".split())]
    c += [("BERROR_H", 1)]
    c += [("Error" + n, v) for v, n in enumerate(
        "Ok Misc Warning Param Timeout NotAvailable Data Checksum Overrun Underrun Init Config NotImplemented "
        "ResourceLimit EndOfFile File Format Comms AccessDenied NoData EndOfData DataPresent DataTruncated "
        "ApiVersion".split())]
    c += [("ErrorAppBase", 64), ("BTimeStamp_H", 1), ("BLIST_H", 1),
          ("VrexMc1TypeRequest", 0), ("VrexMc1TypeReply", 32768), ("KaltrionD_H", 1)]
    for pair in API_ENUMERATIONS.split():
        name, value = pair.split("=")
        c.append((name, int(value, 0)))
    return c


class ConstantsTest(unittest.TestCase):

    def test_the_198_constants_in_order(self):
        expected = expected_constants()
        self.assertEqual(len(expected), 198)
        found = [(n, v) for n, v in vars(_kaltrion).items() if type(v) is int]
        self.assertEqual(found, expected)

    def test_cvar_takes_its_place_among_the_constants(self):
        names = list(vars(_kaltrion))
        self.assertLess(names.index("BEventWaitAny"), names.index("cvar"))
        self.assertLess(names.index("cvar"), names.index("BTypeNone"))

    def test_constants_of_the_proxy_module(self):
        for name, value in expected_constants():
            with self.subTest(name):
                self.assertEqual(getattr(kaltrion, name), value)


class VariablesTest(unittest.TestCase):

    def test_read_only_variables(self):
        cases = [("BTimeoutForever", 4294967295), ("VrexMc1Magic", 21826), ("apiVersion", 0)]
        for name, value in cases:
            with self.subTest(name):
                self.assertEqual(getattr(kaltrion.cvar, name), value)
                with self.assertRaises(AttributeError) as cm:
                    setattr(kaltrion.cvar, name, 1)
                self.assertEqual(str(cm.exception), "Variable %s is read-only." % name)
                self.assertEqual(getattr(kaltrion.cvar, name), value)

    def test_exactly_five_variables(self):
        # The variable object lists its variables, last linked first.
        self.assertEqual(str(kaltrion.cvar), "(KaltrionUnit_blockNumSamples, KaltrionUnit_blockNumChannels, "
                                             "apiVersion, VrexMc1Magic, BTimeoutForever)")

    def test_unknown_variable(self):
        for action in (lambda: kaltrion.cvar.nothing, lambda: setattr(kaltrion.cvar, "nothing", 1)):
            with self.assertRaises(AttributeError) as cm:
                action()
            self.assertEqual(str(cm.exception), "Unknown C global variable 'nothing'")

    def test_geometry_entries(self):
        self.assertEqual(_kaltrion.KaltrionUnit_blockNumChannels_get(), 16)
        _kaltrion.KaltrionUnit_blockNumChannels_set(16)
        self.assertEqual(kaltrion.cvar.KaltrionUnit_blockNumChannels, 16)


class EntriesTest(unittest.TestCase):
    """Names of the method table (SWIG's own helpers aside)."""

    PRESENT = """
        timeoutTicks byteSwap8 byteSwap16 byteSwap32 byteSwap64 toBString fromBString vrexMc1CommsRoundupLen
        channelTypeString sampleTypeString
        new_BDataChunk delete_BDataChunk BDataChunk_data_get BDataChunk_size_set BDataChunk_swigregister
        BObjMember_typeName_get BError_getString BError___nonzero__ BError___bool__ BError___str__
        BTimeStamp___eq__ BTimeStamp_difference BTime___add__ BTime___iadd__ BTimeUs_getStringUs BNode_next_get
        BIter___eq__ BIter_valid new_BTask BTask_init BTask_start BTask_stop BTask_run
        VrexMc1PacketHead_magic_get VrexMc1Packet_head_get VrexMc1Error_string_get
        new_VrexMc1Comms VrexMc1Comms_setComms VrexMc1Comms_validate VrexMc1Comms_processRequests disown_VrexMc1Comms
        Version_getMembers NodeInfo_spare_get DataBlock_data_set DataBlockProc_analogueData_get
        CalibrateInfo_value_get new_Kaltrion Kaltrion_getNodeInfo Kaltrion_sendMessage Kaltrion_getNodeInfoServe
        Kaltrion_sendMessageServe disown_Kaltrion new_KaltrionUnitDevice KaltrionUnitDevice_device_get
        new_KaltrionUnit KaltrionUnit_connect KaltrionUnit_findDevices KaltrionUnit_findDevicesUsb
        KaltrionUnit_findDevicesNetwork KaltrionUnit_processdataBlock KaltrionUnit_blockNumChannels_get
        KaltrionUnit_blockNumSamples_set disown_KaltrionUnit
        new_KaltrionUnits KaltrionUnits_unit KaltrionUnits_dataWait KaltrionUnits_sendMessage
        KaltrionUnits_sendMessageServe KaltrionUnits_debugPrint KaltrionUnits_dataProcOverruns disown_KaltrionUnits
        new_CommsSerial CommsSerial_connect CommsSerial_wait
        new_BList_KaltrionUnitDevice BList_KaltrionUnitDevice__del BList_KaltrionUnitDevice_nodeGet
        BList_KaltrionUnitDevice_nodeCreate BList_KaltrionUnitDevice___len__ BList_KaltrionUnitDevice___getitem__
        BList_KaltrionUnitDevice___setitem__ BList_KaltrionUnitDevice___add__ disown_BList_KaltrionUnitDevice
    """
    ABSENT = """
        KaltrionUnits_unitMaster KaltrionUnits_dataStreamEnable KaltrionUnits_dataProcEvent
        KaltrionUnits_dataProcRead KaltrionUnits_dataProcDone KaltrionUnits_sendDataProcQueue
        KaltrionUnits_disconnected KaltrionUnits_getNodeInfo KaltrionUnits_login KaltrionUnits_logout
        KaltrionUnits_changePassword KaltrionUnits_getInfoBlock KaltrionUnits_alarmsClear
        VrexMc1Comms_packetTx VrexMc1Comms_packetRxData VrexMc1Comms_packetRxEnd
        BError___int__ KaltrionUnitComms_attach new_KaltrionUnit1 BList_KaltrionUnitDevice_sort
        KaltrionUnits_maxUnits_get KaltrionUnits_dataProcMax KaltrionUnits_dataProcMax_get DataBlockNumWords
    """

    def test_present(self):
        for name in self.PRESENT.split():
            with self.subTest(name):
                self.assertTrue(callable(getattr(_kaltrion, name, None)))

    def test_absent(self):
        for name in self.ABSENT.split():
            with self.subTest(name):
                self.assertFalse(hasattr(_kaltrion, name))
                self.assertFalse(hasattr(kaltrion.cvar, name))


class TableOrderTest(unittest.TestCase):
    """The classes in the method table's order, and the entries placed by rule."""

    CLASSES = """
        BDataChunk BObjMember BError BTimeStamp BTime BTimeUs BNode BIter BTask
        VrexMc1PacketHead VrexMc1Packet VrexMc1Error VrexMc1Comms
        Version NodeInfo NodeStatus BoardConfig ChannelConfig Information AlarmConfig Configuration ConfigItem
        MeasurementConfig DataBlock DataProc DataBlockProc InfoBlock AwgConfig FilesysInfo FileInfo FileData
        CalibrateInfo Kaltrion KaltrionUnitDevice KaltrionUnit KaltrionUnits CommsSerial BList_KaltrionUnitDevice
    """

    def test_classes_in_order(self):
        names = [n for n, v in vars(_kaltrion).items() if callable(v)]
        self.assertEqual([n[4:] for n in names if n.startswith("new_")], self.CLASSES.split())
        # Each class's entries lie together, from its first entry to its swigregister.
        for cls in self.CLASSES.split():
            with self.subTest(cls):
                mine = [i for i, n in enumerate(names) if n.startswith(cls + "_") or n in (
                    "new_" + cls, "delete_" + cls, "disown_" + cls)]
                self.assertEqual(mine, list(range(mine[0], mine[-1] + 1)))

    def test_entries_placed_by_rule(self):
        names = list(vars(_kaltrion))
        cases = [
            ("disown_Kaltrion", ["Kaltrion_processRequests", "Kaltrion_swigregister"]),
            ("disown_KaltrionUnit", ["KaltrionUnit_processRequests", "KaltrionUnit_swigregister"]),
            ("KaltrionUnits_sendDataQueue", ["KaltrionUnits_sendDataProcess", "KaltrionUnits_sendDataProcessTrigger",
                                             "KaltrionUnits_outputBlock"]),
        ]
        for after, following in cases:
            with self.subTest(after):
                i = names.index(after)
                self.assertEqual(names[i + 1:i + 1 + len(following)], following)
        for field in ("type", "typeComp", "dataOffset", "size", "typeName", "name"):
            with self.subTest(field):
                i = names.index("BObjMember_%s_set" % field)
                self.assertEqual(names[i + 1], "BObjMember_%s_get" % field)

    def test_fields_of_the_packet_records(self):
        self.assertEqual([n for n, v in vars(kaltrion.VrexMc1Error).items() if isinstance(v, property)],
                         ["thisown", "number", "string"])
        packet = kaltrion.VrexMc1Packet()
        self.assertEqual(packet.data, "")
        packet.data = "abcdefg"
        self.assertEqual(packet.data, "abcdefg")
        with self.assertRaises(TypeError) as cm:
            packet.data = "abcdefgh"
        self.assertEqual(str(cm.exception), "in method 'VrexMc1Packet_data_set', argument 2 of type 'char [8]'")
        self.assertEqual(packet.data, "abcdefg")

    def test_member_table_rows(self):
        row = kaltrion.BObjMember()
        row.type, row.typeComp, row.dataOffset, row.size = kaltrion.BTypeUInt8, kaltrion.BTypeCompArrayFixed, 4, 8
        row.typeName, row.name = "UInt8", "pins"
        self.assertEqual((row.type, row.typeComp, row.dataOffset, row.size, row.typeName, row.name),
                         (3, 2, 4, 8, "UInt8", "pins"))
        lent = kaltrion.Version.getMembers()
        with self.assertRaises(AttributeError) as cm:
            lent.size = 2
        self.assertEqual(str(cm.exception), "BObjMember: the rows of a record's member table are read-only")
        self.assertEqual(lent.size, 1)

    def test_null_handle_for_an_array_field(self):
        cases = [
            (kaltrion.NodeInfo(), "spare", "BUInt8 [7]"),
            (kaltrion.Configuration(), "digitalPins", "BUInt8 [8]"),
            (kaltrion.DataBlock(), "data", "BFloat32 [117]"),
            (kaltrion.BoardConfig(), "calibDacOffsets", "BFloat64 [2]"),
            (kaltrion.Configuration(), "alarms", "KaltrionApi::AlarmConfig [16]"),
        ]
        for record, field, array in cases:
            with self.subTest(field):
                with self.assertRaises(ValueError) as cm:
                    setattr(record, field, None)
                self.assertEqual(str(cm.exception), "invalid null reference in variable '%s' of type '%s'" % (field, array))


class ClassesTest(unittest.TestCase):

    def test_base_relations(self):
        self.assertEqual(kaltrion.Kaltrion.__bases__, (kaltrion.VrexMc1Comms,))
        self.assertEqual(kaltrion.KaltrionUnit.__bases__, (kaltrion.Kaltrion, kaltrion.BTask))
        self.assertEqual(kaltrion.KaltrionUnits.__bases__, (kaltrion.BTask,))
        # CommsSerial's base is the opaque transport: its objects are taken where one is asked for.
        self.assertFalse(hasattr(kaltrion, "BComms"))
        kaltrion.VrexMc1Comms().setComms(kaltrion.CommsSerial())

    def test_opaque_unit_handle(self):
        units = kaltrion.KaltrionUnits()
        self.assertFalse(units.unitAdd("SN1", "vrexn://127.0.0.250"))
        handle = units.unit(0)
        self.assertIn("KaltrionApi::KaltrionUnit1 *", repr(handle))
        self.assertEqual([m for m in dir(handle) if not m.startswith("_")],
                         [m for m in dir(object()) if not m.startswith("_")] + ["acquire", "append", "disown", "next", "own"])
        # Not a unit for the type table: the handle outlives its unit.
        for cls, method in ((kaltrion.KaltrionUnit, "device"), (kaltrion.Kaltrion, "getStatus"),
                            (kaltrion.VrexMc1Comms, "getApiVersion"), (kaltrion.BTask, "isRunning")):
            with self.subTest(cls.__name__):
                with self.assertRaises(TypeError):
                    getattr(cls, method)(handle)

    def test_unit_past_the_end_raises_index_error(self):
        units = kaltrion.KaltrionUnits()
        for n in (0, 1, 4000000000):
            with self.assertRaises(IndexError) as cm:
                units.unit(n)
            self.assertEqual(str(cm.exception), "Unit number not present")

    def test_constructors_with_none(self):
        self.assertIsInstance(kaltrion.BList_KaltrionUnitDevice(), kaltrion.BList_KaltrionUnitDevice)
        self.assertEqual(len(kaltrion.BList_KaltrionUnitDevice()), 0)
        for name in ("VrexMc1Comms", "Kaltrion", "KaltrionUnit", "KaltrionUnits", "BList_KaltrionUnitDevice"):
            with self.subTest(name):
                obj = getattr(_kaltrion, "new_" + name)(None)
                self.assertIn("*", repr(obj))
                getattr(_kaltrion, "disown_" + name)(obj)     # not a director: nothing happens
                getattr(_kaltrion, "delete_" + name)(obj)

    def test_record_constructors_zero_fill(self):
        for cls in (kaltrion.NodeStatus, kaltrion.Configuration, kaltrion.InfoBlock, kaltrion.FileData):
            with self.subTest(cls.__name__):
                r = cls()
                fields = [n for n, v in vars(cls).items() if isinstance(v, property) and n != "thisown"]
                self.assertGreater(len(fields), 1)
                for name in fields:
                    value = getattr(r, name)
                    if isinstance(value, (int, float)):
                        self.assertEqual(value, 0, name)
                    elif isinstance(value, str):
                        self.assertEqual(value, "", name)
                    elif isinstance(value, list):
                        self.assertFalse(any(getattr(v, "mode", v) for v in value), name)

    def test_member_table(self):
        row = _kaltrion.Version_getMembers()
        self.assertEqual((row.name, row.type, row.typeComp, row.dataOffset, row.size), ("type", 3, 0, 0, 1))

    def test_find_devices_without_units(self):
        support.need_netns(self)
        err, devices = kaltrion.KaltrionUnit.findDevices()
        self.assertIsInstance(err, kaltrion.BError)
        self.assertIsInstance(devices, kaltrion.BList_KaltrionUnitDevice)
        self.assertEqual(len(devices), 0)
        err, devices = kaltrion.KaltrionUnit.findDevicesNetwork()
        self.assertEqual(len(devices), 0)

    def test_free_functions(self):
        self.assertEqual(kaltrion.timeoutTicks(2500000), 2500)
        self.assertEqual(kaltrion.timeoutTicks(kaltrion.cvar.BTimeoutForever), 4294967295)
        self.assertEqual([kaltrion.vrexMc1CommsRoundupLen(n) for n in (0, 1, 4, 5)], [0, 4, 4, 8])


class WrapperCheckTest(unittest.TestCase):
    """The build's check of the generated wrapper (python/check_wrapper.py):
    the built wrapper passes; a copy that lacks one thing the binding's
    macros rely on fails with that fault."""

    @classmethod
    def setUpClass(cls):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "check_wrapper.py")
        found = importlib.util.spec_from_file_location("check_wrapper", source)
        cls.checker = importlib.util.module_from_spec(found)
        found.loader.exec_module(cls.checker)
        with open(os.path.join(support.BINARY_DIR, "python", "kaltrionPYTHON_wrap.cxx"), encoding="utf-8",
                  errors="surrogateescape") as f:
            cls.text = f.read()

    def test_the_built_wrapper_passes(self):
        self.assertEqual(self.checker.check(self.text), [])

    def test_tampered_wrappers_fail(self):
        text = self.text
        macro = text.index("#define PyObject_CallMethodObjArgs(")

        def after_macro(old, new):
            i = text.index(old, macro)
            return text[:i] + new + text[i + len(old):]

        wrapper = text.index("\n  resultobj = SWIG_Py_Void();", text.index("SWIGINTERN PyObject *_wrap_", macro))
        cases = [
            ("an upcall past the gate",
             after_macro("PyObject_CallMethodObjArgs(swig_get_self()", "PyObject_CallFunctionObjArgs(swig_get_self()"),
             "not one upcall through"),
            ("SWIG's method cache", "#define SWIG_PYTHON_DIRECTOR_VTABLE\n" + text, "is not in force"),
            ("a dispatcher raising TypeError itself",
             after_macro('SWIG_Python_RaiseOrModifyTypeError("Wrong number', 'PyErr_SetString(PyExc_TypeError, "Wrong number'),
             "does not fail through SWIG_Python_RaiseOrModifyTypeError"),
            ("the module made another way", after_macro("PyModule_Create(&SWIG_module)", "PyModule_Create2(&SWIG_module, 1013)"),
             "one PyModule_Create"),
            ("SWIG's lock release in a wrapper", text[:wrapper] + "\n  SWIG_PYTHON_THREAD_BEGIN_ALLOW;" + text[wrapper:],
             "relies on SWIG's lock release"),
            ("the gate's macro gone", text.replace("#define PyObject_CallMethodObjArgs(", "#define Gone("),
             "upcall macro is not in the wrapper"),
        ]
        for name, tampered, fault in cases:
            with self.subTest(name):
                faults = self.checker.check(tampered)
                self.assertTrue(faults)
                self.assertTrue(all(fault in f or "past the gate" in f for f in faults), faults)


if __name__ == "__main__":
    unittest.main()
