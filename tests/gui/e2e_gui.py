"""kaltrion-gui end to end under Xvfb, against kaltrion-sim on a loopback address of its own:
the command line without a display, the manual and a capture without units, the stored window
size, a stored unit that connects and runs (the Connect icon and the status light read from the
screen), a lost link, units with an older and a newer API, login and a changed password, and Quit
while streaming and with a unit that stopped answering. ctest runs each test method on its own
(e2e_gui.<method>); screenshots are kept in <build>/test-artifacts/e2e_gui/ (<method>/ under ctest)."""

import os
import signal
import subprocess
import time
import unittest

from Xlib import X
from Xlib.ext import xtest


from kaltrion_e2e import Session

GREEN = (0, 128, 0)
RED = (255, 0, 0)
YELLOW = (255, 255, 0)
# The fill of the Connect action's icon while units are connected (connect_on.svg; the Run
# icon beside it has the same green): looked for at the tool bar's left end only.
CONNECTED = (0x2e, 0x9e, 0x44)
CONNECT_ICON_WIDTH = 46
USAGE = (" -help                 - Help on command line parameters\n"
         " -d <ttyDevice>        - The /dev/tty* device to use for communications\n"
         " -demo                 - Simple demo mode\n")


def settings(s, units=(), auto=False, size=None):
    """Writes the program's settings store ("Tarq", "Kaltrion-gui") in the session's home."""
    s.write_settings(units, auto=auto, general=["windowSize=@Size(%d %d)" % size] if size else ())


def stored(s):
    with open(os.path.join(s.home, "config", "Tarq", "Kaltrion-gui.conf")) as f:
        return f.read()


def colours_at_top(s, win, height=80, width=None):
    """The set of RGB colours in the window's top rows (menu and tool bar), or in their
    first width columns."""
    _, _, data = s.pixels(win, width, height)
    return {(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4)}


