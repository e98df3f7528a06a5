#!/usr/bin/python3
"""Reads the output of kaltrionlib_printer strictly and checks every field.

Each line holds a record's image in hex and its JSON text. The image is decoded
here from the independent layout description (records_layout.py) and the
enumeration texts below; the text is read with Python's json module, refusing
NaN and Infinity, keeping the key order and the number texts, and the two are
compared field by field:

- keys in declaration order, reserved fields absent, no key twice;
- integers exact; Float32 and Float64 read back as the same value, written with
  no more digits than the shortest form needs; NaN and infinities as null;
- Bool as true/false; enumerations as their texts, "Uknown" for other values;
- Char arrays as the field's bytes up to the first NUL or the field's end,
  decoded as UTF-8 with U+FFFD for bytes that do not form UTF-8;
- no whitespace outside strings; Version with 3 commas and AlarmConfig with 4.

Usage: check_kaltrionlib_json.py <printer output file>. Exit 0 when all agree.
"""
import json
import math
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import records_layout  # noqa: E402

ENUM_TEXTS = {
    'SecurityMode': ['Basic', 'Config', 'Full'],
    'Mode': ['Idle', 'Run', 'RunProgram', 'Internal', 'Sleep', 'Demo1'],
    'ChannelType': ['None', 'AnalogueIn', 'AnalogueOut', 'DigitalIn', 'DigitalOut'],
    'SampleType': ['None', 'Bool', 'Int8', 'Int16', 'Int32', 'Float32', 'Float64'],
    'AlarmMode': ['Off', 'High', 'Low', 'Range'],
    'AlarmOutput': ['Off', 'DioHigh', 'DioLow', 'RelayOn', 'RelayOff'],
    'DigitalMode': ['Input', 'Output', 'InOut', 'SyncMaster', 'SyncSlave'],
    'NetworkMode': ['Off', 'Dhcp', 'Manual'],
    'Rs485Mode': ['Off', 'Vrex'],
    'WifiMode': ['Off', 'Client', 'Ap'],
    'EventMode': ['Off', 'Alarm', 'Second'],
    'MeasureMode': ['Off', 'OneShot', 'Repeat', 'Continuous'],
    'TriggerMode': ['Off', 'Positive', 'Negative'],
    'TriggerConfig': ['None'],
    'DataType': ['Float32', '407k', 'Proc'],
    'KaltrFileType': ['Block512', 'Stream'],
    'AwgMode': ['None', 'Dc', 'Sine', 'Square', 'Triangle', 'Noise', 'TrackRms', 'TrackMean', 'Arbitrary'],
    'AwgOutput': ['None', 'AO0', 'AO1', 'AO01'],
    'FileType': ['None', 'File', 'Dir'],
}

# Struct codes of the scalar type names of the member tables.
SCALAR_CODES = {
    'UInt8': 'B', 'UInt16': 'H', 'UInt32': 'I', 'Int32': 'i', 'UInt64': 'Q',
    'Float32': 'f', 'Float64': 'd', 'Bool': 'B', 'Time': 'I', 'TimeUs': 'Q',
}

LAYOUT, errors = records_layout.layout()
if errors:
    sys.exit('records_layout: ' + '; '.join(errors))


class Number:
    """A JSON number with its text kept."""
    def __init__(self, text):
        self.text = text
        self.value = int(text) if re.fullmatch(r'-?\d+', text) else float(text)


class Pairs(list):
    """A JSON object as its (key, value) pairs in text order."""


def refuse(name):
    raise ValueError('not a JSON number: ' + name)


def read_json(text):
    return json.loads(text, parse_constant=refuse, parse_int=Number, parse_float=Number,
                      object_pairs_hook=Pairs)


def significant_digits(text):
    mantissa = re.split('[eE]', text)[0].lstrip('-').replace('.', '').lstrip('0')
    return len(mantissa.rstrip('0')) or 1


def shortest_float32(v):
    """The fewest significant digits that read back as the float v, and the
    scientific text with them ("1e+30", "-1.7088646e+10")."""
    for p in range(1, 10):
        if struct.pack('<f', float('%.*g' % (p, v))) == struct.pack('<f', v):
            break
    return p, '%.*e' % (p - 1, v)


def check_float(got, want, code, where):
    if not math.isfinite(want):
        if got is not None:
            raise AssertionError('%s: %r for a value that is not finite, want null' % (where, got.text if got else got))
        return
    if not isinstance(got, Number):
        raise AssertionError('%s: %r is no number' % (where, got))
    if code == 'f':
        if struct.pack('<f', float(got.value)) != struct.pack('<f', want):
            raise AssertionError('%s: %s does not read back as %r' % (where, got.text, want))
        digits, shortest = shortest_float32(want)
    else:
        if float(got.value) != want:
            raise AssertionError('%s: %s does not read back as %r' % (where, got.text, want))
        shortest = repr(want)
        digits = significant_digits(shortest)
    # Shortest: no more digits than needed, or (a whole number written out)
    # no more characters than the shortest scientific form.
    if significant_digits(got.text) > digits and len(got.text) > len(shortest):
        raise AssertionError('%s: %s is longer than %s' % (where, got.text, shortest))


