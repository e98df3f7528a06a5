"""End-to-end runner for the GUI programs under a private X server.

A Session starts, each on its own:
  - Xvfb on a display number that the server itself finds free (-displayfd), so
    any number of sessions (parallel ctest jobs, other users) can run at once;
  - a private HOME and XDG folders for the programs (settings never leak);
  - optionally kaltrion-sim on a loopback address of its own (127.x.y.z, port
    40358 free there), reachable as session.device_url; or several of them
    (units=...), each on its own address with its own serial number, options
    and log, as session.units (a list of Sim);
then launches programs on that display, finds their top-level windows by title,
types keys through the X test extension (XTEST), closes windows the way a
window manager does (a WM_DELETE_WINDOW client message), and saves window
pictures as PNG files in the artefact folder <build>/test-artifacts/<test>/.

Everything goes through python3-xlib (Debian) and the standard library; the
PNG writer is the few lines below. A missing Xvfb or X library raises an
error: a test that needs the X server fails without it, it is never skipped.

    with Session("e2e_example") as s:
        proc = s.launch([s.binary("gui/kaltrion-gui")])
        win = s.wait_window("Kaltrion")
        s.screenshot(win, "start")
        s.key(win, "ctrl+q")
        assert s.wait_exit(proc) == 0

Several simulated units, each with its own options, and their call logs:

    with Session(units=[[], ["--channels", "9"]], log_calls=True) as s:
        urls = s.device_urls                 # one vrexn:// URL per unit
        ...
        saves = s.units[1].calls("setChannelConfig")
        assert saves[0].args["channelConfig"]["id"] == "AI0"
"""

import json
import os
import random
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import zlib

from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

SIM_PORT = 40358


class RunnerError(RuntimeError):
    """The runner could not do what was asked (no X server, no window, ...)."""


def wait_for(probe, timeout=30, step=0.05):
    """Calls probe() until it returns something true or timeout seconds have passed;
    returns its last result. A probe that raises AssertionError or StopIteration (what
    it looks for is not on the screen yet) is called again, until the deadline, when
    the error goes to the caller."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except (AssertionError, StopIteration):
            if time.monotonic() > deadline:
                raise
            value = None
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def binary_dir():
    d = os.environ.get("KALTRION_BINARY_DIR")
    if not d:
        raise RunnerError("KALTRION_BINARY_DIR is not set (ctest sets it)")
    return d


def write_png(path, width, height, rgb_rows):
    """Writes 8-bit RGB rows (bytes of width*3 each) as a PNG file."""
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\x00" + row for row in rgb_rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def _connect_abstract(name):
    """Connects to the X server through its abstract socket, as Qt's xcb does.

    python-xlib prefers the path /tmp/.X11-unix/X<n> when it exists; but /tmp is
    shared by every network namespace and the abstract sockets are not, so under
    tests that run in private namespaces that path may belong to another
    namespace's X server of the same number, which then closes the connection
    when it ends."""
    real = os.path.exists
    os.path.exists = lambda p: False if str(p).startswith("/tmp/.X11-unix/") else real(p)
    try:
        return xdisplay.Display(name)
    finally:
        os.path.exists = real


class Shot:
    """A saved window picture: its file and how many distinct colours it has."""
    def __init__(self, path, width, height, colours):
        self.path = path
        self.width = width
        self.height = height
        self.colours = colours

    def blank(self):
        return self.colours < 2


class Call:
    """One call a simulated unit served, from its line "call <time> <name> <result> <arguments>":
    time is when it was served, on the clock of time.monotonic(); result the reply's
    error number (0: success) or None for a one-way call; args the inputs by name
    (records as dicts, passwords masked), None when the request was refused before
    its handler ran."""
    def __init__(self, time, name, result, args):
        self.time = time
        self.name = name
        self.result = result
        self.args = args

    def __repr__(self):
        return "Call(%.6f, %r, %r, %r)" % (self.time, self.name, self.result, self.args)


class Sim:
    """One kaltrion-sim of a session: its address, serial number, options and log
    (standard output: the "tcp" line, and with --log-calls and --log-messages one
    line per call served and per text message received)."""
    def __init__(self, proc, address, serial, args, log_path):
        self.proc = proc
        self.address = address
        self.serial = serial
        self.args = args
        self.log_path = log_path

    @property
    def device_url(self):
        return "vrexn://%s" % self.address

    def lines(self):
        """The whole lines of the log so far (a line still being written is left out)."""
        with open(self.log_path, "rb") as f:
            data = f.read()
        return data.split(b"\n")[:-1]

    def calls(self, name=None):
        """The calls served so far (all, or those of one name), as Call objects."""
        found = []
        for line in self.lines():
            if not line.startswith(b"call "):
                continue
            _, at, call, result, args = line.decode("latin-1").split(" ", 4)
            if name is None or call == name:
                found.append(Call(float(at), call, None if result == "-" else int(result), json.loads(args)))
        return found

    def messages(self):
        """The text messages received so far, as "<source> <text>" with \\xHH escapes."""
        return [l[8:].decode("latin-1") for l in self.lines() if l.startswith(b"message ")]

    def wait_calls(self, name=None, count=1, timeout=20, since=0):
        """The calls of that name once at least count of them follow the first since
        (a mark: len(calls(name)) taken before); a RunnerError after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.calls(name)
            if len(found) >= since + count:
                return found[since:]
            if time.monotonic() > deadline:
                raise RunnerError("%s: %d call(s) %s within %d s, wanted %d" %
                                  (self.address, len(found) - since, name or "", timeout, count))
            time.sleep(0.05)


