"""Conversions between Python and the libraries' types: text, truth values,
arrays, results and outputs, argument errors, the methods added to BError and
the device list, and the bounds the module keeps on Python's buffers. Needs
no unit; also run against the module built with AddressSanitizer."""
import gc
import unittest

import kaltrion
import _kaltrion


class TextTest(unittest.TestCase):

    def test_text_arguments(self):
        cases = [
            ("str", "Unit 7", "Unit 7"),
            ("bytes", b"Unit 7", "Unit 7"),
            ("embedded zero in str", "abc\0def", "abc"),
            ("embedded zero in bytes", b"abc\0def", "abc"),
            ("empty", "", ""),
            ("non-ASCII", "T\u00e9st \u00b5s", "T\u00e9st \u00b5s"),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                d = kaltrion.KaltrionUnitDevice(given, given)
                self.assertEqual(d.serialNumber, expected)
                self.assertEqual(d.device, expected)
                self.assertEqual(kaltrion.BError(1, given).getString(), expected)

    def test_text_argument_of_wrong_type(self):
        d = kaltrion.KaltrionUnitDevice("A")
        for given in (5, 1.5, None, ["a"]):
            with self.subTest(given=given):
                with self.assertRaises(TypeError) as cm:
                    d.serialNumber = given
                self.assertEqual(str(cm.exception), "Expected a string.")
        self.assertEqual(d.serialNumber, "A")

    def test_unencodable_str_raises_the_encoders_error(self):
        with self.assertRaises(UnicodeEncodeError):
            kaltrion.BError(1, "lone \udc80 surrogate")

    def test_connect_takes_bytes_as_str_and_refuses_an_int(self):
        unit = kaltrion.KaltrionUnit()
        for url in ("nowhere", b"nowhere"):
            err = unit.connect(url)
            self.assertTrue(err)
            self.assertEqual(str(err), "Invalid device name: nowhere")
        with self.assertRaises(TypeError) as cm:
            unit.connect(5)
        self.assertEqual(str(cm.exception), "Expected a string.")

    def test_fixed_text_fields(self):
        info = kaltrion.NodeInfo()
        self.assertEqual(info.serialNumber, "")
        info.serialNumber = "ABCDEFGHIJK"          # 11 bytes: the most a 12-byte field holds
        self.assertEqual(info.serialNumber, "ABCDEFGHIJK")
        with self.assertRaises(TypeError) as cm:
            info.serialNumber = "ABCDEFGHIJKL"
        self.assertEqual(str(cm.exception), "in method 'NodeInfo_serialNumber_set', argument 2 of type 'char [12]'")
        self.assertEqual(info.serialNumber, "ABCDEFGHIJK")
        info.serialNumber = "\u00e9" * 5          # 10 bytes of UTF-8
        self.assertEqual(info.serialNumber, "\u00e9" * 5)
        with self.assertRaises(TypeError):
            info.serialNumber = "\u00e9" * 6      # 12 bytes
        info.variant = b"ab\xffc"                 # bytes that are no UTF-8 read back as escapes
        self.assertEqual(info.variant, "ab\udcffc")
        with self.assertRaises(TypeError):
            info.variant = 12

    def test_error_record_text_field(self):
        e = kaltrion.VrexMc1Error()
        e.string = "x" * 31
        self.assertEqual(e.string, "x" * 31)
        with self.assertRaises(TypeError) as cm:
            e.string = "x" * 32
        self.assertEqual(str(cm.exception), "in method 'VrexMc1Error_string_set', argument 2 of type 'char [32]'")

    def test_text_results(self):
        self.assertEqual(kaltrion.channelTypeString(kaltrion.ChannelTypeAnalogueIn), "Ain")
        self.assertEqual(kaltrion.channelTypeString(99), "")
        self.assertEqual(kaltrion.sampleTypeString(kaltrion.SampleTypeFloat64), "Float64")
        self.assertEqual(kaltrion.BTime(86400).getString("isoSpace"), "1970-01-02 00:00:00")

    def test_string_by_reference_appends_its_text(self):
        stamp = kaltrion.BTimeStamp(2024, 3, 1, 12, 30, 15, 250)
        self.assertEqual(kaltrion.toBString(stamp, ""), "2024-03-01T12:30:15.000250")
        with self.assertRaises(ValueError) as cm:
            kaltrion.toBString(stamp, None)
        self.assertEqual(str(cm.exception), "invalid null reference in method 'toBString', argument 2 of type 'BString &'")
        other = kaltrion.BTimeStamp()
        err = kaltrion.fromBString("2024-03-01 12:00:00", other)
        self.assertFalse(err)
        self.assertEqual(other.getStringNoMs(" "), "2024-03-01 12:00:00")


class NumberTest(unittest.TestCase):

    def test_bool_is_strict(self):
        k = kaltrion.KaltrionUnit()
        with self.assertRaises(TypeError) as cm:
            k.setRelay(0, 1)
        self.assertEqual(str(cm.exception), "in method 'Kaltrion_setRelay', argument 3 of type 'Bool'")
        err = k.setRelay(0, True)                  # no connection: the library's error, not an exception
        self.assertTrue(err)

    def test_integer_ranges(self):
        units = kaltrion.KaltrionUnits()
        cases = [
            ("negative", -1, OverflowError),
            ("beyond 32 bits", 1 << 32, OverflowError),
            ("float", 1.5, TypeError),
            ("str", "0", TypeError),
        ]
        for name, given, error in cases:
            with self.subTest(name):
                with self.assertRaises(error) as cm:
                    units.dataRead(given)
                self.assertEqual(str(cm.exception), "in method 'KaltrionUnits_dataRead', argument 2 of type 'BUInt'")

    def test_float32_range(self):
        cfg = kaltrion.AwgConfig()
        cfg.frequency = 1000
        self.assertEqual(cfg.frequency, 1000.0)
        with self.assertRaises(OverflowError):
            cfg.frequency = 1e39
        self.assertEqual(cfg.frequency, 1000.0)

    def test_enumerations_are_ints(self):
        status = kaltrion.NodeStatus()
        status.mode = kaltrion.ModeDemo1
        self.assertEqual(status.mode, 5)
        self.assertIs(type(status.mode), int)


class ArrayTest(unittest.TestCase):

    def test_byte_arrays(self):
        c = kaltrion.Configuration()
        self.assertEqual(c.digitalPins, [0] * 8)
        cases = [
            ("bytes", bytes(range(1, 9)), [1, 2, 3, 4, 5, 6, 7, 8]),
            ("list, low bytes", [256, 257, 2, 3, 4, 5, 6, 7], [0, 1, 2, 3, 4, 5, 6, 7]),
            ("negative and huge ints", [-1, 1 << 70 | 9, 0, 0, 0, 0, 0, 0], [255, 9, 0, 0, 0, 0, 0, 0]),
            ("shorter: the rest zero", [9, 9], [9, 9, 0, 0, 0, 0, 0, 0]),
            ("longer: the first eight", bytes(range(20)), list(range(8))),
        ]
        for name, given, expected in cases:
            with self.subTest(name):
                c.digitalPins = given
                self.assertEqual(c.digitalPins, expected)

    def test_byte_array_errors_keep_the_field(self):
        c = kaltrion.Configuration()
        c.digitalPins = [1] * 8
        with self.assertRaises(TypeError) as cm:
            c.digitalPins = "12345678"
        self.assertEqual(str(cm.exception), "Expected a bytes object or a list.")
        with self.assertRaises(TypeError):
            c.digitalPins = [1, 2, "x"]
        self.assertEqual(c.digitalPins, [1] * 8)

    def test_data_block_values(self):
        b = kaltrion.DataBlock()
        self.assertEqual(b.data, [0.0] * 117)
        b.numChannels = 16
        b.numSamples = 13
        self.assertEqual(len(b.data), 117)
        b.data = [float(i) for i in range(117)]
        self.assertEqual(b.data, [float(i) for i in range(117)])
        b.data = [1.5, 2]
        self.assertEqual(b.data[:3], [1.5, 2.0, 0.0])
        with self.assertRaises(ValueError):
            b.data = [0.0] * 118
        with self.assertRaises(TypeError) as cm:
            b.data = 5.0
        self.assertEqual(str(cm.exception), "in method 'DataBlock_data_set', argument 2 of type 'BFloat32 [117]'")
        with self.assertRaises(OverflowError):
            b.data = [1e39]
        self.assertEqual(b.data[:3], [1.5, 2.0, 0.0])

    def test_number_arrays_of_the_board_record(self):
        board = kaltrion.BoardConfig()
        self.assertEqual(board.calibAdcScales, [0.0] * 8)
        board.calibDacOffsets = (0.5, -0.25)
        self.assertEqual(board.calibDacOffsets, [0.5, -0.25])
        board.spare = [7] * 8
        self.assertEqual(board.spare, [7] * 8)
        with self.assertRaises(ValueError):
            board.calibDacScales = [1.0, 2.0, 3.0]

    def test_record_arrays(self):
        cfg = kaltrion.Configuration()
        alarms = cfg.alarms
        self.assertEqual(len(alarms), 16)
        alarms[3].levelHigh = 2.5                  # the items write through
        self.assertEqual(cfg.alarms[3].levelHigh, 2.5)
        a = kaltrion.AlarmConfig()
        a.mode = kaltrion.AlarmModeRange
        cfg.alarms = [a, a]
        self.assertEqual([x.mode for x in cfg.alarms], [3, 3] + [0] * 14)
        with self.assertRaises(TypeError):
            cfg.alarms = a                         # one record is not sixteen
        with self.assertRaises(ValueError):
            cfg.alarms = [a, None]
        proc = kaltrion.DataBlockProc()
        self.assertEqual(len(proc.analogueData), 8)


class ResultTest(unittest.TestCase):

    def test_outputs_follow_the_error(self):
        k = kaltrion.Kaltrion()
        cases = [
            ("getStatus", (), kaltrion.NodeStatus),
            ("getDigital", (), int),
            ("fileOpen", ("a", "r"), int),
            ("getSwitch", (0,), bool),
            ("getChannelConfig", (0,), kaltrion.ChannelConfig),
            ("fileRead", (1, 0, 10), kaltrion.FileData),
        ]
        for name, args, kind in cases:
            with self.subTest(name):
                r = getattr(k, name)(*args)
                self.assertIsInstance(r, list)
                self.assertEqual(len(r), 2)
                self.assertIsInstance(r[0], kaltrion.BError)
                self.assertTrue(r[0])               # no transport
                self.assertIsInstance(r[1], kind)
        self.assertIsInstance(k.setMode(kaltrion.ModeRun), kaltrion.BError)
        self.assertIsNone(k.sendTime(kaltrion.BTimeUs(5)))
        self.assertIsNone(k.sendMessage(0, "text"))

    def test_find_devices_gives_an_error_and_a_new_list(self):
        err, devices = kaltrion.KaltrionUnit.findDevicesUsb()
        self.assertIsInstance(err, kaltrion.BError)
        self.assertIsInstance(devices, kaltrion.BList_KaltrionUnitDevice)
        self.assertTrue(devices.thisown)

    def test_argument_errors(self):
        k = kaltrion.Kaltrion()
        with self.assertRaises(TypeError) as cm:
            _kaltrion.Kaltrion_getNodeInfo(5)
        self.assertEqual(str(cm.exception), "in method 'Kaltrion_getNodeInfo', argument 1 of type 'KaltrionApi::Kaltrion *'")
        with self.assertRaises(ValueError) as cm:
            _kaltrion.Kaltrion_getNodeInfo(None)
        self.assertEqual(str(cm.exception),
                         "invalid null reference in method 'Kaltrion_getNodeInfo', argument 1 of type 'KaltrionApi::Kaltrion *'")
        with self.assertRaises(ValueError) as cm:
            k.setConfig(None)
        self.assertIn("invalid null reference in method 'Kaltrion_setConfig', argument 2", str(cm.exception))
        with self.assertRaises(TypeError):
            k.setMode()                            # wrong number of arguments

    def test_overload_mismatch(self):
        units = kaltrion.KaltrionUnits()
        cases = [
            ("BError", lambda: kaltrion.BError(1, 2, 3), "new_BError",
             ["BError::BError(int,BString)", "BError::BError(int)", "BError::BError()", "BError::BError(BString)"]),
            ("dataWait", lambda: units.dataWait("0"), "KaltrionUnits_dataWait",
             ["KaltrionApi::KaltrionUnits::dataWait(BUInt,BTimeout)", "KaltrionApi::KaltrionUnits::dataWait(BUInt)"]),
            ("BTimeStamp with bad integers", lambda: kaltrion.BTimeStamp(2024, 1 << 40), "new_BTimeStamp",
             ["BTimeStamp::BTimeStamp()"]),
        ]
        for name, call, entry, forms in cases:
            with self.subTest(name):
                with self.assertRaises(NotImplementedError) as cm:
                    call()
                lines = str(cm.exception).splitlines()
                self.assertEqual(lines[:2], ["Wrong number or type of arguments for overloaded function '%s'." % entry,
                                             "  Possible C/C++ prototypes are:"])
                for form in forms:
                    self.assertIn("    " + form, lines)

    def test_none_for_a_transport_removes_it(self):
        comms = kaltrion.VrexMc1Comms()
        comms.setComms(None)
        self.assertEqual(str(comms.processRx()), "No connection")


class MethodsAddedTest(unittest.TestCase):

    def test_error_truth_and_text(self):
        cases = [
            ("success", kaltrion.BError(), False, ""),
            ("number and text", kaltrion.BError(5, "No connection"), True, "No connection"),
            ("text alone", kaltrion.BError("oops"), True, "oops"),
            ("number alone", kaltrion.BError(3), True, ""),
            ("undecodable text", kaltrion.BError(1, b"bad \xff"), True, "bad \udcff"),
        ]
        for name, err, truth, text in cases:
            with self.subTest(name):
                self.assertIs(bool(err), truth)
                self.assertEqual(err.__nonzero__(), int(truth))
                self.assertEqual(str(err), text)

    def _list(self, *serials):
        devices = kaltrion.BList_KaltrionUnitDevice()
        for s in serials:
            devices.append(kaltrion.KaltrionUnitDevice(s, "vrexn://" + s))
        return devices

    def test_length_and_indexing(self):
        devices = self._list("A", "B")
        self.assertEqual(len(devices), 2)
        self.assertEqual(devices[1].serialNumber, "B")
        with self.assertRaises(IndexError) as cm:
            devices[2]
        self.assertEqual(str(cm.exception), "Array index error")
        with self.assertRaises(OverflowError) as cm:
            devices[-1]
        self.assertEqual(str(cm.exception), "in method 'BList_KaltrionUnitDevice___getitem__', argument 2 of type 'size_t'")
        self.assertEqual([d.serialNumber for d in devices], ["A", "B"])
        self.assertEqual([d for d in kaltrion.BList_KaltrionUnitDevice()], [])

    def test_items_write_through_and_assignment_copies(self):
        devices = self._list("A", "B")
        devices[0].device = "vrexs:///dev/ttyS0"
        self.assertEqual(devices[0].device, "vrexs:///dev/ttyS0")
        new = kaltrion.KaltrionUnitDevice("C", "vrexn://C")
        devices[0] = new
        new.serialNumber = "changed"
        self.assertEqual(devices[0].serialNumber, "C")
        with self.assertRaises(IndexError):
            devices[2] = new
        with self.assertRaises(TypeError) as cm:
            devices[0] = "C"
        self.assertEqual(str(cm.exception), "in method 'BList_KaltrionUnitDevice___setitem__', argument 3 of type "
                                            "'KaltrionApi::KaltrionUnitDevice'")
        with self.assertRaises(ValueError) as cm:
            devices[0] = None
        self.assertEqual(str(cm.exception), "invalid null reference in method 'BList_KaltrionUnitDevice___setitem__', "
                                            "argument 3 of type 'KaltrionApi::KaltrionUnitDevice'")

    def test_concatenation(self):
        a = self._list("A", "B")
        b = self._list("C", "D", "E")
        c = a + b
        self.assertEqual(len(c), 5)
        self.assertEqual(len(a), 2)
        self.assertEqual(len(b), 3)
        del a, b
        gc.collect()
        self.assertEqual([d.serialNumber for d in c], ["A", "B", "C", "D", "E"])
        for other in (None, 5, [1]):
            with self.assertRaises(TypeError):
                c + other


class BoundsTest(unittest.TestCase):
    """Python's objects are never written or read past their end."""

    def raw_block(self, samples, words=9):
        b = kaltrion.DataBlock()
        b.type = kaltrion.DataType407k
        b.numChannels = words
        b.numSamples = samples
        b.data = [float(i) for i in range(117)]
        return b

    def test_conversion_into_a_python_block(self):
        out = kaltrion.DataBlock()
        kaltrion.KaltrionUnit.processdataBlock(self.raw_block(7), out)      # 24 + 16 x 7 x 4 bytes fit in 496
        self.assertEqual((out.numChannels, out.numSamples, out.type), (16, 7, kaltrion.DataTypeFloat32))
        self.assertEqual(out.data[:9], [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 0.0])
        cases = [
            ("13 samples do not fit", self.raw_block(13)),
            ("8 samples do not fit", self.raw_block(8)),
            ("more words than the record", self.raw_block(14)),
            ("too few words per sample", self.raw_block(2, words=8)),
        ]
        for name, block in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    kaltrion.KaltrionUnit.processdataBlock(block, out)
        with self.assertRaises(ValueError):
            kaltrion.KaltrionUnit.processdataBlock(self.raw_block(1), None)

    def test_merge_refuses_a_block_larger_than_its_record(self):
        units = kaltrion.KaltrionUnits()
        b = kaltrion.DataBlock()
        b.numChannels = 16
        b.numSamples = 13
        with self.assertRaises(ValueError):
            units.sendDataQueue(b)
        b.numSamples = 7
        units.sendDataQueue(b)                     # no unit: dropped by the library with its message

    def test_byte_swaps_take_only_handles_of_their_size(self):
        src = kaltrion.Version()
        src.type, src.ver0, src.ver1, src.ver2 = 1, 2, 3, 4
        dst = kaltrion.Version()
        kaltrion.byteSwap32(dst.this, src.this)
        self.assertEqual((dst.type, dst.ver0, dst.ver1, dst.ver2), (4, 3, 2, 1))
        kaltrion.byteSwap16(dst.this, src.this)
        self.assertEqual((dst.type, dst.ver0), (2, 1))
        status = kaltrion.NodeStatus()
        kaltrion.byteSwap64(status.this, status.this)
        cases = [
            ("destination too small", lambda: kaltrion.byteSwap64(dst.this, status.this)),
            ("source too small", lambda: kaltrion.byteSwap64(status.this, src.this)),
            ("an object holding pointers", lambda: kaltrion.byteSwap8(kaltrion.KaltrionUnitDevice().this, src.this)),
            ("None", lambda: kaltrion.byteSwap8(None, src.this)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    call()

    def test_serial_transfers_stay_within_their_buffer(self):
        serial = kaltrion.CommsSerial()
        block = kaltrion.DataBlock()
        err, count = serial.read(block.this, 496)
        self.assertEqual((str(err), count), ("Read error: not connected", 0))
        err, count = serial.write(block.this, 496)
        self.assertEqual((str(err), count), ("Write error: not connected", 0))
        for call in (serial.read, serial.write):
            with self.assertRaises(ValueError):
                call(block.this, 497)
            with self.assertRaises(ValueError):
                call(kaltrion.Version().this, 5)

    def test_member_table_rows_are_read_only(self):
        row = kaltrion.Version.getMembers()
        self.assertEqual(row.name, "type")
        self.assertEqual(row.typeName, "UInt8")
        for field, value in (("name", "x"), ("size", 3), ("type", 0)):
            with self.subTest(field):
                with self.assertRaises(AttributeError):
                    setattr(row, field, value)
        self.assertEqual(row.name, "type")

    def test_borrowed_fields_keep_their_record(self):
        info = kaltrion.Information()
        node = info.nodeInfo
        version = node.softwareVersion
        del info, node
        gc.collect()
        version.ver0 = 3
        self.assertEqual(version.ver0, 3)
        alarm = kaltrion.Configuration().alarms[15]
        gc.collect()
        alarm.levelLow = -1.0
        self.assertEqual(alarm.levelLow, -1.0)

    def test_borrowed_items_keep_their_list(self):
        devices = kaltrion.BList_KaltrionUnitDevice()
        devices.append(kaltrion.KaltrionUnitDevice("A", "vrexn://A"))
        item = devices[0]
        front = devices.front()
        del devices
        gc.collect()
        self.assertEqual(item.serialNumber, "A")
        self.assertEqual(front.device, "vrexn://A")

    def test_records_returned_by_reference_keep_their_owner(self):
        e = kaltrion.BError(5, "first")
        same = e.setError("second")
        cleared = kaltrion.BError(1, "x").clear()
        del e
        gc.collect()
        self.assertEqual((same.getNumber(), str(same)), (1, "second"))
        self.assertFalse(cleared)
        packet = kaltrion.VrexMc1Comms().packetRx()
        head = packet.head
        gc.collect()
        self.assertEqual(head.magic, packet.head.magic)

    def test_list_items_end_when_they_leave_the_list(self):
        def removed_by(act, length):
            devices = kaltrion.BList_KaltrionUnitDevice()
            for s in "ABC":
                devices.append(kaltrion.KaltrionUnitDevice(s, "vrexn://" + s))
            views = [(d.serialNumber, d) for d in devices] + \
                [("A", devices.front()), ("C", devices.rear()), ("A", devices.get(devices.begin()))]
            act(devices)
            self.assertEqual(len(devices), length)
            left = [d.serialNumber for d in devices]
            for serial, view in views:
                if serial in left:
                    self.assertEqual(view.serialNumber, serial)
                else:
                    with self.assertRaises(ValueError) as cm:
                        view.device
                    self.assertIn("the item is no longer in its list", str(cm.exception))
            return left

        def del_second(devices):
            i = devices.begin()
            devices.next(i)
            devices._del(i)

        cases = [
            ("clear", lambda d: d.clear(), []),
            ("deleteFirst", lambda d: d.deleteFirst(), ["B", "C"]),
            ("deleteLast", lambda d: d.deleteLast(), ["A", "B"]),
            ("pop", lambda d: d.pop(), ["A", "B"]),
            ("queueGet", lambda d: d.queueGet(), ["B", "C"]),
            ("_del", del_second, ["A", "C"]),
            ("item assigned", lambda d: d.__setitem__(1, kaltrion.KaltrionUnitDevice("B", "x")), ["A", "B", "C"]),
        ]
        for name, act, left in cases:
            with self.subTest(name):
                self.assertEqual(removed_by(act, len(left)), left)

        devices = kaltrion.BList_KaltrionUnitDevice()
        devices.append(kaltrion.KaltrionUnitDevice("A", "a"))
        item = devices[0]
        _kaltrion.delete_BList_KaltrionUnitDevice(devices)
        with self.assertRaises(ValueError) as cm:
            item.serialNumber
        self.assertIn("the item is no longer in its list", str(cm.exception))

    def test_unit_handle_after_its_unit_is_deleted_is_usable_nowhere(self):
        units = kaltrion.KaltrionUnits()
        self.assertFalse(units.unitAdd("SN1", "vrexn://127.0.0.250"))
        handle = units.unit(0)
        self.assertFalse(units.unitDelete("vrexn://127.0.0.250"))
        self.assertIn("KaltrionApi::KaltrionUnit1 *", repr(handle))
        with self.assertRaises(ValueError):
            kaltrion.byteSwap8(handle, handle)
        with self.assertRaises(TypeError):
            kaltrion.KaltrionUnit.connect(handle, "vrexn://127.0.0.250")

    def test_iterators_must_be_on_their_list(self):
        devices = kaltrion.BList_KaltrionUnitDevice()
        other = kaltrion.BList_KaltrionUnitDevice()
        for lst, serial in ((devices, "A"), (devices, "B"), (other, "X")):
            lst.append(kaltrion.KaltrionUnitDevice(serial, serial))
        first = devices.begin()
        self.assertEqual(devices.get(first).serialNumber, "A")
        devices.next(first)
        self.assertEqual(devices.get(first).serialNumber, "B")
        devices.insert(first, kaltrion.KaltrionUnitDevice("C", "C"))
        self.assertEqual([d.serialNumber for d in devices], ["A", "C", "B"])
        strangers = [("another list's", other.begin()), ("a node made in Python", kaltrion.BIter(kaltrion.BNode()))]
        for name, it in strangers:
            calls = [("get", lambda: devices.get(it)), ("insert", lambda: devices.insert(it, kaltrion.KaltrionUnitDevice())),
                     ("insertAfter", lambda: devices.insertAfter(it, kaltrion.KaltrionUnitDevice())),
                     ("_del", lambda: devices._del(it)), ("next", lambda: devices.next(it)),
                     ("prev", lambda: devices.prev(it)), ("swap", lambda: devices.swap(devices.begin(), it))]
            for call, f in calls:
                with self.subTest(iterator=name, call=call):
                    with self.assertRaises(ValueError) as cm:
                        f()
                    self.assertEqual(str(cm.exception), "BList: the iterator is not on this list")
        self.assertEqual([d.serialNumber for d in devices], ["A", "C", "B"])
        self.assertEqual([d.serialNumber for d in other], ["X"])

    def test_transport_given_to_the_packet_layer_stays(self):
        comms = kaltrion.VrexMc1Comms()
        comms.setComms(kaltrion.CommsSerial())
        gc.collect()
        # The transport is still there (not connected), not freed memory.
        self.assertEqual(str(comms.processRx()), "Read error: not connected")

    def test_task_keeps_its_own_name(self):
        names = ["task-%d" % i for i in range(3)]
        tasks = [kaltrion.BTask(n) for n in names]
        del names
        gc.collect()
        for i, t in enumerate(tasks):
            self.assertEqual(t.name(), "task-%d" % i)
        tasks[0].init("renamed", 0, 1)
        self.assertEqual(tasks[0].name(), "renamed")

    def test_block_geometry_variables(self):
        cvar = kaltrion.cvar
        self.assertEqual((cvar.KaltrionUnit_blockNumChannels, cvar.KaltrionUnit_blockNumSamples), (16, 13))
        try:
            cvar.KaltrionUnit_blockNumSamples = 10
            self.assertEqual(_kaltrion.KaltrionUnit_blockNumSamples_get(), 10)
            _kaltrion.KaltrionUnit_blockNumSamples_set(12)
            self.assertEqual(cvar.KaltrionUnit_blockNumSamples, 12)
            with self.assertRaises(TypeError) as cm:
                cvar.KaltrionUnit_blockNumSamples = "3"
            self.assertEqual(str(cm.exception), "in variable 'KaltrionApi::KaltrionUnit::blockNumSamples' of type 'int'")
            with self.assertRaises(OverflowError):
                cvar.KaltrionUnit_blockNumChannels = 1 << 40
            self.assertEqual((cvar.KaltrionUnit_blockNumChannels, cvar.KaltrionUnit_blockNumSamples), (16, 12))
        finally:
            cvar.KaltrionUnit_blockNumSamples = 13


if __name__ == "__main__":
    unittest.main()
