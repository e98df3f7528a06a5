#!/usr/bin/env python3
"""Independent description of the memory images of the unit's API records.

Each record is written down as its fields with their types and the byte
offsets the interface gives, in declaration order. The script lays every
record out with Python's struct module (little-endian, each field at its
natural alignment, the size rounded up to the widest alignment), checks that
the computed offsets and sizes agree with the written ones, and prints:

    R <record> <size> <alignment> <struct format>
    F <record> <field> <offset> <bytes> <typeName> <count>

for every record and every field (reserved fields included, alignment gaps
left out). The C++ tests compare these lines with sizeof/offsetof and with
the member tables. Exit status 1 when the description is inconsistent.
"""
import re
import struct
import sys

# Scalar types: struct code and member-table type name.
SCALARS = {
    'BUInt8': ('B', 'UInt8'),
    'BUInt16': ('H', 'UInt16'),
    'BUInt32': ('I', 'UInt32'),
    'BInt32': ('i', 'Int32'),
    'BUInt64': ('Q', 'UInt64'),
    'BFloat32': ('f', 'Float32'),
    'BFloat64': ('d', 'Float64'),
    'Bool': ('?', 'Bool'),
    'BChar': ('c', 'Char'),
    'BTime': ('I', 'Time'),
    'BTimeUs': ('Q', 'TimeUs'),
}

# Enumerations used by record fields and their storage codes.
ENUMS = {
    'SecurityMode': 'B', 'Mode': 'B', 'ChannelType': 'B', 'SampleType': 'B',
    'AlarmMode': 'B', 'AlarmOutput': 'B', 'DigitalMode': 'B', 'NetworkMode': 'B',
    'Rs485Mode': 'B', 'WifiMode': 'B', 'EventMode': 'B', 'MeasureMode': 'B',
    'TriggerMode': 'B', 'TriggerConfig': 'B', 'DataType': 'B', 'KaltrFileType': 'B',
    'AwgMode': 'B', 'AwgOutput': 'B', 'FileType': 'B',
}

