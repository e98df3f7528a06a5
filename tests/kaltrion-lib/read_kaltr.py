#!/usr/bin/env python3
"""Reads a kaltr data file and prints one canonical line per record.

Written from the record format alone: every record is a 16-byte little-endian
head (magic 0x5542, length, addressTo, addressFrom, cmd, error, checksum) and a
body; the info record's fileType says whether records are padded with zeros to
multiples of 512 bytes (0) or follow each other directly (any other value).

Exit status 0 when the whole file was read cleanly, 1 with a message otherwise.
"""
import struct
import sys

MAGIC = 0x5542


def text(raw):
    end = raw.find(b"\0")
    if end >= 0:
        raw = raw[:end]
    return raw.decode("latin-1")


def fl(v):
    return "%.9g" % v


def fail(msg):
    print("ERROR " + msg)
    sys.exit(1)


def describe_info(body):
    time, source, num_channels, version, file_type, data_type = struct.unpack_from("<QHHHBB", body, 0)
    name = text(body[16:32])
    location = text(body[32:48])
    serial = text(body[48 + 32:48 + 44])
    measure = body[104:224]
    trigger_level, = struct.unpack_from("<d", measure, 8)
    sample_rate, = struct.unpack_from("<d", measure, 24)
    description = text(measure[52:116])
    return (num_channels, file_type,
            "info time=%d source=%d numChannels=%d version=%d fileType=%d dataType=%d name=%s location=%s "
            "serial=%s triggerLevel=%s sampleRate=%s description=%s"
            % (time, source, num_channels, version, file_type, data_type, name, location, serial,
               fl(trigger_level), fl(sample_rate), description))


def describe_channel(body):
    number, enabled = struct.unpack_from("<BB", body, 0)
    return "channel number=%d enabled=%d id=%s name=%s units=%s" % (
        number, enabled, text(body[12:28]), text(body[28:44]), text(body[44:52]))


def describe_head(body):
    time, source, status, nch, nsm, seq, typ = struct.unpack_from("<QHHHHIB", body, 0)
    return nch, nsm, typ, "time=%d source=%d status=%d numChannels=%d numSamples=%d sequence=%d type=%d" % (
        time, source, status, nch, nsm, seq, typ)


def main():
    if len(sys.argv) != 2:
        fail("usage: read_kaltr.py file")
    data = open(sys.argv[1], "rb").read()
    pos = 0
    padded = None
    info_channels = None
    channels_seen = 0
    records = 0
    while pos < len(data):
        if len(data) - pos < 16:
            fail("truncated head at %d" % pos)
        magic, length, to, frm, cmd, error, checksum = struct.unpack_from("<HHHHHhI", data, pos)
        if magic != MAGIC:
            fail("bad magic 0x%04x at %d" % (magic, pos))
        if to != 0 or frm != 0 or error != 0 or checksum != 0:
            fail("non-zero address, error or checksum at %d" % pos)
        if length < 16:
            fail("length %d at %d" % (length, pos))
        if records == 0 and cmd != 30:
            fail("first record is not the info record")
        step = length
        if padded is None and cmd == 30:
            padded = data[pos + 16 + 14] == 0
        if padded:
            step = (length + 511) & ~511
        if pos + step > len(data):
            fail("record at %d runs past the end of the file" % pos)
        body = data[pos + 16:pos + length]
        pad = data[pos + length:pos + step]
        if pad.strip(b"\0"):
            fail("padding at %d is not zero" % pos)

        if cmd == 30:
            if length != 240:
                fail("info length %d" % length)
            info_channels, _, line = describe_info(body)
        elif cmd == 32:
            if length != 152:
                fail("channel length %d" % length)
            channels_seen += 1
            line = describe_channel(body)
        elif cmd == 31:
            if info_channels is None or channels_seen != info_channels:
                fail("data record before the %s channel records" % info_channels)
            nch, nsm, typ, head = describe_head(body)
            if typ == 2:
                if length != 208:
                    fail("processed length %d" % length)
                procs = []
                for c in range(8):
                    mean, rms, high, low, alarm = struct.unpack_from("<ffffB", body, 28 + 20 * c)
                    procs.append("%s/%s/%s/%s/%d" % (fl(mean), fl(rms), fl(high), fl(low), alarm))
                digital, = struct.unpack_from("<I", body, 188)
                line = "proc %s values=%s digital=%d" % (head, " ".join(procs), digital)
            else:
                if length != 16 + 28 + 4 * nch * nsm:
                    fail("data length %d for %d x %d" % (length, nch, nsm))
                values = struct.unpack_from("<%df" % (nch * nsm), body, 28)
                line = "data %s values=%s" % (head, " ".join(fl(v) for v in values))
        else:
            line = "skip cmd=%d" % cmd
        print("%s len=%d at=%d" % (line, length, pos))
        pos += step
        records += 1
    print("end records=%d bytes=%d" % (records, len(data)))


main()
