#!/usr/bin/env python3
"""Writes firmware image files ("kimg") for the firmware upload's tests, from the
image format alone (no code of the program), and the unit files an upload must
leave on the unit.

An image is a 64-byte header (magic 0x01515254 at 0, length of what follows at 8,
hardware type at 16, number of sections at 24, version major, minor, patch at 32)
and sections, each a 64-byte header (magic at 0, data length at 8, platform at 16:
0x22 CPU, 0x23 FPGA, 0x24 Wi-Fi; version at 32) followed by its data. All numbers
little-endian. The bytes the format leaves unnamed are filled with a pattern here,
so that a test sees them copied unchanged.

The unit file of a platform is a one-section image: the image header with length =
section length + 64 and sections = 1, the section header, the section data.

Usage: make_images.py DIR. Writes DIR/NAME.kimg and, for every section an upload
sends, DIR/NAME.FirmwareCpu (FirmwareFpga, FirmwareWifi): the expected unit file
of the first section of that platform.
"""
import os
import struct
import sys

MAGIC = 0x01515254
CPU, FPGA, WIFI = 0x22, 0x23, 0x24
FILES = {CPU: "FirmwareCpu", FPGA: "FirmwareFpga", WIFI: "FirmwareWifi"}


def filled(size, seed):
    x = seed
    out = bytearray()
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def header64(magic, length, kind, count, version, seed):
    """A 64-byte header: the named fields set, every other byte from the pattern."""
    b = bytearray(filled(64, seed))
    struct.pack_into("<I", b, 0, magic)
    struct.pack_into("<I", b, 8, length)
    struct.pack_into("<I", b, 16, kind)
    if count is not None:
        struct.pack_into("<I", b, 24, count)
    b[32:35] = bytes(version)
    return bytes(b)


def image(sections, hw_type=33, version=(3, 4, 5), bad_magic_at=None, cut=0):
    """sections: (platform, version, data length). bad_magic_at: index of a section
    whose header carries a wrong magic. cut: bytes taken off the end."""
    body = b""
    parts = []
    for i, (platform, ver, length) in enumerate(sections):
        sh = header64(MAGIC if i != bad_magic_at else 0x01515255, length, platform, None, ver, 100 + i)
        data = filled(length, 200 + i)
        body += sh + data
        parts.append((platform, sh, data))
    ih = header64(MAGIC, len(body), hw_type, len(sections), version, 7)
    whole = ih + body
    if cut:
        whole = whole[:-cut]
    units = {}
    for platform, sh, data in parts:
        if platform in FILES and platform not in units:
            h = bytearray(ih)
            struct.pack_into("<I", h, 8, len(data) + 64)
            struct.pack_into("<I", h, 24, 1)
            units[platform] = bytes(h) + sh + data
    return whole, units


def cases():
    # The simulated unit runs software 2.0.0, FPGA 1.0.0, Wi-Fi 1.0.0.
    return {
        # Every section as the unit has it already.
        "equal": image([(CPU, (2, 0, 0), 700), (FPGA, (1, 0, 0), 300), (WIFI, (1, 0, 0), 200)]),
        # CPU and FPGA newer, Wi-Fi the same; a section of another platform between.
        "update": image([(CPU, (2, 1, 0), 1300), (0x30, (9, 9, 9), 77), (WIFI, (1, 0, 0), 100),
                         (FPGA, (1, 2, 3), 512)]),
        "no_wifi": image([(CPU, (2, 1, 0), 100), (FPGA, (1, 2, 3), 100)]),
        "corrupt_second": image([(CPU, (2, 1, 0), 100), (FPGA, (1, 2, 3), 100)], bad_magic_at=1),
        "other_hardware": image([(CPU, (2, 1, 0), 100)], hw_type=34),
        "cut_short": image([(CPU, (2, 1, 0), 1300), (FPGA, (1, 2, 3), 600)], cut=1),
        "empty_section": image([(CPU, (2, 1, 0), 0)]),
        "header_only": image([]),
        "many_sections": image([(0x30, (0, 0, 0), 0)] * 1025 + [(CPU, (2, 1, 0), 10)]),
        # Two sections of one platform: only the first is sent.
        "two_cpu": image([(CPU, (2, 1, 0), 300), (CPU, (2, 2, 0), 500)]),
        "cpu_second_newer": image([(CPU, (2, 0, 0), 300), (CPU, (2, 1, 0), 500)]),
    }


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    for name, (data, units) in cases().items():
        with open(os.path.join(d, name + ".kimg"), "wb") as f:
            f.write(data)
        for platform, unit in units.items():
            with open(os.path.join(d, name + "." + FILES[platform]), "wb") as f:
                f.write(unit)
    # Something that is no image at all.
    with open(os.path.join(d, "short.kimg"), "wb") as f:
        f.write(b"TRQ\x01")


main()
