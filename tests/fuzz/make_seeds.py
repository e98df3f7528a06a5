#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus_<name>/seed_*).

The seeds are written from the call table and the record sizes of the unit's
interface (the record sizes come from the independent layout description in
tests/kaltrion-lib/records_layout.py), not from the library's code. Each seed
reaches one path of its target; the fuzzers start from them. Run it again
after changing a target's input format; files not named seed_* (reproducers
of faults found) are left alone.

    tests/fuzz/make_seeds.py            # writes into tests/fuzz/corpus_*/
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'kaltrion-lib'))
import records_layout  # noqa: E402

SIZES = {name: size for name, size, _ in records_layout.RECORDS}

MAGIC = 0x5542
REPLY = 0x8000
HEAD = 16
ERROR = 40


def head(length, cmd, error=0, to=1, frm=2):
    return struct.pack('<HHHHHhI', MAGIC, length, to, frm, cmd, error, 0)


def slot8(v):
    return struct.pack('<B3x', v)


def string(s):
    b = s.encode('latin-1')
    n = (len(b) + 4) & ~3
    return b + b'\0' * (n - len(b))


def packet(cmd, payload=b'', **kw):
    return head(HEAD + len(payload), cmd, **kw) + payload


def error_record(number=0, text=''):
    t = text.encode('latin-1')[:31]
    return struct.pack('<h', number) + t + b'\0' * (32 - len(t)) + b'\0' * 6


def reply(cmd, outputs=b'', number=0, text='', error=0):
    body = (b'' if error else outputs) + error_record(number, text)
    return head(HEAD + len(body), cmd | REPLY, error=error, to=2, frm=1) + body


def rec(name, fill=0):
    return bytes([fill]) * SIZES[name]


# Requests of every call, inputs in table order (zero records, short texts).
REQUESTS = [
    (1, b''), (2, string('admin') + string('secret')), (3, b''),
    (4, string('admin') + string('old') + string('new')), (5, slot8(0) + slot8(1)),
    (6, struct.pack('<Q', 1700000000000000)), (7, slot8(1)), (8, b''),
    (9, rec('NodeStatus')), (10, b''), (11, b''), (12, struct.pack('<I', 3)),
    (13, struct.pack('<I', 3) + rec('ChannelConfig')),
    (14, struct.pack('<QI', 0x1234, 3) + rec('ChannelConfig')), (15, b''),
    (16, rec('Configuration')), (17, slot8(1)), (18, slot8(0) + rec('MeasurementConfig')),
    (20, slot8(2)), (21, slot8(1)), (30, rec('InfoBlock')), (31, rec('DataBlock')),
    (32, rec('ChannelConfig')), (40, slot8(0)), (41, slot8(1) + rec('AwgConfig')),
    (42, struct.pack('<II', 1, 0) + rec('FileData')), (43, struct.pack('<If', 1, 2.5)),
    (44, struct.pack('<I', 0x5A)), (45, b''), (46, struct.pack('<I', 2) + slot8(1)),
    (47, struct.pack('<I', 1)), (48, struct.pack('<I', 0xFFFF)), (50, string('/internal')),
    (51, string('/sdcard') + slot8(1)), (52, string('/internal/data') + struct.pack('<I', 2)),
    (53, string('/internal/data/log1') + string('r')), (54, struct.pack('<III', 1, 0, 512)),
    (55, struct.pack('<II', 1, 0) + rec('FileData')), (56, struct.pack('<I', 1)),
    (57, string('/internal/data/log1')), (91, b''), (92, rec('BoardConfig')),
    (93, string('adc')), (94, rec('CalibrateInfo')), (95, struct.pack('<I', 1) + string('hello unit')),
]

# The stub table of fuzz_stubs.cpp, in its order: call id and output bytes.
STUBS = [
    (1, SIZES['NodeInfo']), (2, 0), (3, 0), (4, 0), (7, 0), (8, SIZES['NodeStatus']),
    (10, SIZES['Information']), (11, SIZES['InfoBlock']), (12, SIZES['ChannelConfig']), (13, 0),
    (14, 0), (15, SIZES['Configuration']), (16, 0), (17, SIZES['MeasurementConfig']), (18, 0),
    (20, 0), (21, SIZES['DataBlock']), (40, SIZES['AwgConfig']), (41, 0), (42, 0), (43, 0),
    (44, 0), (45, 4), (46, 0), (47, 4), (48, 0), (50, SIZES['FilesysInfo']), (51, 0),
    (52, SIZES['FileInfo']), (53, 4), (54, SIZES['FileData']), (55, 0), (56, 0), (57, 0),
    (91, SIZES['BoardConfig']), (92, 0), (93, 0), (94, 0),
]

DATA_TYPE_RAW = 1
DATA_TYPE_PROC = 2
STATUS_RUN = 4


