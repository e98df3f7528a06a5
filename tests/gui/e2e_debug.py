"""The Debug page of kaltrion-gui -dev end to end under Xvfb, against kaltrion-sim
(--log-messages) on a loopback address of its own: keys typed into the console and
every button reach the unit as their lines (the sim's log shows what it received,
the console its echo), Enter per source, the access-point password from the settings
escaped in the AT line and never on the program's output; the settings file private.
Screenshots in <build>/test-artifacts/e2e_debug/ (look at them: the password must
not show)."""

import os
import stat
import time
import unittest

from kaltrion_e2e import Session

# With '"', ',' and '\' that the AT line must escape.
PASSWORD = 'Se,cr"et\\42'
ESCAPED = 'Se\\,cr\\"et\\\\42'


def sim_form(text):
    """A text as the sim logs it: bytes outside 0x20..0x7E and '\\' as \\xHH."""
    return "".join(c if 0x20 <= ord(c) <= 0x7E and c != "\\" else "\\x%02X" % ord(c) for c in text)


def settings(s, units=(), password=None):
    more = []
    if password is not None:
        quoted = password.replace("\\", "\\\\").replace('"', '\\"')
        more = ["[debug]", 'apPassword="%s"' % quoted]
    path = s.write_settings(units, auto=bool(units), general=["windowSize=@Size(1100 750)"], more=more)
    os.chmod(path, 0o644)
    return path


