#!/usr/bin/env python3
"""Reads a TDMS 2.0 file and prints its structure and channel values.

Written from the published TDMS file format: each segment is a 28-byte lead-in
("TDSm", table of contents, version, next segment offset, raw data offset), the
metadata (object count; per object its path string, raw data index and
properties) and the raw data. A next segment offset of all ones marks a segment
that was never completed: its raw data then runs to the end of the file.
Object paths are "/'group'/'channel'" with a quote inside a name doubled.

Exit status 0 when the file was read cleanly, 1 with a message otherwise.
"""
import struct
import sys

TYPES = {1: ("b", 1), 2: ("h", 2), 3: ("i", 4), 4: ("q", 8), 5: ("B", 1), 6: ("H", 2), 7: ("I", 4),
         8: ("Q", 8), 9: ("f", 4), 10: ("d", 8)}
TOC_META, TOC_NEW_OBJ, TOC_RAW, TOC_INTERLEAVED, TOC_BIG_ENDIAN = 0x2, 0x4, 0x8, 0x20, 0x40


def fail(msg):
    print("ERROR " + msg)
    sys.exit(1)


def split_path(path):
    """'/'a'/'b''c'' -> ['a', "b'c"]; fails on a malformed path."""
    names = []
    i = 0
    while i < len(path):
        if path[i] != "/" or i + 1 >= len(path) or path[i + 1] != "'":
            fail("malformed path %r" % path)
        i += 2
        name = ""
        while True:
            if i >= len(path):
                fail("unterminated name in %r" % path)
            if path[i] == "'":
                if i + 1 < len(path) and path[i + 1] == "'":
                    name += "'"
                    i += 2
                    continue
                i += 1
                break
            name += path[i]
            i += 1
        names.append(name)
    return names


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            fail("metadata runs past the end at %d" % self.pos)
        v = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return v

    def string(self):
        n, = self.take("<I")
        if self.pos + n > len(self.data):
            fail("string runs past the end at %d" % self.pos)
        raw = self.data[self.pos:self.pos + n]
        self.pos += n
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            fail("string at %d is not UTF-8" % (self.pos - n))


def main():
    if len(sys.argv) != 2:
        fail("usage: read_tdms.py file")
    data = open(sys.argv[1], "rb").read()
    if len(data) < 28:
        fail("no lead-in")
    tag, toc, version, next_offset, raw_offset = struct.unpack_from("<4sIIQQ", data, 0)
    if tag != b"TDSm":
        fail("bad tag %r" % tag)
    if toc & TOC_BIG_ENDIAN:
        fail("big-endian segments are not expected")
    if version not in (4712, 4713):
        fail("version %d" % version)
    unfinished = next_offset == 0xFFFFFFFFFFFFFFFF
    seg_end = len(data) if unfinished else 28 + next_offset
    if seg_end != len(data):
        fail("segment ends at %d, file is %d bytes (one segment expected)" % (seg_end, len(data)))
    print("leadin toc=0x%x version=%d next=%s raw=%d" % (
        toc, version, "unfinished" if unfinished else str(next_offset), raw_offset))
    if not toc & TOC_META:
        fail("no metadata")

    r = Reader(data[:28 + raw_offset])
    r.pos = 28
    count, = r.take("<I")
    channels = []
    paths = set()
    for _ in range(count):
        path = r.string()
        if path in paths:
            fail("object %s listed twice" % path)
        paths.add(path)
        names = split_path(path)
        index, = r.take("<I")
        layout = ""
        if index == 0xFFFFFFFF:
            layout = "none"
        elif index == 0:
            fail("raw data index 0 needs an earlier segment")
        else:
            dtype, dim, nvalues = r.take("<IIQ")
            if dim != 1:
                fail("dimension %d" % dim)
            if dtype not in TYPES:
                fail("type %d" % dtype)
            if index != 20:
                fail("index length %d" % index)
            layout = "type=%d values=%d" % (dtype, nvalues)
            if len(names) != 2:
                fail("raw data on a non-channel object %s" % path)
            channels.append((names, dtype, nvalues))
        nprops, = r.take("<I")
        for _ in range(nprops):
            r.string()
            ptype, = r.take("<I")
            if ptype == 0x20:
                r.string()
            elif ptype in TYPES:
                r.take("<" + TYPES[ptype][0])
            else:
                fail("property type %d" % ptype)
        print("object %s names=%s %s props=%d" % (path, "|".join(names), layout, nprops))
    if r.pos != 28 + raw_offset:
        fail("metadata is %d bytes, raw data offset says %d" % (r.pos - 28, raw_offset))

    raw = data[28 + raw_offset:seg_end]
    if not channels:
        if raw:
            fail("raw data without channels")
        print("samples=0")
        return
    if not toc & TOC_RAW and raw:
        fail("raw data not announced")
    chunk = sum(TYPES[t][1] * n for _, t, n in channels)
    if len(raw) % chunk:
        fail("raw data of %d bytes is not a whole number of %d-byte chunks" % (len(raw), chunk))
    nchunks = len(raw) // chunk
    values = [[] for _ in channels]
    if toc & TOC_INTERLEAVED:
        if any(n != 1 for _, _, n in channels) or len({t for _, t, _ in channels}) != 1:
            fail("interleaved layout with unequal channels")
        fmt = "<" + TYPES[channels[0][1]][0] * len(channels)
        for k in range(nchunks):
            row = struct.unpack_from(fmt, raw, k * chunk)
            for c, v in enumerate(row):
                values[c].append(v)
    else:
        off = 0
        for _ in range(nchunks):
            for c, (_, t, n) in enumerate(channels):
                code, size = TYPES[t]
                values[c].extend(struct.unpack_from("<%d%s" % (n, code), raw, off))
                off += n * size
    print("samples=%d" % nchunks)
    for (names, _, _), vals in zip(channels, values):
        print("channel %s: %s" % (names[1], " ".join("%.9g" % v for v in vals)))


main()
