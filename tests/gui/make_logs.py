#!/usr/bin/env python3
"""Writes unit log files for the Data Log page's conversion tests, from the record
layouts alone (no code of the program): each record is a 16-byte little-endian
head (magic 0x5542, length of the record with its head, addressTo, addressFrom,
cmd = record type, error, checksum) and a body; an info record whose fileType is
0 (Block512) makes every record take a multiple of 512 bytes, padded with zeros.

Usage: make_logs.py DIR. For each case NAME it writes DIR/NAME.log and, for the
logs that convert, DIR/NAME.rows: the rows the data file must hold, one line of
"%.9g" values per row, as tests/kaltrion-lib/read_csv.py prints them (a sample
block: one row per sample, its channels after conversion; a processed block: one
row of 8 x (rms, mean, peakHigh, peakLow, alarm) and the digital columns).
"""
import os
import struct
import sys

MAGIC = 0x5542
STREAM, BLOCK512 = 1, 0
FLOAT32, RAW, PROC = 0, 1, 2


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def record(cmd, body, length=None, padded=False):
    """A record; length overrides the head's length field (faults)."""
    n = 16 + len(body) if length is None else length
    r = struct.pack("<HHHHHhI", MAGIC, n, 0, 0, cmd, 0, 0) + body
    if padded:
        r += b"\0" * (-len(r) % 512)
    return r


def text(s, width):
    b = s.encode("latin-1")[:width - 1]
    return b + b"\0" * (width - len(b))


def info(num_channels, file_type, data_type=RAW, serial="LOG00001", rate=1000.0, description="log run"):
    node = struct.pack("<I", 2) + bytes([0, 1, 0, 0]) + bytes([0, 3, 1, 0]) + bytes([0, 1, 2, 0]) + \
        bytes([0, 2, 5, 7]) + text("", 12) + text(serial, 12) + bytes(8)
    measure = struct.pack("<BBBBBBBBdi4xdIIIII", 3, 0, 0, 0, 0, 0, 0, 0, 0.0, 0, rate, 1000, 0, 0, 0, 13) + \
        text(description, 64) + bytes(4)
    assert len(node) == 52 and len(measure) == 120
    body = struct.pack("<QHHHBB", 1700000000000000, 1, num_channels, 1, file_type, data_type) + \
        text("logger", 16) + text("lab", 16) + node + bytes(4) + measure
    assert len(body) == 224
    return body


def channel(n, ident=None, name=None, units=None):
    ident = ident if ident is not None else ("AI%d" % n if n < 8 else "DI%d" % (n - 8))
    name = name if name is not None else "Log %d" % n
    units = units if units is not None else ("V" if n < 8 else "")
    body = struct.pack("<BBBBB3xI", n, 1, 0, 0, 0, n) + text(ident, 16) + text(name, 16) + text(units, 8) + \
        bytes(4) + struct.pack("<dddddd", 0.0, 1.0, 1.0, 1.0, 1.0, 0.0) + text("", 32)
    assert len(body) == 136
    return body


def head(num_channels, num_samples, data_type, sequence, status=1):
    return struct.pack("<QHHHHIB7x", 1700000000000000 + sequence * 13000, 1, status, num_channels, num_samples,
                       sequence, data_type)


def raw_value(n, c):
    return f32(n * 10 + c + 0.5)


def raw_block(first, num_samples=13, words=9, sequence=0):
    """A raw block of samples first..: 8 analogue words and the digital word n % 256.
    Returns the body (28-byte head and words x samples words) and its converted rows."""
    body = head(words, num_samples, RAW, sequence)
    rows = []
    for n in range(first, first + num_samples):
        vals = [raw_value(n, c) for c in range(8)]
        body += struct.pack("<8f", *vals) + struct.pack("<I", n % 256)
        body += bytes(4 * (words - 9))
        rows.append(vals + [float((n % 256 >> b) & 1) for b in range(8)])
    return body, rows


def float_block(channels, num_samples, sequence):
    body = head(channels, num_samples, FLOAT32, sequence)
    rows = []
    for s in range(num_samples):
        vals = [f32(-(sequence * 100 + s) - c / 4.0) for c in range(channels)]
        body += struct.pack("<%df" % channels, *vals)
        rows.append(vals)
    return body, rows