class DebugPage:
    """Drives the Debug page of a running kaltrion-gui through the X server."""

    def __init__(self, s, win):
        self.s = s
        self.win = win

    def console_rect(self):
        """The console's black rectangle (x0, y0, x1, y1) or None: the longest run of
        black pixels on the middle row of the window, grown up and down."""
        w, h, data = self.s.pixels(self.win)

        def black(x, y):
            i = (y * w + x) * 4
            return data[i] < 16 and data[i + 1] < 16 and data[i + 2] < 16

        y = h // 2
        best, run = (0, 0), None
        for x in range(w):
            if black(x, y):
                run = (run[0], x) if run else (x, x)
                if run[1] - run[0] > best[1] - best[0]:
                    best = run
            else:
                run = None
        if best[1] - best[0] < 100:
            return None
        xm = (best[0] + best[1]) // 2
        y0 = y
        while y0 > 0 and black(xm, y0 - 1):
            y0 -= 1
        y1 = y
        while y1 < h - 1 and black(xm, y1 + 1):
            y1 += 1
        return best[0], y0, best[1], y1

    def show_settled(self, timeout=30):
        """Brings the Debug tab up and waits until it stays up for 1.5 s (the
        window may show another page while it starts)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.show()
            time.sleep(1.5)
            if self.console_rect():
                return
        raise AssertionError("the Debug page does not stay up")

    def show(self, timeout=20):
        """Brings the Debug tab (the last) up with Ctrl+Shift+Tab."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.console_rect():
                return
            self.s.key(self.win, "ctrl+shift+Tab")
            # One press, then time to repaint before another.
            shown = time.monotonic() + 5
            while time.monotonic() < shown:
                if self.console_rect():
                    return
                time.sleep(0.1)
        raise AssertionError("the Debug page did not come up")

    def focus_console(self):
        rect = None
        for _ in range(5):
            self.show()
            rect = self.console_rect()
            if rect:
                break
        if rect is None:
            self.s.screenshot(self.win, "no_console")
            raise AssertionError("no console on the screen (see no_console.png)")
        x0, y0, x1, y1 = rect
        self.s.click(self.win, (x0 + x1) // 2, (y0 + y1) // 2)
        time.sleep(0.2)

    def back(self, n):
        """Shift+Tab n times from the console: 1 the tab bar, 2 "Start AP Mode 13",
        ... 9 "Load Wifi Test Firmware", 16 the source combo."""
        self.focus_console()
        for _ in range(n):
            self.s.key(self.win, "shift+Tab")
        time.sleep(0.2)


class SimLog:
    def __init__(self, s):
        self.path = os.path.join(s.artifacts, "sim.log")

    def messages(self):
        with open(self.path, "rb") as f:
            return [l[8:].decode("latin-1").rstrip("\n") for l in f if l.startswith(b"message ")]

    def wait(self, count, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = self.messages()
            if len(m) >= count:
                return m
            time.sleep(0.05)
        return self.messages()


class DebugTest(unittest.TestCase):
    def test_console_buttons_and_password(self):
        with Session(sim_args=["--log-messages"]) as s:
            conf = settings(s, [s.device_url], PASSWORD)
            proc = s.launch([s.binary("gui/kaltrion-gui"), "-dev", "x"], log_name="kaltrion-gui-unit")
            win = s.wait_window("Kaltrion", proc=proc)
            # The password is read when the page is built: its file is made private.
            deadline = time.monotonic() + 20
            while stat.S_IMODE(os.stat(conf).st_mode) != 0o600 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(stat.S_IMODE(os.stat(conf).st_mode), 0o600)

            page = DebugPage(s, win)
            log = SimLog(s)

            # Typing reaches the unit once it is connected (the window shows the
            # Status page then: the Debug page is brought up again): one key at
            # a time, each a message on source 1 ("Kaltrion").
            deadline = time.monotonic() + 30
            while "1 p" not in log.messages() and time.monotonic() < deadline:
                page.focus_console()
                s.key(win, "p")
                time.sleep(0.5)
            self.assertIn("1 p", log.messages())
            mark = len(log.wait(len(log.messages())))
            s.type_text(win, "hi")
            s.key(win, "Return")
            m = log.wait(mark + 3)
            self.assertEqual(m[mark:mark + 3], ["1 h", "1 i", "1 \\x0A"])

            # Source "WifiRfTest": Enter is CR.
            page.back(16)
            s.key(win, "End")
            page.focus_console()
            mark = len(log.messages())
            s.key(win, "Return")
            m = log.wait(mark + 1)
            self.assertEqual(m[mark:mark + 1], ["4 \\x0D"])
            s.screenshot(win, "debug_typed")

            # Every button, by its place in the focus chain; the defaults are
            # "TX Continuous", "11b 1M", 20 MHz, channel 1, attenuation 0.
            ap = lambda n: ["3 AT+CWMODE=2\\x0A",
                            '3 AT+CWSAP="Kaltrion-407k","%s",%d,0\\x0A' % (sim_form(ESCAPED), n),
                            '3 AT+CIPAP="10.10.10.1"\\x0A']
            buttons = [
                (9, "Load Wifi Test Firmware", ["1 wifitest\\x0A"]),
                (8, "Wifi Reset", ["1 wifipower 1\\x0A"]),
                (7, "Start test", ["4 cmdstop\\x0D", "4 wifiscwout 0 1 0\\x0D", "4 tx_contin_en 1\\x0D",
                                   "4 tx_cbw40m_en 0\\x0D", "4 wifitxout 1 0x0 0\\x0D"]),
                (6, "Stop test", ["4 cmdstop\\x0D"]),
                (5, "Start Station Mode", ["3 AT+CWMODE=1\\x0A", "3 AT+CWLAP\\x0A"]),
                (4, "Start AP Mode 1", ap(1)),
                (3, "Start AP Mode 7", ap(7)),
                (2, "Start AP Mode 13", ap(13)),
            ]
            for back, name, lines in buttons:
                page.back(back)
                mark = len(log.messages())
                s.key(win, "space")
                m = log.wait(mark + len(lines))
                self.assertEqual(m[mark:mark + len(lines)], lines, name)
            time.sleep(1)
            shot = s.screenshot(win, "debug_buttons")
            self.assertFalse(shot.blank())

            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            self.assertEqual(stat.S_IMODE(os.stat(conf).st_mode), 0o600)

            # The program never wrote the password, raw or escaped.
            with open(os.path.join(s.artifacts, "kaltrion-gui-unit.log"), "rb") as f:
                out = f.read()
            for form in (PASSWORD, ESCAPED, "42"):
                self.assertNotIn(form.encode("latin-1"), out)
            for word in (b"LoadWifiTestFirmware", b"Wifi Reset", b"Start", b"Stop", b"startStationMode",
                         b"startApMode", b"startApMode7", b"startApMode13"):
                self.assertIn(word, out)

    def test_without_unit(self):
        with Session(sim=False) as s:
            settings(s)
            proc = s.launch([s.binary("gui/kaltrion-gui"), "-dev", "x"], log_name="kaltrion-gui-no-unit")
            win = s.wait_window("Kaltrion", proc=proc)
            page = DebugPage(s, win)
            page.show_settled()
            # The clock label reads "Time: 0" (look at the picture).
            shot = s.screenshot(win, "debug_no_unit")
            self.assertFalse(shot.blank())
            self.assertIsNotNone(page.console_rect())
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)


if __name__ == "__main__":
    unittest.main()
