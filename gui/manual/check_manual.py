#!/usr/bin/python3
"""Checks the built manual: the collection's help namespace and the section anchors.

Usage: check_manual.py <kaltrion.qhc> <namespace>

Reads both files with sqlite3 only (no Qt): the collection must register one
documentation file, under the namespace the help window uses, by a path
relative to the collection (so that the pair can be installed anywhere); the
documentation file must hold the manual page under that namespace and folder
"doc", and the page must carry every section anchor the GUI's pages open.
Exit status 0 when all holds, 1 with one line per fault otherwise.
"""
import os
import re
import sqlite3
import sys
import zlib

PAGE = "Kaltrion-gui-manual.html"
ANCHORS = [
    "Kaltrion Status", "Units Configuration", "Measurement Configuration",
    "Measurement File Save Config", "Kaltrion-407k General Configuration", "AWG Config",
    "Kaltrion-407k Alarms", "Kaltrion-407k MQTT", "Kaltrion-407k Network Config",
    "Kaltrion-407k Wifi Config", "Kaltrion-407k Firmware", "Channels Configuration",
    "Data Logging", "Graphs", "Processed Data",
]


def open_ro(path):
    return sqlite3.connect("file:%s?mode=ro" % path, uri=True)


def main():
    if len(sys.argv) != 3:
        print("usage: check_manual.py <collection.qhc> <namespace>")
        return 1
    qhc, namespace = sys.argv[1], sys.argv[2]
    faults = []

    rows = list(open_ro(qhc).execute("SELECT Name, FilePath FROM NamespaceTable"))
    if [r[0] for r in rows] != [namespace]:
        faults.append("collection namespaces %s, expected [%r]" % ([r[0] for r in rows], namespace))
    if not rows:
        return report(faults)
    doc = rows[0][1]
    if os.path.isabs(doc):
        faults.append("documentation path %r is absolute: the collection cannot move" % doc)
    qch = os.path.join(os.path.dirname(os.path.abspath(qhc)), doc)
    if not os.path.isfile(qch):
        return report(faults + ["documentation file %s is missing" % qch])

    db = open_ro(qch)
    names = [r[0] for r in db.execute("SELECT Name FROM NamespaceTable")]
    if names != [namespace]:
        faults.append("documentation namespace %s, expected [%r]" % (names, namespace))
    found = list(db.execute(
        "SELECT d.Data FROM FileNameTable n JOIN FolderTable f ON n.FolderId = f.Id "
        "JOIN FileDataTable d ON n.FileId = d.Id WHERE n.Name = ? AND f.Name = 'doc'", (PAGE,)))
    if len(found) != 1:
        return report(faults + ["page doc/%s not in the documentation file" % PAGE])
    # qCompress: a 4-byte big-endian length, then a zlib stream.
    html = zlib.decompress(found[0][0][4:]).decode("utf-8")
    present = set(re.findall(r'<a\s+name="([^"]*)"', html))
    for anchor in ANCHORS:
        if anchor not in present:
            faults.append("section anchor %r missing from %s" % (anchor, PAGE))
    return report(faults)


def report(faults):
    for f in faults:
        print("check_manual: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
