"""The Units, Status and Channel Config pages of kaltrion-gui end to end under Xvfb,
in one program start against two kaltrion-sim units (their calls logged): the stored
units connect at start; the Status page reads the master's information once a second
while it is shown, and not otherwise; "Save" on the Channel Config page sends every
unit its own 16 channels with their local numbers and the ids the units hold (row 20
is the second unit's channel 4); deleting the connected master on the Units page
gives the connection up and the program goes on. Screenshots of the three pages in
<build>/test-artifacts/e2e_pages/ (look at them: the seeded addresses, the table)."""

import os
import time
import unittest

from kaltrion_e2e import Session, wait_for

# The master's records as the Status page shows them.
MASTER = ["--set", "Information.networkMode=Manual",
          "--set", "Information.networkMacAddress=00:1A:2B:3C:4D:5E",
          "--set", "Information.networkAddress=192.168.0.1",
          "--set", "Information.networkMask=255.255.255.0",
          "--set", "Information.networkGateway=192.168.0.254",
          "--set", "Information.wifiMode=1",
          "--set", "Information.wifiMacAddress=00:1A:2B:3C:4D:5F",
          "--set", "Information.calibTime=2024-03-01 12:00:00",
          "--set", "ChannelConfig[2].scale=1.23456789"]
# The second unit: its channel 4 named, its channel 5 with an id of 15 characters.
SLAVE = ["--set", "ChannelConfig[4].name=Second four",
         "--set", "ChannelConfig[5].id=ABCDEFGHIJKLMNO"]


def settings(s, urls):
    s.write_settings(urls, general=["windowSize=@Size(1100 750)"])