# (record, size, [(field, type, offset) or (None, 'gap', offset, bytes)])
RECORDS = [
    ('Version', 4, [
        ('type', 'BUInt8', 0),
        ('ver0', 'BUInt8', 1),
        ('ver1', 'BUInt8', 2),
        ('ver2', 'BUInt8', 3),
    ]),
    ('NodeInfo', 52, [
        ('apiVersion', 'BUInt32', 0),
        ('hardwareVersion', 'Version', 4),
        ('fpgaVersion', 'Version', 8),
        ('wifiVersion', 'Version', 12),
        ('softwareVersion', 'Version', 16),
        ('variant', 'BChar[12]', 20),
        ('serialNumber', 'BChar[12]', 32),
        ('securityMode', 'SecurityMode', 44),
        ('spare', 'BUInt8[7]', 45),
    ]),
    ('NodeStatus', 64, [
        ('time', 'BTimeUs', 0),
        ('status', 'BUInt32', 8),
        ('error', 'BUInt32', 12),
        ('errorStr', 'BChar[32]', 16),
        ('mode', 'Mode', 48),
        ('ethernetStatus', 'BUInt8', 49),
        ('wifiStatus', 'BUInt8', 50),
        ('spare', 'BUInt8[9]', 51),
        (None, 'gap', 60, 4),
    ]),
    ('BoardConfig', 312, [
        ('magic', 'BUInt32', 0),
        ('hardwareVersion', 'Version', 4),
        ('serialNumber', 'BChar[12]', 8),
        ('buildTime', 'BTime', 20),
        ('macAddress', 'BUInt8[6]', 24),
        ('testMode', 'BUInt8', 30),
        ('spare0', 'BUInt8', 31),
        ('calibTime', 'BTime', 32),
        ('calibTemp', 'BFloat32', 36),
        ('calibDacOffsets', 'BFloat64[2]', 40),
        ('calibDacScales', 'BFloat64[2]', 56),
        ('calibAdcOffsets', 'BFloat64[8]', 72),
        ('calibAdcScales', 'BFloat64[8]', 136),
        ('calibAttenScales', 'BFloat64[8]', 200),
        ('calibFiveVolts', 'BFloat64', 264),
        ('fpgaVersion', 'Version', 272),
        ('wifiVersion', 'Version', 276),
        ('spare', 'BUInt32[8]', 280),
    ]),
    ('ChannelConfig', 136, [
        ('number', 'BUInt8', 0),
        ('enabled', 'BUInt8', 1),
        ('attenuator', 'BUInt8', 2),
        ('type', 'ChannelType', 3),
        ('sampleType', 'SampleType', 4),
        ('spare0', 'BUInt8[3]', 5),
        ('dataChannel', 'BUInt32', 8),
        ('id', 'BChar[16]', 12),
        ('name', 'BChar[16]', 28),
        ('siUnits', 'BChar[8]', 44),
        (None, 'gap', 52, 4),
        ('calibOffset', 'BFloat64', 56),
        ('calibScale', 'BFloat64', 64),
        ('calibScaleAtten1', 'BFloat64', 72),
        ('pgaGain', 'BFloat64', 80),
        ('scale', 'BFloat64', 88),
        ('offset', 'BFloat64', 96),
        ('process', 'BChar[32]', 104),
    ]),
    ('Information', 152, [
        ('nodeInfo', 'NodeInfo', 0),
        ('numConfigItems', 'BUInt8', 52),
        ('numChannels', 'BUInt8', 53),
        ('spare0', 'BUInt8[2]', 54),
        ('time', 'BTimeUs', 56),
        ('networkMode', 'BUInt32', 64),
        ('networkMacAddress', 'BUInt8[6]', 68),
        ('spare1', 'BUInt8[2]', 74),
        ('networkAddress', 'BUInt32', 76),
        ('networkMask', 'BUInt32', 80),
        ('networkGateway', 'BUInt32', 84),
        ('networkNameServer0', 'BUInt32', 88),
        ('networkTimeServer', 'BUInt32', 92),
        ('wifiMode', 'BUInt32', 96),
        ('wifiMacAddress', 'BUInt8[6]', 100),
        ('spare2', 'BUInt8[2]', 106),
        ('wifiAddress', 'BUInt32', 108),
        ('wifiMask', 'BUInt32', 112),
        ('wifiGateway', 'BUInt32', 116),
        ('calibTime', 'BTime', 120),
        ('spare3', 'BUInt8[28]', 124),
    ]),
    ('AlarmConfig', 12, [
        ('mode', 'AlarmMode', 0),
        ('output', 'AlarmOutput', 1),
        ('outputChannel', 'BUInt8', 2),
        ('spare', 'BUInt8', 3),
        ('levelHigh', 'BFloat32', 4),
        ('levelLow', 'BFloat32', 8),
    ]),
    ('Configuration', 452, [
        ('version', 'BUInt32', 0),
        ('name', 'BChar[16]', 4),
        ('location', 'BChar[16]', 20),
        ('mode', 'Mode', 36),
        ('securityMode', 'SecurityMode', 37),
        ('logData', 'BUInt8', 38),
        ('logDataMode', 'BUInt8', 39),
        ('logDataDevice', 'BUInt8', 40),
        ('source', 'BUInt8', 41),
        ('sampleFrequencyMode', 'BUInt8', 42),
        ('digitalMode', 'DigitalMode', 43),
        ('digitalPins', 'BUInt8[8]', 44),
        ('networkMode', 'NetworkMode', 52),
        ('spare1', 'BUInt8[3]', 53),
        ('networkAddress', 'BUInt32', 56),
        ('networkMask', 'BUInt32', 60),
        ('networkGateway', 'BUInt32', 64),
        ('networkNameServer0', 'BUInt32', 68),
        ('networkTimeServer', 'BUInt32', 72),
        ('rs485Mode', 'Rs485Mode', 76),
        ('rs485Bits', 'BUInt8', 77),
        ('rs485StopBits', 'BUInt8', 78),
        ('spare2', 'BUInt8', 79),
        ('rs485BaudRate', 'BUInt32', 80),
        ('wifiMode', 'WifiMode', 84),
        ('spare3', 'BUInt8[3]', 85),
        ('wifiAp0', 'BChar[32]', 88),
        ('spare4', 'BChar[32]', 120),
        ('alarms', 'AlarmConfig[16]', 152),
        ('mqttMode', 'EventMode', 344),
        ('spare5', 'BUInt8[3]', 345),
        ('mqttServer', 'BChar[32]', 348),
        ('mqttPort', 'BUInt32', 380),
        ('emailMode', 'EventMode', 384),
        ('spare6', 'BUInt8[3]', 385),
        ('emailAddress', 'BChar[32]', 388),
        ('program', 'BChar[32]', 420),
    ]),
    ('ConfigItem', 36, [
        ('name', 'BChar[16]', 0),
        ('type', 'BUInt8', 16),
        ('spare', 'BUInt8[3]', 17),
        ('value', 'BChar[16]', 20),
    ]),
    ('MeasurementConfig', 120, [
        ('measureMode', 'MeasureMode', 0),
        ('measureOptions', 'BUInt8', 1),
        ('peakFilter', 'BUInt8', 2),
        ('spare1', 'BUInt8', 3),
        ('triggerMode', 'TriggerMode', 4),
        ('triggerConfig', 'TriggerConfig', 5),
        ('triggerChannel', 'BUInt8', 6),
        ('spare2', 'BUInt8', 7),
        ('triggerLevel', 'BFloat64', 8),
        ('triggerDelay', 'BInt32', 16),
        (None, 'gap', 20, 4),
        ('sampleRate', 'BFloat64', 24),
        ('numSamples0', 'BUInt32', 32),
        ('numSamples1', 'BUInt32', 36),
        ('numSamples2', 'BUInt32', 40),
        ('measurePeriod', 'BUInt32', 44),
        ('numSamplesBlock', 'BUInt32', 48),
        ('description', 'BChar[64]', 52),
        (None, 'gap', 116, 4),
    ]),
    ('DataBlock', 496, [
        ('time', 'BUInt64', 0),
        ('source', 'BUInt16', 8),
        ('status', 'BUInt16', 10),
        ('numChannels', 'BUInt16', 12),
        ('numSamples', 'BUInt16', 14),
        ('sequence', 'BUInt32', 16),
        ('type', 'DataType', 20),
        ('spare', 'BUInt8[7]', 21),
        ('data', 'BFloat32[117]', 28),
    ]),
    ('DataProc', 20, [
        ('mean', 'BFloat32', 0),
        ('rms', 'BFloat32', 4),
        ('peakHigh', 'BFloat32', 8),
        ('peakLow', 'BFloat32', 12),
        ('alarm', 'Bool', 16),
        ('spare', 'BUInt8[3]', 17),
    ]),
    ('DataBlockProc', 192, [
        ('time', 'BUInt64', 0),
        ('source', 'BUInt16', 8),
        ('status', 'BUInt16', 10),
        ('numChannels', 'BUInt16', 12),
        ('numSamples', 'BUInt16', 14),
        ('sequence', 'BUInt32', 16),
        ('type', 'DataType', 20),
        ('spare', 'BUInt8[7]', 21),
        ('analogueData', 'DataProc[8]', 28),
        ('digitalData', 'BUInt32', 188),
    ]),
    ('InfoBlock', 224, [
        ('time', 'BUInt64', 0),
        ('source', 'BUInt16', 8),
        ('numChannels', 'BUInt16', 10),
        ('version', 'BUInt16', 12),
        ('fileType', 'KaltrFileType', 14),
        ('dataType', 'DataType', 15),
        ('name', 'BChar[16]', 16),
        ('location', 'BChar[16]', 32),
        ('nodeInfo', 'NodeInfo', 48),
        (None, 'gap', 100, 4),
        ('measureConfig', 'MeasurementConfig', 104),
    ]),
    ('AwgConfig', 24, [
        ('mode', 'AwgMode', 0),
        ('output', 'AwgOutput', 1),
        ('trackChannel', 'BUInt8', 2),
        ('spare', 'BUInt8', 3),
        ('frequency', 'BFloat32', 4),
        ('amplitude', 'BFloat32', 8),
        ('offset', 'BFloat32', 12),
        ('duty', 'BFloat32', 16),
        ('numSamples', 'BUInt32', 20),
    ]),
    ('FilesysInfo', 144, [
        ('name', 'BChar[128]', 0),
        ('size', 'BUInt64', 128),
        ('free', 'BUInt64', 136),
    ]),
    ('FileInfo', 144, [
        ('name', 'BChar[128]', 0),
        ('time', 'BTime', 128),
        ('fileType', 'FileType', 132),
        ('spare', 'BUInt8[3]', 133),
        ('fileLength', 'BUInt64', 136),
    ]),
    ('FileData', 516, [
        ('length', 'BUInt32', 0),
        ('data', 'BUInt8[512]', 4),
    ]),
    ('CalibrateInfo', 40, [
        ('stage', 'BUInt32', 0),
        (None, 'gap', 4, 4),
        ('calibrateFrequency', 'BFloat64', 8),
        ('calibrateAmplitude', 'BFloat64', 16),
        ('calibrateTime', 'BFloat64', 24),
        ('value', 'BFloat64', 32),
    ]),
]