def wait_manual_painted(s, win, timeout=30):
    """Waits until the help window shows the manual's page (white with dark text at
    its top) and no longer the picture of the window behind it, which is what a
    window that is mapped but not painted yet holds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        _, _, data = s.pixels(win, height=80)
        pixels = [data[i:i + 3] for i in range(0, len(data), 4)]
        white = sum(1 for p in pixels if p == b"\xff\xff\xff")
        dark = sum(1 for p in pixels if max(p) < 64)
        if white > len(pixels) // 2 and dark > 0:
            return True
        time.sleep(0.1)
    return False


def wait_colour(s, win, colour, timeout=60, width=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if colour in colours_at_top(s, win, width=width):
            return True
        time.sleep(0.1)
    return False


def wait_connected(s, win):
    """Waits until the Connect icon shows connected units."""
    return wait_colour(s, win, CONNECTED, width=CONNECT_ICON_WIDTH)


def count_windows(s, title):
    return sum(1 for _, t in s.windows() if t == title)


class GuiTest(unittest.TestCase):
    def gui(self, s, args=()):
        proc = s.launch([s.binary("gui/kaltrion-gui")] + list(args))
        # A start is seconds on a busy 2-core machine: the deadline is generous.
        return proc, s.wait_window("Kaltrion", proc=proc, timeout=120)

    def shot(self, s, win, name):
        # A window is mapped before it is painted: give it a moment.
        deadline = time.monotonic() + 10
        shot = s.screenshot(win, name)
        while shot.blank() and time.monotonic() < deadline:
            time.sleep(0.1)
            shot = s.screenshot(win, name)
        self.assertFalse(shot.blank(), "blank screenshot " + shot.path)
        return shot

    def test_usage_without_display(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        for option in ("-h", "-?", "--h"):
            r = subprocess.run([os.path.join(os.environ["KALTRION_BINARY_DIR"], "gui/kaltrion-gui"), option],
                               env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 1, option)
            self.assertEqual(r.stderr, "Usage: kaltrionGui [options] ...\n" + USAGE, option)
            self.assertEqual(r.stdout, "")

    def test_help_option_goes_on(self):
        with Session(sim=False) as s:
            settings(s)
            proc, win = self.gui(s, ["-help", "-demo"])
            self.shot(s, win, "help_option_demo")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            with open(os.path.join(s.artifacts, "kaltrion-gui.log")) as f:
                self.assertIn("Usage: kaltrionGui [options] ...\n" + USAGE, f.read())

    def test_manual_and_run_without_units(self):
        with Session(sim=False) as s:
            settings(s)
            proc, win = self.gui(s, ["-d", "/dev/ttyNothing"])
            self.shot(s, win, "start")
            self.assertIn(RED, colours_at_top(s, win))
            # No unit: the Connect icon's end of the tool bar has none of the connected green.
            self.assertNotIn(CONNECTED, colours_at_top(s, win, width=CONNECT_ICON_WIDTH))
            s.key(win, "ctrl+m")
            help_win = s.wait_window("Kaltrion-gui - Help")
            self.assertTrue(wait_manual_painted(s, help_win), "the help window never showed the manual")
            self.shot(s, help_win, "manual")
            self.assertEqual(help_win.get_geometry().width, 800)

            s.key(win, "ctrl+r")
            box = s.wait_window("Kaltrion-gui - Error")
            self.shot(s, box, "run_not_connected")
            s.key(box, "Return")
            s.wait_no_window("Kaltrion-gui - Error")

            # The open manual does not keep the program alive.
            s.close_window(win)
            self.assertEqual(s.wait_exit(proc), 0)

    def test_manual_beside_the_installed_program(self):
        with Session(sim=False) as s:
            prefix = os.path.join(s.home, "prefix")
            subprocess.run(["cmake", "--install", os.environ["KALTRION_BINARY_DIR"], "--prefix", prefix],
                           check=True, capture_output=True, timeout=120)
            bindir = os.path.join(prefix, "bin")
            before = {f: os.stat(os.path.join(bindir, f)).st_mtime_ns for f in os.listdir(bindir)}
            self.assertIn("kaltrion.qhc", before)
            self.assertIn("kaltrion.qch", before)
            settings(s)
            proc = s.launch([os.path.join(bindir, "kaltrion-gui")])
            win = s.wait_window("Kaltrion", proc=proc)
            s.key(win, "ctrl+m")
            help_win = s.wait_window("Kaltrion-gui - Help")
            self.assertTrue(wait_manual_painted(s, help_win), "the help window never showed the manual")
            shot = self.shot(s, help_win, "manual_installed")
            # An empty page has a colour or two; the manual's text has many.
            self.assertGreater(shot.colours, 20)
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            after = {f: os.stat(os.path.join(bindir, f)).st_mtime_ns for f in os.listdir(bindir)}
            self.assertEqual(before, after)

    def test_window_size_stored_and_restored(self):
        with Session(sim=False) as s:
            settings(s, size=(900, 650))
            proc, win = self.gui(s)
            g = win.get_geometry()
            self.assertEqual((g.width, g.height), (900, 650))
            win.configure(width=720, height=540)
            s.display.sync()
            deadline = time.monotonic() + 10
            while (win.get_geometry().width, win.get_geometry().height) != (720, 540) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            s.close_window(win)
            self.assertEqual(s.wait_exit(proc), 0)
            self.assertIn("windowSize=@Size(720 540)", stored(s))

            proc, win = self.gui(s)
            g = win.get_geometry()
            self.assertEqual((g.width, g.height), (720, 540))
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

            # A size far beyond the screen (a damaged settings file): the window
            # fits the screen, its memory stays small, and Ctrl+Q still works.
            settings(s, size=(100000, 100000))
            proc, win = self.gui(s)
            screen = s.display.screen()
            g = win.get_geometry()
            self.assertLessEqual(g.width, screen.width_in_pixels)
            self.assertLessEqual(g.height, screen.height_in_pixels)
            self.assertGreater(g.width * g.height, 0)
            self.shot(s, win, "oversized_window_size")
            time.sleep(1)
            with open("/proc/%d/status" % proc.pid) as f:
                rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0]
            self.assertLess(rss, 300 * 1024, "kB resident")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def test_stored_unit_connects_and_runs(self):
        with Session() as s:
            settings(s, [s.device_url], auto=True)
            proc, win = self.gui(s)
            self.assertTrue(wait_connected(s, win), "the Connect icon did not show a connection")
            self.shot(s, win, "connected")
            self.assertIn(RED, colours_at_top(s, win))
            s.key(win, "ctrl+r")
            self.assertTrue(wait_colour(s, win, GREEN), "the light did not turn green")
            self.shot(s, win, "running")
            s.key(win, "ctrl+s")
            self.assertTrue(wait_colour(s, win, RED), "the light did not turn red")
            self.assertNotIn(GREEN, colours_at_top(s, win))
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def test_trigger_wait_lights_yellow(self):
        with Session(sim_args=["--trigger-wait-ms", "60000"]) as s:
            settings(s, [s.device_url], auto=True)
            proc, win = self.gui(s)
            s.key(win, "ctrl+r")
            self.assertTrue(wait_colour(s, win, YELLOW), "the light did not turn yellow")
            self.shot(s, win, "awaiting_trigger")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def test_lost_link_gives_one_box(self):
        with Session(sim_args=["--disconnect-after", "30"]) as s:
            settings(s, [s.device_url], auto=True)
            proc, win = self.gui(s)
            s.key(win, "ctrl+r")
            box = s.wait_window("Kaltrion-gui - Error", timeout=60)
            time.sleep(2)
            self.assertEqual(count_windows(s, "Kaltrion-gui - Error"), 1)
            self.shot(s, box, "lost_link")
            s.key(box, "Return")
            s.wait_no_window("Kaltrion-gui - Error")
            self.assertTrue(wait_colour(s, win, RED), "the light did not turn red")
            time.sleep(2)
            self.assertEqual(count_windows(s, "Kaltrion-gui - Error"), 0)
            self.shot(s, win, "after_lost_link")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def test_older_unit(self):
        with Session(sim_args=["--api-version", "1"]) as s:
            settings(s, [s.device_url], auto=True)
            proc = s.launch([s.binary("gui/kaltrion-gui")])
            box = s.wait_window("Kaltrion-gui - Warning", proc=proc)
            self.shot(s, box, "api1_warning")
            s.key(box, "Return")
            win = s.wait_window("Kaltrion", proc=proc)
            time.sleep(0.5)
            self.shot(s, win, "api1_firmware_update")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            with open(os.path.join(s.artifacts, "kaltrion-gui.log")) as f:
                self.assertIn("Gui::firmwareUpdate", f.read())

    def test_newer_unit(self):
        with Session(sim_args=["--api-version", "3"]) as s:
            settings(s, [s.device_url], auto=True)
            proc = s.launch([s.binary("gui/kaltrion-gui")])
            box = s.wait_window("Kaltrion-gui - Error", proc=proc)
            self.shot(s, box, "api3_error")
            s.key(box, "Return")
            win = s.wait_window("Kaltrion", proc=proc)
            s.wait_no_window("Kaltrion-gui - Error")
            # Not connected: a capture is refused.
            s.key(win, "ctrl+r")
            box = s.wait_window("Kaltrion-gui - Error")
            s.key(box, "Return")
            s.wait_no_window("Kaltrion-gui - Error")
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def file_menu(self, s, win, entry, entries=4):
        """Opens the File menu with the mouse (it has no mnemonic) and clicks entry n (0: Login)
        once its pop-up is on the screen, whenever that is."""
        s.focus(win)
        root = s.display.screen().root

        def mapped():
            found = {}
            for w in root.query_tree().children:
                try:
                    if w.get_attributes().map_state == X.IsViewable:
                        found[w.id] = w
                except Exception:
                    pass
            return found

        before = mapped()
        origin = win.translate_coords(root, 0, 0)
        xtest.fake_input(s.display, X.MotionNotify, x=-origin.x + 15, y=-origin.y + 10)
        xtest.fake_input(s.display, X.ButtonPress, 1)
        xtest.fake_input(s.display, X.ButtonRelease, 1)
        s.display.sync()
        popup = None
        deadline = time.monotonic() + 30
        while popup is None and time.monotonic() < deadline:
            fresh = [w for i, w in mapped().items() if i not in before]
            popup = fresh[0] if fresh else None
            if popup is None:
                time.sleep(0.05)
        self.assertIsNotNone(popup, "the File menu did not open")
        g = popup.get_geometry()
        # The entries share the pop-up's height; the middle of entry n is safe from its margins.
        x = g.x + g.width // 2
        y = g.y + g.height * (2 * entry + 1) // (2 * entries)
        xtest.fake_input(s.display, X.MotionNotify, x=x, y=y)
        xtest.fake_input(s.display, X.ButtonPress, 1)
        xtest.fake_input(s.display, X.ButtonRelease, 1)
        s.display.sync()

    def dialog(self, s, win):
        """The dialog the main window opened (a top-level window other than the known ones)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for w, t in s.windows():
                if w != win and t not in ("Kaltrion-gui - Help",) and w.get_geometry().width == 400:
                    return w
            time.sleep(0.05)
        self.fail("no dialog; windows %r" % [t for _, t in s.windows()])

    def login(self, s, win, user, password):
        self.file_menu(s, win, 0)
        dialog = self.dialog(s, win)
        s.type_text(dialog, user)
        s.key(dialog, "Tab")
        s.type_text(dialog, password)
        return dialog

    def wait_only_main(self, s):
        deadline = time.monotonic() + 30
        while len(s.windows()) > 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([t for _, t in s.windows()], ["Kaltrion"])

    def no_box_after(self, s, win):
        """Asserts that what the window did last showed no error box: the manual's shortcut,
        pressed now, is handled once that is done, and only when no modal box blocks the window;
        then the help window is closed again."""
        s.key(win, "ctrl+m")
        deadline = time.monotonic() + 30
        titles = []
        while time.monotonic() < deadline:
            titles = [t for _, t in s.windows()]
            if "Kaltrion-gui - Help" in titles or "Kaltrion-gui - Error" in titles:
                break
            time.sleep(0.05)
        self.assertEqual(sorted(titles), ["Kaltrion", "Kaltrion-gui - Help"])
        s.close_window(s.wait_window("Kaltrion-gui - Help"))
        s.wait_no_window("Kaltrion-gui - Help")

    def test_login_right_and_wrong(self):
        with Session(sim_args=["--user", "admin", "--password", "pa55"]) as s:
            settings(s, [s.device_url], auto=True)
            proc, win = self.gui(s)
            self.assertTrue(wait_connected(s, win), "the Connect icon did not show a connection")
            dialog = self.login(s, win, "admin", "wrong")
            self.shot(s, dialog, "login_dialog")
            s.key(dialog, "Return")
            box = s.wait_window("Kaltrion-gui - Error")
            self.shot(s, box, "login_refused")
            s.key(box, "Return")
            s.wait_no_window("Kaltrion-gui - Error")
            self.assertEqual(len(s.windows()), 1)

            dialog = self.login(s, win, "admin", "pa55")
            s.key(dialog, "Return")
            self.wait_only_main(s)
            self.no_box_after(s, win)

            # Logged in: the password can be changed (File, second entry).
            self.file_menu(s, win, 1)
            dialog = self.dialog(s, win)
            s.type_text(dialog, "new55")
            s.key(dialog, "Tab")
            s.type_text(dialog, "new55")
            self.shot(s, dialog, "password_dialog")
            s.key(dialog, "Return")
            self.wait_only_main(s)
            self.no_box_after(s, win)

            # The unit took the new password: a login with it is accepted.
            dialog = self.login(s, win, "admin", "new55")
            s.key(dialog, "Return")
            self.wait_only_main(s)
            self.no_box_after(s, win)
            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)
            with open(os.path.join(s.artifacts, "kaltrion-gui.log")) as f:
                log = f.read()
            for secret in ("pa55", "new55", "wrong"):
                self.assertNotIn(secret, log)

    def test_quit_twenty_times_while_streaming(self):
        with Session() as s:
            settings(s, [s.device_url], auto=True)
            for i in range(20):
                proc, win = self.gui(s)
                s.key(win, "ctrl+r")
                self.assertTrue(wait_colour(s, win, GREEN), "round %d: the light did not turn green" % i)
                time.sleep(0.3)
                if i == 19:
                    self.shot(s, win, "streaming_before_quit")
                s.key(win, "ctrl+q")
                self.assertEqual(s.wait_exit(proc), 0, "round %d" % i)
                s.procs.remove(proc)
                s.wait_no_window("Kaltrion")

    def test_quit_with_a_silent_unit(self):
        # The unit stops answering (its connection stays up): the window gives it up after
        # its polls fail, and Quit in the middle of a poll ends the program at once.
        with Session() as s:
            settings(s, [s.device_url], auto=True)
            proc, win = self.gui(s)
            self.assertTrue(wait_connected(s, win), "the Connect icon did not show a connection")
            s.sim.send_signal(signal.SIGSTOP)
            try:
                time.sleep(1.5)
                start = time.monotonic()
                s.key(win, "ctrl+q")
                self.assertEqual(s.wait_exit(proc), 0)
                self.assertLess(time.monotonic() - start, 3.0)
            finally:
                s.sim.send_signal(signal.SIGCONT)


if __name__ == "__main__":
    unittest.main()