def data_block(words, channels, samples, sequence=0, source=1, status=STATUS_RUN, dtype=DATA_TYPE_RAW):
    h = struct.pack('<QHHHHIB7x', 1700000000000000 + sequence, source, status, channels, samples, sequence, dtype)
    body = b''.join(struct.pack('<I', w) for w in words)
    image = h + body
    assert len(image) <= SIZES['DataBlock']
    return image + b'\0' * (SIZES['DataBlock'] - len(image))


def raw_words(samples, words=9, digital=lambda s: s):
    out = []
    for s in range(samples):
        for w in range(words):
            if w == 8:
                out.append(digital(s) & 0xFFFFFFFF)
            else:
                out.append(struct.unpack('<I', struct.pack('<f', s * 8 + w + 0.25))[0])
    return out


def seeds_dispatch():
    s = {}
    stream = b''.join(packet(c, p) for c, p in REQUESTS)
    s['all_calls_2048'] = bytes([1]) + stream
    s['all_calls_512_short_reads'] = bytes([0x08]) + stream
    for c, p in REQUESTS:
        s['call_%02d' % c] = bytes([1]) + packet(c, p)
    s['stray_bytes_then_request'] = bytes([1]) + b'\x01\x02\x03\x42\x00' + packet(8)
    s['head_longer_than_packet_size'] = bytes([0]) + head(4000, 8) + packet(3)
    s['unknown_call'] = bytes([1]) + packet(77, b'abcd') + packet(3)
    s['short_request'] = bytes([1]) + packet(12, b'\x01\x00') + packet(8)
    s['string_without_nul'] = bytes([1]) + packet(93, b'abcd') + packet(3)
    s['reply_nobody_awaits'] = bytes([1]) + reply(8, rec('NodeStatus')) + packet(3)
    s['packet_mode_bad_head'] = bytes([1 | 4]) + b'\x00' * 16 + packet(8)
    s['refused_by_validate'] = bytes([1 | 16]) + packet(8) + packet(31, rec('DataBlock'))
    s['small_packet_size_big_request'] = bytes([2]) + packet(16, rec('Configuration')) + packet(3)
    s['length_below_head'] = bytes([1]) + head(8, 8) + packet(3)
    return s


def seeds_stubs():
    s = {}
    push = packet(31, data_block(raw_words(13), 9, 13)) + packet(95, struct.pack('<I', 0) + string('message'))
    for i, (cmd, out) in enumerate(STUBS):
        sel = bytes([i, 0xFF, 0xFF, 0xFF])
        s['reply_%02d' % cmd] = sel + bytes([0]) + reply(cmd, b'\x11' * out)
        s['error_reply_%02d' % cmd] = sel + bytes([0]) + reply(cmd, number=3, text='Bad parameter', error=1)
    s['push_then_reply_getstatus'] = bytes([5, 0xFF, 0xFF, 0xFF, 4]) + push + reply(8, rec('NodeStatus'))
    s['wrong_length_getconfig'] = bytes([11, 0xFF, 0xFF, 0xFF, 0]) + reply(15, b'\x22' * 100)
    s['late_reply_then_reply'] = bytes([22, 5, 0xFF, 0xFF, 0]) + reply(8, rec('NodeStatus')) + reply(45, b'\x01\0\0\0') + \
        reply(8, rec('NodeStatus'))
    s['error_text_without_nul'] = bytes([2, 0xFF, 0xFF, 0xFF, 0]) + head(HEAD + ERROR, 3 | REPLY, to=2, frm=1) + \
        struct.pack('<h', 7) + b'x' * 38
    s['four_calls'] = bytes([0, 5, 22, 30, 1]) + reply(1, rec('NodeInfo')) + reply(8, rec('NodeStatus')) + \
        reply(45, b'\x05\0\0\0') + reply(54, rec('FileData'))
    s['garbage_before_reply'] = bytes([5, 0xFF, 0xFF, 0xFF, 0]) + b'\x42\x55\x00' + b'\x99' * 13 + reply(8, rec('NodeStatus'))
    return s


def seeds_convert():
    s = {}
    blocks = {
        'raw_13_samples': data_block(raw_words(13, digital=lambda n: 0x05 << (n % 4)), 9, 13),
        'raw_0_samples': data_block([], 9, 0),
        'raw_14_samples': data_block(raw_words(13), 9, 14),
        'raw_8_words': data_block(raw_words(13, words=8), 8, 13),
        'raw_10_words_11_samples': data_block(raw_words(11, words=10), 10, 11),
        'raw_all_digital_bits': data_block(raw_words(13, digital=lambda n: 0xFFFFFFFF), 9, 13),
        'float_block': data_block(raw_words(13), 16, 7, dtype=0),
        'proc_block': data_block(raw_words(10), 8, 1, dtype=DATA_TYPE_PROC),
        'raw_huge_counts': data_block([], 0xFFFF, 0xFFFF),
    }
    for name, image in blocks.items():
        for room in range(4):
            s['%s_room%d' % (name, room)] = bytes([room]) + image
    return s