def proc_block(sequence, num_channels=16):
    body = head(num_channels, 13, PROC, sequence)
    row = []
    for c in range(8):
        mean, rms, high, low = [f32(sequence + c + k / 8.0) for k in range(4)]
        alarm = c == 3
        body += struct.pack("<ffffB3x", mean, rms, high, low, alarm)
        row += [rms, mean, high, low, float(alarm)]
    digital = 0x05 + sequence
    body += struct.pack("<I", digital)
    row += [float(digital & (1 << (c - 8))) for c in range(8, num_channels)]
    return body, [row]


def header(num_channels, file_type, data_type=RAW, channels=None):
    padded = file_type == BLOCK512
    out = record(30, info(num_channels, file_type, data_type), padded=padded)
    for c in range(num_channels if channels is None else channels):
        out += record(32, channel(c), padded=padded)
    return out


def raw_log(file_type, blocks=3, extra=b""):
    padded = file_type == BLOCK512
    out = header(16, file_type)
    rows = []
    for k in range(blocks):
        body, r = raw_block(13 * k, sequence=k)
        out += record(31, body, padded=padded)
        if k == 0:
            out += extra
        rows += r
    return out, rows


def cases():
    c = {}
    c["stream"] = raw_log(STREAM)
    c["block512"] = raw_log(BLOCK512)
    # Records of type 33 anywhere are passed over, padded or not.
    c["skip33"] = raw_log(STREAM, extra=record(33, b"unit note"))
    c["skip33_block512"] = raw_log(BLOCK512, extra=record(33, bytes(700), padded=True))

    # No description before the data: the block gives the header.
    body, rows = raw_block(0, num_samples=5)
    c["data_first"] = (record(31, body), rows)

    # Float blocks of 4 channels, the last one short.
    out = header(4, STREAM, FLOAT32)
    rows = []
    for k, ns in enumerate((13, 13, 2)):
        body, r = float_block(4, ns, k)
        out += record(31, body)
        rows += r
    c["float"] = (out, rows)

    # Processed blocks.
    out = header(16, STREAM, PROC)
    rows = []
    for k in range(3):
        body, r = proc_block(k)
        out += record(31, body)
        rows += r
    c["processed"] = (out, rows)

    # The unit describes its raw words: 9 channels, 9 channel records.
    out = record(30, info(9, STREAM)) + b"".join(record(32, channel(n)) for n in range(9))
    rows = []
    for k in range(2):
        body, r = raw_block(13 * k, sequence=k)
        out += record(31, body)
        rows += r
    c["nine_channels"] = (out, rows)

    # A description and its channels, no data.
    c["no_data"] = (header(16, BLOCK512), [])
    c["empty"] = (b"", [])

    # Faults: the conversion must end with an error, never read outside a record.
    good, _ = raw_log(STREAM, blocks=1)
    c["length_4097"] = (good + record(31, bytes(200), length=4097), None)
    c["length_15"] = (good + record(31, b"", length=15), None)
    body, _ = raw_block(0)
    c["short_data"] = (header(16, STREAM) + record(31, body[:28 + 4 * 9 * 12]), None)
    c["huge_geometry"] = (header(16, STREAM) + record(31, head(65535, 65535, FLOAT32, 0) + bytes(64)), None)
    c["raw_too_many_words"] = (header(16, STREAM) + record(31, head(9, 14, RAW, 0) + bytes(4 * 9 * 14)), None)
    c["short_info"] = (record(30, info(16, STREAM)[:100]), None)
    c["truncated"] = (good[:-10], None)
    c["bad_magic"] = (b"\x00\x00" + good[2:], None)
    c["unknown_type"] = (good + record(29, bytes(8)), None)
    body, _ = proc_block(0)
    c["short_processed"] = (header(16, STREAM, PROC) + record(31, body[:100]), None)
    return c


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    for name, (data, rows) in cases().items():
        with open(os.path.join(d, name + ".log"), "wb") as f:
            f.write(data)
        if rows is not None:
            with open(os.path.join(d, name + ".rows"), "w") as f:
                for r in rows:
                    f.write(" ".join("%.9g" % v for v in r) + "\n")


main()