def layout():
    """Returns {record: (size, align, format, [(field, offset, bytes, typeName, count)])}."""
    done = {}
    errors = []
    for name, size, fields in RECORDS:
        offset = 0
        align = 1
        fmt = '<'
        rows = []
        for f in fields:
            if f[0] is None:
                continue
            field, typ, want = f
            m = re.match(r'^(\w+)(?:\[(\d+)\])?$', typ)
            base, count = m.group(1), int(m.group(2) or 1)
            if base in SCALARS:
                code, typeName = SCALARS[base]
                elemSize = struct.calcsize('<' + code)
                elemAlign = elemSize
                elemFmt = code
            elif base in ENUMS:
                elemFmt = ENUMS[base]
                elemSize = elemAlign = struct.calcsize('<' + elemFmt)
                typeName = base
            elif base in done:
                elemSize, elemAlign = done[base][0], done[base][1]
                elemFmt = '%ds' % elemSize
                typeName = base
            else:
                errors.append('%s.%s: unknown type %s' % (name, field, typ))
                continue
            pad = (-offset) % elemAlign
            if pad:
                fmt += '%dx' % pad
            offset += pad
            if offset != want:
                errors.append('%s.%s: computed offset %d, written %d' % (name, field, offset, want))
            if elemFmt == 'c':
                fmt += '%ds' % count
            elif elemFmt.endswith('s'):
                fmt += elemFmt * count
            else:
                fmt += ('%d' % count if count > 1 else '') + elemFmt
            rows.append((field, offset, elemSize * count, typeName, count))
            offset += elemSize * count
            align = max(align, elemAlign)
        pad = (-offset) % align
        if pad:
            fmt += '%dx' % pad
        offset += pad
        if offset != size or struct.calcsize(fmt) != size:
            errors.append('%s: computed size %d (struct %d), written %d' % (name, offset, struct.calcsize(fmt), size))
        done[name] = (size, align, fmt, rows)
    return done, errors


def main():
    done, errors = layout()
    for e in errors:
        print('error: ' + e, file=sys.stderr)
    if errors:
        return 1
    for name, _, _ in RECORDS:
        size, align, fmt, rows = done[name]
        print('R %s %d %d %s' % (name, size, align, fmt))
        for field, offset, nbytes, typeName, count in rows:
            print('F %s %s %d %d %s %d' % (name, field, offset, nbytes, typeName, count))
    return 0


if __name__ == '__main__':
    sys.exit(main())