class Session:
    def __init__(self, name=None, sim=True, sim_args=(), screen="1280x1024x24", units=None, log_calls=False):
        """sim: start one simulated unit (sim_args: its options). units: start several
        instead, a count or one list of options per unit (each after sim_args); every
        unit gets its own address and serial number (an option --serial overrides it).
        log_calls: every unit logs its calls (--log-calls)."""
        self.name = name or os.environ.get("KALTRION_TEST_NAME", "e2e")
        self.bin = binary_dir()
        self.artifacts = os.path.join(self.bin, "test-artifacts", self.name)
        self.want_sim = sim
        self.sim_args = list(sim_args)
        if units is None:
            self.unit_args = [[]] if sim else []
        elif isinstance(units, int):
            self.unit_args = [[] for _ in range(units)]
        else:
            self.unit_args = [list(a) for a in units]
        if log_calls:
            self.sim_args.append("--log-calls")
        self.screen = screen
        self.xvfb = None
        self.units = []
        self.sim = None
        self.sim_address = None
        self.procs = []
        self.display = None
        self.display_name = None
        self.home = None
        self.timings = {}

    # -- start and stop ----------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        os.makedirs(self.artifacts, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix="kaltrion-e2e-")
        for d in ("home", "config", "data", "cache", "runtime"):
            os.mkdir(os.path.join(self.home, d), 0o700)
        try:
            self._start_xvfb()
            for i, args in enumerate(self.unit_args):
                self._start_sim(i, args)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for p in self.procs:
            self._end(p)
        self.procs = []
        if self.display:
            try:
                self.display.close()
            except Exception:
                pass
            self.display = None
        for u in self.units:
            self._end(u.proc)
        self.units = []
        self.sim = None
        if self.xvfb:
            self._end(self.xvfb)
            self.xvfb = None
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    @staticmethod
    def _end(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def _start_xvfb(self):
        exe = os.environ.get("KALTRION_XVFB", "Xvfb")
        if not shutil.which(exe):
            raise RunnerError("no X server: %s not found (Debian package xvfb)" % exe)
        r, w = os.pipe()
        log = open(os.path.join(self.artifacts, "xvfb.log"), "wb")
        try:
            self.xvfb = subprocess.Popen(
                [exe, "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,), stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        finally:
            os.close(w)
            log.close()
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(r, "rb", buffering=0) as f:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    raise RunnerError("the X server did not start (see %s/xvfb.log)" % self.artifacts)
                c = f.read(1)
                if not c:
                    raise RunnerError("the X server ended at start (see %s/xvfb.log)" % self.artifacts)
                number += c
        self.display_name = ":" + number.decode().strip()
        self.display = _connect_abstract(self.display_name)
        if not self.display.has_extension("XTEST"):
            raise RunnerError("the X server has no XTEST extension")

    def _start_sim(self, index, unit_args):
        """Unit index (0: the first, whose log is sim.log and serial E2E<pid>; then
        sim2.log, ... and U2-<pid>, ...) on an address that no other unit uses."""
        exe = self.binary("sim/kaltrion-sim")
        log_name = "sim.log" if index == 0 else "sim%d.log" % (index + 1)
        default_serial = "E2E%05d" % os.getpid() if index == 0 else "U%d-%07d" % (index + 1, os.getpid() % 10000000)
        args = self.sim_args + unit_args
        # A --serial among the options comes later on the command line and wins.
        serial = default_serial
        for i, a in enumerate(args[:-1]):
            if a == "--serial":
                serial = args[i + 1]
        taken = set(u.address for u in self.units)
        for attempt in range(20):
            address = "127.%d.%d.%d" % (random.randint(2, 250), random.randint(0, 255), random.randint(1, 254))
            if address in taken:
                continue
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                probe.bind((address, SIM_PORT))
            except OSError:
                continue
            finally:
                probe.close()
            log_path = os.path.join(self.artifacts, log_name)
            log = open(log_path, "wb")
            sim = subprocess.Popen([exe, "--address", address, "--no-pty", "--serial", default_serial] + args,
                                   stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            log.close()
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and sim.poll() is None:
                with open(log_path, "rb") as f:
                    if any(line.startswith(b"tcp ") for line in f):
                        self.units.append(Sim(sim, address, serial, args, log_path))
                        if index == 0:
                            self.sim = sim
                            self.sim_address = address
                        return
                time.sleep(0.05)
            self._end(sim)
        raise RunnerError("kaltrion-sim did not start (see %s/%s)" % (self.artifacts, log_name))

    # -- programs ----------------------------------------------------------
    def binary(self, relative):
        path = os.path.join(self.bin, relative)
        if not os.access(path, os.X_OK):
            raise RunnerError("program not built: %s" % path)
        return path

    @property
    def device_url(self):
        return "vrexn://%s" % self.sim_address if self.sim_address else None

    @property
    def device_urls(self):
        """The device URL of every simulated unit, in start order."""
        return [u.device_url for u in self.units]

    def env(self):
        e = dict(os.environ)
        e.update({
            "DISPLAY": self.display_name,
            "QT_QPA_PLATFORM": "xcb",
            "HOME": os.path.join(self.home, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
        })
        for k in ("WAYLAND_DISPLAY", "QT_FATAL_WARNINGS", "SESSION_MANAGER"):
            e.pop(k, None)
        return e

    def launch(self, argv, env=None, log_name=None):
        """Starts a program on the session's display; its output goes to <log_name>.log."""
        e = self.env()
        if env:
            e.update(env)
        log_name = log_name or os.path.basename(argv[0])
        log = open(os.path.join(self.artifacts, log_name + ".log"), "wb")
        p = subprocess.Popen(argv, env=e, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        p.started = time.monotonic()
        self.procs.append(p)
        return p

    def wait_exit(self, proc, timeout=30):
        """The program's exit code; a RunnerError when it still runs after timeout seconds."""
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise RunnerError("the program did not end within %d s" % timeout)

    # -- windows -----------------------------------------------------------
    def _title(self, w):
        try:
            name = w.get_full_text_property(self.display.intern_atom("_NET_WM_NAME"),
                                            self.display.intern_atom("UTF8_STRING"))
            if name:
                return name
            return w.get_wm_name()
        except xerror.XError:
            return None

    def windows(self):
        """(window, title) of every viewable top-level window."""
        found = []
        try:
            for w in self.display.screen().root.query_tree().children:
                try:
                    if w.get_attributes().map_state != X.IsViewable:
                        continue
                except xerror.XError:
                    continue
                title = self._title(w)
                if title is not None:
                    found.append((w, title))
        except xerror.XError:
            pass
        return found

    def wait_window(self, title, timeout=30, proc=None):
        """The viewable top-level window with exactly this title. Notes in
        timings[title] the seconds from the program's launch to its window."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w, t in self.windows():
                if t == title:
                    p = proc or (self.procs[-1] if self.procs else None)
                    if p is not None:
                        self.timings[title] = time.monotonic() - p.started
                    return w
            if proc is not None and proc.poll() is not None:
                raise RunnerError("the program ended (code %d) before window %r" % (proc.returncode, title))
            time.sleep(0.02)
        raise RunnerError("no window %r within %d s; windows: %r" %
                          (title, timeout, [t for _, t in self.windows()]))

    def wait_no_window(self, title, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(t != title for _, t in self.windows()):
                return
            time.sleep(0.02)
        raise RunnerError("window %r still shown after %d s" % (title, timeout))

    def focus(self, win):
        """Gives the window the input focus, as a window manager would on a click."""
        win.raise_window()
        win.set_input_focus(X.RevertToParent, X.CurrentTime)
        g = win.get_geometry()
        xtest.fake_input(self.display, X.MotionNotify, x=g.x + g.width // 2, y=g.y + g.height // 2)
        self.display.sync()
        deadline = time.monotonic() + 10
        while self.display.get_input_focus().focus != win and time.monotonic() < deadline:
            time.sleep(0.01)
        # Let the program see its FocusIn before keys arrive.
        time.sleep(0.1)

    def _keycode(self, name):
        sym = XK.string_to_keysym(name)
        if not sym and len(name) == 1:
            sym = ord(name)
        code = self.display.keysym_to_keycode(sym) if sym else 0
        if not code:
            raise RunnerError("no key for %r" % name)
        return code

    _MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}

    def _press(self, combo):
        parts = combo.split("+")
        mods = [self._keycode(self._MODIFIERS.get(p.lower(), p)) for p in parts[:-1]]
        code = self._keycode(parts[-1])
        for m in mods:
            xtest.fake_input(self.display, X.KeyPress, m)
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        for m in reversed(mods):
            xtest.fake_input(self.display, X.KeyRelease, m)
        self.display.sync()

    def key(self, win, combo):
        """Presses a key combination such as "ctrl+q", "Return" or "F1" in the window."""
        self.focus(win)
        self._press(combo)

    def keys(self, win, *combos, pause=0.02):
        """Presses key combinations in order with one focus of the window (so that
        the focus stays where the keys move it), pause seconds after each."""
        self.focus(win)
        for combo in combos:
            self._press(combo)
            time.sleep(pause)

    _TEXT_KEYS = {" ": "space", ".": "period", ",": "comma", "-": "minus", "/": "slash", ":": "colon",
                  "_": "underscore"}

    @classmethod
    def text_keys(cls, text):
        """The key combinations that type plain text (letters, digits, space and the
        usual punctuation)."""
        combos = []
        for c in text:
            name = cls._TEXT_KEYS.get(c, c)
            if c.isupper() or c in ":_":
                combos.append("shift+" + (name.lower() if c.isupper() else name))
            else:
                combos.append(name)
        return combos

    def type_text(self, win, text):
        """Types plain text (letters, digits, space and the usual punctuation)."""
        for combo in self.text_keys(text):
            self.key(win, combo)

    def click(self, win, x, y):
        """Gives the window the focus and clicks the left button at (x, y) of it."""
        self.focus(win)
        pos = win.translate_coords(self.display.screen().root, 0, 0)
        xtest.fake_input(self.display, X.MotionNotify, x=-pos.x + x, y=-pos.y + y)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()

    def write_settings(self, units=(), auto=True, general=(), more=()):
        """Writes the program's settings store ("Tarq", "Kaltrion-gui") in the session's
        home: the [General] lines (none: no such section), [units] with auto connect
        and each unit stored and enabled, then more lines. Returns its path."""
        d = os.path.join(self.home, "config", "Tarq")
        os.makedirs(d, exist_ok=True)
        lines = ["[General]"] + list(general) if general else []
        lines += ["[units]", "unitAutoConnect=%s" % ("true" if auto else "false")]
        for i, u in enumerate(units):
            lines += ["unit%d.device=%s" % (i, u), "unit%d.serialNumber=" % i, "unit%d.enabled=true" % i]
        lines += list(more)
        path = os.path.join(d, "Kaltrion-gui.conf")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def close_window(self, win):
        """Asks the window to close, as a window manager does (WM_DELETE_WINDOW)."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        supported = win.get_wm_protocols() or []
        if delete not in supported:
            raise RunnerError("the window does not take WM_DELETE_WINDOW")
        ev = xevent.ClientMessage(window=win, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=X.NoEventMask)
        self.display.sync()

    def pixels(self, win, width=None, height=None):
        """The window's picture as it is now: (width, height, BGRX bytes), of the
        whole window or of its top left width x height."""
        self.display.sync()
        g = win.get_geometry()
        w, h = min(width or g.width, g.width), min(height or g.height, g.height)
        img = win.get_image(0, 0, w, h, X.ZPixmap, 0xffffffff)
        data = img.data if isinstance(img.data, bytes) else bytes(img.data, "latin-1")
        if len(data) != w * h * 4:
            raise RunnerError("unexpected image format: %d bytes for %dx%d" % (len(data), w, h))
        return w, h, data

    def screenshot(self, win, name, timeout=15):
        """Saves the window's picture as <artefacts>/<name>.png and returns a Shot.
        A window is mapped before the program has painted it: the picture is
        taken once two grabs 50 ms apart agree and are not of one colour (or,
        after timeout seconds, as it is)."""
        deadline = time.monotonic() + timeout
        width, height, data = self.pixels(win)
        while time.monotonic() < deadline:
            time.sleep(0.05)
            w2, h2, data2 = self.pixels(win)
            stable = (w2, h2, data2) == (width, height, data)
            width, height, data = w2, h2, data2
            if stable and len(set(data[i:i + 3] for i in range(0, len(data), 4 * 97))) > 1:
                break
        stride = width * 4
        rows = []
        colours = set()
        for y in range(height):
            line = data[y * stride:(y + 1) * stride]
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
            if len(colours) < 64:
                colours.update(line[x:x + 3] for x in range(0, stride, 16))
        path = os.path.join(self.artifacts, name + ".png")
        write_png(path, width, height, rows)
        return Shot(path, width, height, len(colours))
