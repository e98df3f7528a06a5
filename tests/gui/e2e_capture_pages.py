"""The Processed and Capture Demo pages of kaltrion-gui -demo end to end under Xvfb, in one
session with one program start, against one kaltrion-sim (its calls logged) that an earlier
instrument left with source 3 and that holds a one-shot capture of 130 samples at 1000
samples/s. Driven by keys: a run on the Processed tab fills ten rows, read back cell by
cell through the clipboard (Ctrl+Insert), and the summary cells after them (Tab), each equal
to what the unit's value function gives; "Start demo" on the Capture Demo tab sends the
waveform, the measurement and the demo mode as the unit receives them, writes no data file,
and draws (its button found below the column of displays); Stop; Quit. Screenshots of the filled table and the running demo in
<build>/test-artifacts/e2e_capture_pages/ (look at them)."""

import collections
import datetime
import os
import struct
import time
import unittest

from Xlib import X

from kaltrion_e2e import Session, wait_for

UNIT = ["--source", "3",
        "--set", "MeasurementConfig.measureMode=OneShot", "--set", "MeasurementConfig.sampleRate=1000",
        "--set", "MeasurementConfig.numSamples0=130", "--set", "MeasurementConfig.numSamples2=0"]
ROWS = 10
LCD = (0xa8, 0xe3, 0x7b)
BLUE = (0, 0, 255)
CYAN = (0, 255, 255)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def value(n, c, source=3):
    """The unit's value of analogue channel c at sample n (exact in float)."""
    return f32(((n * 8 + c) % 65536) + source * 0.25)


def block_stats(k, c=0):
    """Mean, RMS, peak high and low of block k's 13 samples, as the unit computes them
    (sums in double, results as float)."""
    v = [value(n, c) for n in range(13 * k, 13 * k + 13)]
    mean = f32(sum(v) / 13)
    rms = f32((sum(x * x for x in v) / 13) ** 0.5)
    return rms, mean, max(v), min(v)


def settings(s, urls, data_dir):
    s.write_settings(urls, general=["windowSize=@Size(1200 820)", "fileDir=" + data_dir,
                                    "fileRawSave=true", "fileRawName=raw_%{datetime}", "fileRawType=csv",
                                    "fileProcSave=true", "fileProcName=proc_%{datetime}", "fileProcType=csv"])


def colour_counts(s, win):
    """How many of the window's pixels have each RGB colour."""
    _, _, data = s.pixels(win)
    return collections.Counter((data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4))


def colours(s, win):
    """The set of RGB colours of the window's pixels."""
    return set(colour_counts(s, win))


def curves_drawn(s, win, idle):
    """Whether blue and cyan curves are drawn: each colour on many more pixels than in
    idle (counts taken before the start; the legend and the labels have them)."""
    now = colour_counts(s, win)
    return all(now[c] > idle[c] + 200 for c in (BLUE, CYAN))


def start_button(s, win):
    """The centre of the Capture Demo page's "Start demo" button: the next row of the
    column of LCD displays (their green), one row pitch below the last display."""
    w, h, data = s.pixels(win)
    xs, rows = [], []
    for y in range(h):
        hits = [x for x in range(0, w, 2) if (data[(y * w + x) * 4 + 2], data[(y * w + x) * 4 + 1],
                                              data[(y * w + x) * 4]) == LCD]
        if hits:
            xs += hits
            if rows and rows[-1][1] == y - 1:
                rows[-1][1] = y
            else:
                rows.append([y, y])
    if len(rows) < 2:
        raise AssertionError("no column of displays: %r" % rows)
    centres = [(a + b) / 2 for a, b in rows]
    pitch = (centres[-1] - centres[0]) / (len(rows) - 1)
    return (min(xs) + max(xs)) // 2, int(centres[-1] + pitch)


class Clipboard:
    """Reads the CLIPBOARD selection of the session's X server as text. take() makes this
    client its owner; text() then waits until the program has taken it back (its copy is
    done) and asks it for the text: no copy is read before it happened."""

    def __init__(self, s):
        self.d = s.display
        self.win = self.d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.clip = self.d.intern_atom("CLIPBOARD")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        self.prop = self.d.intern_atom("KALTRION_E2E_CLIPBOARD")

    def take(self):
        self.win.set_selection_owner(self.clip, X.CurrentTime)
        self.d.sync()

    def text(self, timeout=10):
        deadline = time.monotonic() + timeout
        while self.d.get_selection_owner(self.clip) == self.win:
            if time.monotonic() > deadline:
                raise AssertionError("nothing was copied")
            time.sleep(0.01)
        self.win.delete_property(self.prop)
        self.win.convert_selection(self.clip, self.utf8, self.prop, X.CurrentTime)
        self.d.flush()
        while time.monotonic() < deadline:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.SelectionNotify and ev.requestor == self.win:
                    if ev.property == X.NONE:
                        return None
                    p = self.win.get_full_property(self.prop, X.AnyPropertyType)
                    data = p.value if isinstance(p.value, bytes) else bytes(p.value)
                    return data.decode("utf-8")
            time.sleep(0.01)
        raise AssertionError("no answer for the clipboard")