class Screen:
    """The window's pixels, to find the widgets a page lays out."""

    def __init__(self, s, win):
        self.w, self.h, self.data = s.pixels(win)

    def dark(self, x, y, limit=200):
        i = (y * self.w + x) * 4
        return max(self.data[i], self.data[i + 1], self.data[i + 2]) < limit

    def frame_bottom(self):
        """The tab widget frame's bottom line: the first dark line above the status bar
        in the middle of the window."""
        x = self.w // 2
        for y in range(self.h - 1, 0, -1):
            if self.dark(x, y):
                return y
        raise AssertionError("no page frame")

    def buttons(self):
        """The push buttons at the bottom of the shown page, left to right, as their
        centres: their bottom borders are the first dark line above the frame's."""
        bottom = self.frame_bottom()
        x0 = 35
        yb = next(y for y in range(bottom - 3, 0, -1) if self.dark(x0, y))
        yt = next(y for y in range(yb - 3, 0, -1) if self.dark(x0, y))
        found, run = [], None
        for x in range(self.w // 2 + 200):
            if self.dark(x, yb):
                run = (run[0], x) if run else (x, x)
            else:
                if run and run[1] - run[0] >= 20:
                    found.append(((run[0] + run[1]) // 2, (yt + yb) // 2))
                run = None
        return found


def page_buttons(s, win, count):
    """The push buttons of the page shown (Screen.buttons) once there are count of
    them; those found at the deadline otherwise."""
    found = []

    def probe():
        nonlocal found
        try:
            found = Screen(s, win).buttons()
        except (AssertionError, StopIteration):
            found = []
        return len(found) == count

    wait_for(probe)
    return found


class Mouse:
    def __init__(self, s, win):
        self.s = s
        self.win = win

    def click(self, x, y):
        self.s.click(self.win, x, y)
        time.sleep(0.3)


class PagesTest(unittest.TestCase):
    def test_two_units(self):
        with Session(units=[MASTER, SLAVE], log_calls=True) as s:
            master, slave = s.units
            settings(s, s.device_urls)
            proc = s.launch([s.binary("gui/kaltrion-gui")], log_name="kaltrion-gui")
            win = s.wait_window("Kaltrion", proc=proc)
            mouse = Mouse(s, win)

            # Connected at start: the controller has read every channel of both
            # units (the connection itself reads each unit's information).
            master.wait_calls("getChannelConfig", count=16)
            connected = slave.wait_calls("getChannelConfig", count=16)[-1].time
            after = lambda unit, name: [c for c in unit.calls(name) if c.time > connected]

            # The Status page (shown first) reads the master's information once a
            # second, the slave's never.
            deadline = time.monotonic() + 30
            while len(after(master, "getInformation")) < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            first = after(master, "getInformation")[0].time
            since_first = lambda: [c.time for c in after(master, "getInformation") if c.time >= first]
            wait_for(lambda: len(since_first()) >= 4)
            infos = since_first()
            self.assertGreaterEqual(len(infos), 4, infos)
            self.assertLessEqual(len(infos), 6, infos)
            gaps = [b - a for a, b in zip(infos, infos[1:])]
            # Once a second: never sooner, and at that pace while the machine
            # keeps up (a loaded machine may stretch a gap, never shorten one).
            self.assertTrue(all(g > 0.8 for g in gaps), gaps)
            self.assertLess(min(gaps), 1.6, gaps)
            self.assertEqual(after(slave, "getInformation"), [])
            self.assertEqual(after(slave, "getStatus"), [])
            shot = s.screenshot(win, "status")
            self.assertFalse(shot.blank())

            # The Units page: no information read while the Status page is hidden.
            s.key(win, "ctrl+Tab")
            time.sleep(0.5)
            mark = len(master.calls("getInformation"))
            time.sleep(2.5)
            self.assertEqual(len(master.calls("getInformation")), mark)
            s.screenshot(win, "units")

            # Channel Config: 32 rows; "Save" sends each unit its own channels.
            s.key(win, "ctrl+Tab")
            s.key(win, "ctrl+Tab")
            buttons = page_buttons(s, win, 2)
            s.screenshot(win, "channel_config")
            self.assertEqual(len(buttons), 2, buttons)
            mouse.click(*buttons[0])
            for unit in (master, slave):
                saved = unit.wait_calls("setChannelConfig", count=16)
                time.sleep(0.5)
                saved = unit.calls("setChannelConfig")
                self.assertEqual([c.args["channelNumber"] for c in saved], list(range(16)), unit.address)
                self.assertTrue(all(c.result == 0 for c in saved))
                ids = [c.args["channelConfig"]["id"] for c in saved]
                expected = ["AI%d" % i for i in range(8)] + ["DI%d" % i for i in range(8)]
                if unit is slave:
                    expected[5] = "ABCDEFGHIJKLMNO"
                self.assertEqual(ids, expected)
            # Row 20 went to the second unit's channel 4; the master's channel 4 is its own.
            self.assertEqual(slave.calls("setChannelConfig")[4].args["channelConfig"]["name"], "Second four")
            self.assertEqual(master.calls("setChannelConfig")[4].args["channelConfig"]["name"], "Channel 4")
            # An untouched scale keeps the exact value.
            self.assertEqual(master.calls("setChannelConfig")[2].args["channelConfig"]["scale"], 1.23456789)

            # Units page: select the master's row, "Delete unit". The connection
            # is given up first; the Status page then shows no unit, and the
            # program goes on.
            s.key(win, "ctrl+shift+Tab")
            s.key(win, "ctrl+shift+Tab")
            page_buttons(s, win, 6)
            screen = Screen(s, win)
            mouse.click(screen.w // 2, screen.h // 2)
            s.key(win, "Home")
            buttons = page_buttons(s, win, 6)
            self.assertEqual(len(buttons), 6, buttons)
            s.screenshot(win, "units_selected")
            mouse.click(*buttons[2])
            s.screenshot(win, "units_deleted")
            s.key(win, "ctrl+shift+Tab")
            time.sleep(2.5)
            self.assertIsNone(proc.poll())
            s.screenshot(win, "status_without_unit")
            mark = [len(u.calls()) for u in (master, slave)]
            time.sleep(1.5)
            self.assertEqual([len(u.calls()) for u in (master, slave)], mark)

            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            with open(os.path.join(s.artifacts, "kaltrion-gui.log"), "rb") as f:
                self.assertNotIn(b"Error:", f.read())


if __name__ == "__main__":
    unittest.main()
