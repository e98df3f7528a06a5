"""The Graphs page of kaltrion-gui end to end under Xvfb, in one session with two kaltrion-sim
units on loopback addresses of their own, both set to repeat segments of 1000 samples at
16,000 samples/s: first the program with one unit, then with both (the Units page cannot add a
unit to a running program yet, so the program starts twice). Each time: a run draws every
channel's curve live, "Single" shows one channel over its spectrum, and (one unit) the "Data
Values" table fills; the unit is asked for the rate and mode as set. The page is read from the
screen: its black canvases, the channels' colours on them, the value cells' green. Screenshots
in <build>/test-artifacts/e2e_graphs/ (look at them: curves stacked in their colours, a square
wave over its odd harmonics, the table)."""

import os
import re
import time
import unittest

from kaltrion_e2e import Session

RATE = 16000
SEGMENT = 1000
SIM = ["--set", "MeasurementConfig.measureMode=Repeat", "--set", "MeasurementConfig.sampleRate=%d" % RATE,
       "--set", "MeasurementConfig.numSamples0=%d" % SEGMENT]
# The channels' colours, by display position modulo 6.
COLOURS = [(0, 0, 255), (0, 255, 255), (0, 255, 0), (255, 255, 0), (255, 0, 0), (255, 0, 255)]
CELL = (0xa8, 0xe3, 0x7b)
# Seconds a screenshot waits for two grabs alike: live curves change all the time.
LIVE = 1
# Display position 13: the unit's digital line 5, a square wave of 64 samples (250 Hz).
SQUARE = 13


def settings(s, units):
    s.write_settings(units, general=["windowSize=@Size(1280 900)"])