def check_scalar(got, type_name, data, where):
    code = SCALAR_CODES[type_name]
    (want,) = struct.unpack('<' + code, data)
    if type_name == 'Bool':
        if got is not (want != 0):
            raise AssertionError('%s: %r, want %s' % (where, got, want != 0))
    elif code in 'fd':
        check_float(got, want, code, where)
    else:
        if not isinstance(got, Number) or not isinstance(got.value, int) or got.value != want:
            raise AssertionError('%s: %r, want the integer %d' % (where, got.text if isinstance(got, Number) else got, want))


def check_element(got, type_name, data, where):
    if type_name in LAYOUT:
        check_record(got, type_name, data, where)
    elif type_name in ENUM_TEXTS:
        texts = ENUM_TEXTS[type_name]
        want = texts[data[0]] if data[0] < len(texts) else 'Uknown'
        if got != want:
            raise AssertionError('%s: %r, want %r' % (where, got, want))
    else:
        check_scalar(got, type_name, data, where)


def check_record(got, record, image, where):
    size, _, _, rows = LAYOUT[record]
    if len(image) != size:
        raise AssertionError('%s: image of %d bytes, want %d' % (where, len(image), size))
    if not isinstance(got, Pairs):
        raise AssertionError('%s: %r is no object' % (where, got))
    fields = [r for r in rows if not re.fullmatch(r'spare\d*', r[0])]
    keys = [k for k, _ in got]
    if keys != [r[0] for r in fields]:
        raise AssertionError('%s: keys %s, want %s' % (where, keys, [r[0] for r in fields]))
    for (key, value), (field, offset, nbytes, type_name, count) in zip(got, fields):
        data = image[offset:offset + nbytes]
        at = '%s.%s' % (where, field)
        if type_name == 'Char':
            want = data.split(b'\0', 1)[0].decode('utf-8', 'replace')
            if value != want:
                raise AssertionError('%s: %r, want %r' % (at, value, want))
        elif count > 1:
            if not isinstance(value, list) or len(value) != count:
                raise AssertionError('%s: %r is no array of %d' % (at, value, count))
            step = nbytes // count
            for i in range(count):
                check_element(value[i], type_name, data[i * step:(i + 1) * step], '%s[%d]' % (at, i))
        else:
            check_element(value, type_name, data, at)


def outside_strings(text):
    """The text with the contents of its JSON strings removed."""
    out = []
    in_string = escaped = False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == '\\':
                escaped = True
            elif ch == '"':
                in_string = False
                out.append(ch)
        else:
            out.append(ch)
            if ch == '"':
                in_string = True
    return ''.join(out)


def check_line(line):
    form, name, hex_image, text = line.split('\t', 3)
    record = form.split(':', 1)[1] if form.startswith('table:') else form
    image = bytes.fromhex(hex_image)
    bare = outside_strings(text)
    if re.search(r'\s', bare):
        raise AssertionError('whitespace outside strings')
    if form == 'Version' and bare.count(',') != 3:
        raise AssertionError('Version text with %d commas' % bare.count(','))
    if form == 'AlarmConfig' and bare.count(',') != 4:
        raise AssertionError('AlarmConfig text with %d commas' % bare.count(','))
    if name:
        if not text.startswith('"%s":' % name):
            raise AssertionError('text does not begin with the name')
        doc = read_json('{' + text + '}')
        if len(doc) != 1 or doc[0][0] != name:
            raise AssertionError('named text is not one member %r' % name)
        value = doc[0][1]
    else:
        if not text.startswith('{'):
            raise AssertionError('text without a name does not begin with {')
        value = read_json(text)
    check_record(value, record, image, form + (' ' + name if name else ''))
    return form


def main():
    with open(sys.argv[1], 'rb') as f:
        lines = f.read().decode('utf-8').split('\n')   # strict: the output must be UTF-8
    if lines and lines[-1] == '':
        lines.pop()
    if not lines or lines[0] != 'locale\t1,5':
        print('the printer did not run under a decimal-comma locale: %r' % (lines[:1],))
        return 1
    failed = 0
    counts = {}
    for n, line in enumerate(lines[1:], 2):
        try:
            form = check_line(line)
            counts[form] = counts.get(form, 0) + 1
        except Exception as e:  # a failed check or a text json refuses
            failed += 1
            print('line %d: %s\n  %s' % (n, e, line))
    for form in ('Version', 'AlarmConfig', 'NodeInfo'):
        if not counts.get(form):
            print('no %s text in the output' % form)
            failed += 1
    tables = sum(1 for f in counts if f.startswith('table:'))
    if tables != len(LAYOUT):
        print('member-table texts of %d records, want %d' % (tables, len(LAYOUT)))
        failed += 1
    print('%d texts checked, %d failed' % (sum(counts.values()), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
