#!/usr/bin/env python3
"""Reads a csv or csv_with_header data file with Python's csv module.

Usage: read_csv.py file keyLines. keyLines is 0 for a plain csv file and 18 for
csv_with_header, whose 18 "key,value" lines are followed by three label lines.
Prints the keys, the label rows and a summary of the data rows; fails when a row
has a different column count from the first data row (or from the label rows),
or when a value is not a number in the "%f" form with a decimal point.
"""
import csv
import re
import sys

NUMBER = re.compile(r"^-?(\d+\.\d{6}|nan|inf)$")
INTEGER = re.compile(r"^\d+$")


def fail(msg):
    print("ERROR " + msg)
    sys.exit(1)


def main():
    path, key_lines = sys.argv[1], int(sys.argv[2])
    with open(path, newline="", encoding="latin-1") as f:
        rows = list(csv.reader(f))
    pos = 0
    for _ in range(key_lines):
        row = rows[pos]
        if len(row) != 2:
            fail("key line %d has %d fields: %r" % (pos + 1, len(row), row))
        print("key %s=%s" % (row[0], row[1]))
        pos += 1
    labels = []
    if key_lines:
        labels = rows[pos:pos + 3]
        pos += 3
        for row in labels:
            print("label " + "|".join(row))
    data = rows[pos:]
    width = len(labels[0]) if labels else (len(data[0]) if data else 0)
    for i, row in enumerate(data):
        if len(row) != width:
            fail("data row %d has %d fields, expected %d" % (i, len(row), width))
        for v in row:
            if not NUMBER.match(v) and not INTEGER.match(v):
                fail("data row %d: %r is not a number" % (i, v))
    for row in labels:
        if len(row) != width:
            fail("label row has %d fields, data rows %d" % (len(row), width))
    print("rows=%d columns=%d" % (len(data), width))
    for row in data:
        print(" ".join("%.9g" % float(v) for v in row))


main()