class GraphsPage:
    """Reads and drives the Graphs page of a running kaltrion-gui through the X server."""

    def __init__(self, s, win):
        self.s = s
        self.win = win

    def pixels(self):
        return self.s.pixels(self.win)

    def canvases(self, picture=None):
        """The plots' canvases on the left, top to bottom, as (y0, y1): runs of rows in which,
        between 10 % and 60 % of the width, little is the window's light grey (a canvas is
        black with curves, white grid dots and legend)."""
        w, h, data = picture or self.pixels()
        x0, x1 = w // 10, w * 6 // 10
        runs, start = [], None
        for y in range(h + 1):
            grey = 0
            if y < h:
                row = data[(y * w + x0) * 4:(y * w + x1) * 4]
                grey = sum(1 for i in range(0, len(row), 16)
                           if row[i] == row[i + 1] == row[i + 2] and 240 <= row[i] <= 252)
            if y < h and grey * 16 * 10 < len(row) * 3:
                start = y if start is None else start
            elif start is not None:
                if y - start > 60:
                    runs.append((start, y))
                start = None
        return runs

    def colours(self, y0, y1, picture=None):
        """The channel colours drawn between rows y0 and y1 of the plot area."""
        w, h, data = picture or self.pixels()
        return {c for c in COLOURS if self.find(data, w, c, y0, y1, w // 20, w * 7 // 10)}

    @staticmethod
    def find(data, w, colour, y0, y1, x0, x1):
        """Whether a pixel of that colour lies in the rectangle (the X image is BGRX)."""
        pattern = re.compile(re.escape(bytes((colour[2], colour[1], colour[0]))))
        for y in range(y0, y1):
            row = data[(y * w + x0) * 4:(y * w + x1) * 4]
            for m in pattern.finditer(row):
                if m.start() % 4 == 0:
                    return True
        return False

    def has_colour_right(self, colour):
        w, h, data = self.pixels()
        return self.find(data, w, colour, h // 10, h, w * 7 // 10, w)

    def wait(self, check, what, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.2)
        self.s.screenshot(self.win, "failed", timeout=LIVE)
        raise AssertionError("%s (see failed.png)" % what)

    def show(self):
        """From the Status tab: Ctrl+Tab to the fifth tab, "Graphs" (the keys leave the focus
        on the tab bar); it shows one canvas."""
        for _ in range(4):
            self.s.key(self.win, "ctrl+Tab")
            time.sleep(0.2)
        self.wait(lambda: len(self.canvases()) == 1, "the Graphs page did not come up")

    def focus_chain(self, tabs, key):
        """From the tab bar, Tab that many times, then the key. The page's focus chain: the
        channel combo, the help button, X Offset, X Scale, "Load", "Reset", "YFull", "Save",
        "Auto", then the shown channel's "Single", "All", "Set Colour" (the Y knobs are off
        while "Auto" is checked)."""
        for _ in range(tabs):
            self.s.key(self.win, "Tab")
        self.s.key(self.win, key)
        time.sleep(0.2)

    def select(self, position):
        """The channel combo to that display position (Home, then Down; each step selects),
        with the focus back on the tab bar."""
        self.focus_chain(1, "Home")
        for _ in range(position):
            self.s.key(self.win, "Down")
        self.s.key(self.win, "shift+Tab")
        time.sleep(0.2)

    def live(self, minimum):
        """Waits for curves of at least minimum channel colours that change between two looks."""
        self.wait(lambda: len(self.colours(*self.canvases()[0])) >= minimum, "no curves in the channels' colours")
        first = self.pixels()
        self.wait(lambda: self.pixels()[2] != first[2], "the curves do not change", timeout=20)


class GraphsTest(unittest.TestCase):
    def gui(self, s, units):
        settings(s, units)
        proc = s.launch([s.binary("gui/kaltrion-gui")], log_name="kaltrion-gui-%d" % len(units))
        win = s.wait_window("Kaltrion", proc=proc, timeout=120)
        return proc, win

    def run_and_look(self, s, win, name, minimum):
        page = GraphsPage(s, win)
        page.show()
        s.key(win, "ctrl+r")
        page.live(minimum)
        shot = s.screenshot(win, name + "_all", timeout=LIVE)
        self.assertFalse(shot.blank())

        # "Single" on the square wave: two canvases, its colour on both (time and spectrum).
        page.select(SQUARE)
        page.focus_chain(10, "space")
        page.wait(lambda: len(page.canvases()) == 2, "no single view")
        colour = COLOURS[SQUARE % 6]
        top, bottom = page.canvases()
        page.wait(lambda: colour in page.colours(*page.canvases()[0]) and colour in page.colours(*page.canvases()[1]),
                  "the single view lacks its trace or its spectrum")
        self.assertEqual(page.colours(*top) | page.colours(*bottom), {colour})
        s.screenshot(win, name + "_single", timeout=LIVE)
        return page

    def test_one_unit_then_two(self):
        with Session(sim_args=SIM, units=2, log_calls=True) as s:
            # One unit: 16 channels.
            proc, win = self.gui(s, s.device_urls[:1])
            page = self.run_and_look(s, win, "one_unit", 6)
            config = s.units[0].wait_calls("setMeasurementConfig")[-1].args["measurementConfig"]
            self.assertEqual((config["sampleRate"], config["measureMode"], config["numSamples0"]), (RATE, 2, SEGMENT))

            # "All" (next to "Single", which has the focus) goes back; then the table of values
            # in the controls' place, from the combo (ten back along the chain).
            s.key(win, "Tab")
            s.key(win, "space")
            page.wait(lambda: len(page.canvases()) == 1, "\"All\" did not go back")
            for _ in range(10):
                s.key(win, "shift+Tab")
            s.key(win, "End")
            page.wait(lambda: page.has_colour_right(CELL), "no \"Data Values\" table")
            s.screenshot(win, "one_unit_values", timeout=LIVE)
            s.key(win, "ctrl+s")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

            # Two units: 32 channels, the second unit's from position 16.
            proc, win = self.gui(s, s.device_urls)
            self.run_and_look(s, win, "two_units", 6)
            self.assertEqual(s.units[1].wait_calls("setMode")[-1].args["mode"], 1)
            s.key(win, "ctrl+s")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

            for name in ("kaltrion-gui-1.log", "kaltrion-gui-2.log"):
                with open(os.path.join(s.artifacts, name)) as f:
                    self.assertNotIn("Channel greater than available data", f.read())


if __name__ == "__main__":
    unittest.main()