def seeds_merge():
    # Opcodes: 0 block, 1 gate open, 2 gate closed, 3 read, 4 clear, 5 geometry,
    # 6 trigger, 7 input bounds, 8 setMode, 9 streams.
    def block(source, step, status, channels, samples, seed=0):
        return bytes([0, source, step & 0xFF]) + struct.pack('<H', status) + bytes([channels, samples, seed & 0xFF])

    def geometry(fill, units):
        return bytes([5, fill, units - 1])

    def trigger(mode, measure, channel, level, n0, n2):
        return bytes([6, mode, measure, channel, level & 0xFF, n0]) + struct.pack('<H', n2)

    s = {}
    one = b''.join(block(1, 1, STATUS_RUN, 16, 13, i) for i in range(6))
    s['one_unit_run'] = one + bytes([1, 3, 0, 8])
    s['one_unit_run_ends'] = one + block(1, 1, 0, 16, 5) + bytes([1, 3, 0, 8])
    two = geometry(3, 2) + b''.join(block(1 + (i % 2), i % 2, STATUS_RUN, 16, 13, i) for i in range(10))
    s['two_units'] = two + bytes([9, 1, 1, 3, 0, 8, 3, 1, 8])
    s['two_units_one_lost_a_block'] = geometry(3, 2) + block(1, 1, STATUS_RUN, 16, 13) + block(1, 1, STATUS_RUN, 16, 13) + \
        block(2, 0, STATUS_RUN, 16, 13) + bytes([1, 3, 0, 8])
    s['duplicate_sequence'] = geometry(3, 2) + block(1, 1, STATUS_RUN, 16, 13) + block(1, 0, STATUS_RUN, 16, 13) + \
        block(2, 0, STATUS_RUN, 16, 13) + block(2, 0, STATUS_RUN, 16, 13) + bytes([1, 3, 0, 8])
    s['hostile_counts'] = block(0, 1, 0xFFFF, 71, 19) + block(39, 1, STATUS_RUN, 16, 13) + block(1, 1, STATUS_RUN, 0, 0) + \
        block(1, 0x80, STATUS_RUN, 17, 13) + block(1, 1, STATUS_RUN, 3, 2) + bytes([1, 3, 0, 8])
    s['host_trigger_one_shot'] = geometry(3, 2) + trigger(1, 1, 0, 100, 20, 0) + \
        b''.join(block(1 + (i % 2), i % 2, STATUS_RUN, 16, 13, i * 40) for i in range(12)) + bytes([9, 1, 1, 3, 0, 8, 3, 1, 8])
    s['host_trigger_repeat'] = geometry(3, 2) + trigger(2, 2, 17, 0, 7, 40) + \
        b''.join(block(1 + (i % 2), i % 2, STATUS_RUN, 16, 13, i * 90) for i in range(16)) + bytes([8, 1, 3, 0, 8])
    s['trigger_channel_past_the_block'] = geometry(1, 1) + trigger(1, 3, 200, 0, 13, 26) + one + bytes([1, 3, 0, 8])
    s['bounds_and_clear'] = bytes([7, 2, 1]) + geometry(7, 3) + \
        b''.join(block(1, 1, STATUS_RUN, 16, 13) for _ in range(6)) + bytes([4]) + one + bytes([1, 3, 0, 8])
    s['geometry_changes_while_merging'] = geometry(3, 2) + block(1, 1, STATUS_RUN, 16, 13) + geometry(1, 1) + \
        block(2, 0, STATUS_RUN, 16, 13) + block(1, 1, STATUS_RUN, 16, 13) + geometry(15, 4) + \
        block(4, 1, STATUS_RUN, 16, 13) + bytes([1, 3, 0, 8])
    s['two_streams_clear_between_reads'] = one + bytes([9, 1, 1]) + bytes([3, 0, 1, 4, 3, 0, 8, 3, 1, 8])
    return s


def write(name, seeds):
    d = os.path.join(HERE, 'corpus_' + name)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        if f.startswith('seed_'):
            os.unlink(os.path.join(d, f))
    for key, data in sorted(seeds.items()):
        with open(os.path.join(d, 'seed_' + key), 'wb') as f:
            f.write(data)
    print('%s: %d seeds' % (d, len(seeds)))


def main():
    write('dispatch', seeds_dispatch())
    write('stubs', seeds_stubs())
    write('convert', seeds_convert())
    write('merge', seeds_merge())


if __name__ == '__main__':
    main()