class CapturePagesTest(unittest.TestCase):
    def copy(self, s, win, clip):
        """The text of the focused cell, copied as the operator would."""
        clip.take()
        s.key(win, "ctrl+Insert")
        return clip.text()

    def table_row(self, s, win, clip, row):
        s.key(win, "ctrl+Home")
        for _ in range(row):
            s.key(win, "Down")
        cells = []
        for col in range(5):
            cells.append(self.copy(s, win, clip))
            s.key(win, "Right")
        return cells

    def test_processed_and_demo(self):
        with Session(units=[UNIT], log_calls=True) as s:
            unit = s.units[0]
            data_dir = os.path.join(s.home, "data", "files")
            os.makedirs(data_dir)
            settings(s, s.device_urls, data_dir)
            proc = s.launch([s.binary("gui/kaltrion-gui"), "-demo"], log_name="kaltrion-gui")
            win = s.wait_window("Kaltrion", proc=proc, timeout=120)
            clip = Clipboard(s)
            unit.wait_calls("getChannelConfig", count=16)
            unit.wait_calls("getAwgConfig", count=1)

            # The Processed tab (the sixth), then a run of ten blocks.
            for _ in range(5):
                s.key(win, "ctrl+Tab")
            s.key(win, "ctrl+r")
            unit.wait_calls("setMode", count=1)
            self.assertEqual(unit.calls("setMode")[-1].args, {"mode": 1})

            # The table, from its first cell (Tab from the tab bar), until its last row is in.
            s.key(win, "Tab")
            last = ["%f" % x for x in block_stats(ROWS - 1)]
            deadline = time.monotonic() + 30
            while True:
                s.key(win, "ctrl+End")
                if self.copy(s, win, clip) == last[3] or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            times = []
            for row in (0, 1, ROWS - 1):
                cells = self.table_row(s, win, clip, row)
                self.assertEqual(cells[1:], ["%f" % x for x in block_stats(row)], "row %d" % row)
                times.append(datetime.datetime.strptime(cells[0], "%Y-%m-%dT%H:%M:%S.%f"))
            # Block k starts at sample 13 k: 13 ms apart at 1000 samples/s.
            self.assertEqual(times[1] - times[0], datetime.timedelta(microseconds=13000))
            self.assertEqual(times[2] - times[0], datetime.timedelta(microseconds=13000 * (ROWS - 1)))
            s.key(win, "ctrl+End")
            self.assertEqual(s.screenshot(win, "processed_table").blank(), False)

            # The summary: Tab past the channel box and the help button.
            s.key(win, "Tab")
            s.key(win, "Tab")
            summary = []
            for _ in range(6):
                s.key(win, "Tab")
                s.key(win, "Home")
                s.key(win, "shift+End")
                summary.append(self.copy(s, win, clip))
            stats = [block_stats(k) for k in range(ROWS)]
            expect = ["Channel 0", "V",
                      "%f" % (sum(x[0] for x in stats) / ROWS), "%f" % (sum(x[1] for x in stats) / ROWS),
                      "%f" % max(x[2] for x in stats), "%f" % min(x[3] for x in stats)]
            self.assertEqual(summary, expect)

            # The Capture Demo tab (two further on): its one button, "Start demo".
            files = sorted(os.listdir(data_dir))
            awg_mark = len(unit.calls("setAwgConfig"))
            mode_mark = len(unit.calls("setMode"))
            s.key(win, "ctrl+Tab")
            s.key(win, "ctrl+Tab")
            start = wait_for(lambda: start_button(s, win))
            s.screenshot(win, "demo_before")
            idle = colour_counts(s, win)
            s.click(win, *start)
            awg = unit.wait_calls("setAwgConfig", count=1, since=awg_mark)[0]
            mode = unit.wait_calls("setMode", count=1, since=mode_mark)[0]
            self.assertEqual(awg.args["save"], False)
            a = awg.args["awgConfig"]
            self.assertEqual((a["mode"], a["output"], a["frequency"], a["amplitude"], a["offset"], a["duty"]),
                             (2, 3, 200, 5, 0, 0.5))
            m = [c for c in unit.calls("setMeasurementConfig") if c.time < mode.time][-1]
            self.assertGreater(m.time, awg.time)
            mc = m.args["measurementConfig"]
            self.assertEqual({k: mc[k] for k in ("measureMode", "triggerConfig", "triggerChannel", "triggerLevel",
                                                 "triggerDelay", "sampleRate", "numSamples0", "numSamples1",
                                                 "numSamples2", "measurePeriod")},
                             {"measureMode": 2, "triggerConfig": 0, "triggerChannel": 0, "triggerLevel": 0,
                              "triggerDelay": 0, "sampleRate": 16000, "numSamples0": 1000, "numSamples1": 0,
                              "numSamples2": 0, "measurePeriod": 0})
            self.assertEqual(mode.args, {"mode": 5})

            # The demo runs: curves and displays, no data file written.
            wait_for(lambda: curves_drawn(s, win, idle))
            shot = s.screenshot(win, "demo_running")
            self.assertFalse(shot.blank())
            seen = colours(s, win)
            for c in (LCD, BLUE, CYAN):
                self.assertIn(c, seen)
            self.assertEqual(sorted(os.listdir(data_dir)), files)
            s.key(win, "ctrl+s")
            stop = unit.wait_calls("setMode", count=2, since=mode_mark)[-1]
            self.assertEqual(stop.args, {"mode": 0})

            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            with open(os.path.join(s.artifacts, "kaltrion-gui.log"), "rb") as f:
                log = f.read()
            self.assertNotIn(b"Error", log)
            self.assertNotIn(b"Throttle", log)


if __name__ == "__main__":
    unittest.main()
