"""The Data Log page and the firmware upload of kaltrion-gui end to end under Xvfb, in one
session with one program start (-dev, for the per-platform buttons), against kaltrion-sim
(--log-calls) whose --files sandbox holds log files written by tests/gui/make_logs.py.
Driven by keys alone (the keyboard orders are fixed by tst_datalog's and tst_firmware's
keyboardOrder).

Data Log: a logging combo sends the configuration, "Refresh" lists the files, "Download"
reads one in 512-byte reads to its end and converts it (read back by
tests/kaltrion-lib/read_csv.py), "Delete File", "Delete All Data" and "Format" each
answered No (no call) and Yes (the call, the sandbox changed).

Firmware (images written by tests/gui/make_images.py, chosen in the "Firmware browser"):
an image whose sections all match the unit sends nothing; a newer CPU (1300 bytes: the two
headers, then 512, 512 and 276) and FPGA leave unit files in the sandbox equal byte for
byte to the script's; an image without a Wi-Fi section and one with a corrupt second
header send nothing and show the error box; another hardware type shows "Invalid file".

Screenshots in <build>/test-artifacts/e2e_datalog/: look at them."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from kaltrion_e2e import Session, wait_for

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON = "/usr/bin/python3"
QUIET = ("getStatus", "getInformation", "filesysInfo", "fileList")


def settings(s, units):
    s.write_settings(units, general=["windowSize=@Size(1200 820)"])


class Keys:
    """Presses keys in the program's window, the focus kept between the steps."""

    def __init__(self, s, win):
        self.s = s
        self.win = win

    def __call__(self, *combos, win=None, pause=0.02):
        self.s.keys(win or self.win, *combos, pause=pause)

    def type(self, text, win):
        """Types plain text as the runner's type_text does, with one focus of the window."""
        self(*self.s.text_keys(text), win=win, pause=0.005)


class DatalogTest(unittest.TestCase):
    def shot(self, s, win, name):
        time.sleep(0.3)
        shot = s.screenshot(win, name)
        self.assertFalse(shot.blank(), "blank screenshot " + shot.path)
        return shot

    def calls_since(self, sim, mark):
        return [c for c in sim.calls()[mark:] if c.name not in QUIET]

    def answer(self, s, keys, answer, shot=None):
        box = s.wait_window("Question")
        if shot:
            self.shot(s, box, shot)
        keys(answer, win=box)
        s.wait_no_window("Question")

    def quiet(self, sim, mark):
        """The calls after the mark other than the window's own polls, once the window's
        next status poll has come: a slot's calls are made before its event loop goes on."""
        sim.wait_calls("getStatus", since=len(sim.calls("getStatus")))
        return self.calls_since(sim, mark)

    def test_data_log_and_firmware(self):
        files = tempfile.mkdtemp(prefix="kaltrion-e2e-files-")
        logs = tempfile.mkdtemp(prefix="kaltrion-e2e-logs-")
        images = tempfile.mkdtemp(prefix="kaltrion-e2e-images-")
        try:
            self.run_session(files, logs, images)
        finally:
            for d in (files, logs, images):
                shutil.rmtree(d, ignore_errors=True)

    def run_session(self, files, logs, images):
        subprocess.check_call([PYTHON, os.path.join(SOURCE, "tests/gui/make_logs.py"), logs])
        subprocess.check_call([PYTHON, os.path.join(SOURCE, "tests/gui/make_images.py"), images])
        data = os.path.join(files, "internal", "data")
        os.makedirs(data)
        os.makedirs(os.path.join(files, "sdcard", "data"))
        for name, log in (("a_stream.kaltr", "stream"), ("b_block512.kaltr", "block512"), ("c_float.kaltr", "float")):
            shutil.copy(os.path.join(logs, log + ".log"), os.path.join(data, name))

        with Session(sim_args=["--files", files], log_calls=True) as s:
            sim = s.units[0]
            settings(s, [s.device_url])
            proc = s.launch([s.binary("gui/kaltrion-gui"), "-dev", "x"])
            win = s.wait_window("Kaltrion", proc=proc, timeout=120)
            sim.wait_calls("getAwgConfig", timeout=60)
            keys = Keys(s, win)

            # The Data Log tab; "Enable Logging" one entry down sends the configuration.
            keys(*["Right"] * 6)
            mark = len(sim.calls("setConfig"))
            keys("Tab", "Down")
            config = sim.wait_calls("setConfig", since=mark)[0]
            self.assertEqual(config.result, 0)
            self.assertEqual((config.args["config"]["logData"], config.args["config"]["logDataDevice"]), (1, 0))

            # "Refresh": the three files, the listing ended by the unit.
            mark = len(sim.calls())
            lists = len(sim.calls("fileList"))
            keys(*["Tab"] * 6, "space")
            sim.wait_calls("fileList", count=4, since=lists)
            listing = [c for c in sim.calls()[mark:] if c.name == "fileList"]
            self.assertEqual([c.args["pos"] for c in listing], [0, 1, 2, 3])
            self.assertEqual([c.result for c in listing], [0, 0, 0, 20])
            self.shot(s, win, "listing")

            # "Download" of the second row (the table's focus starts at the first, Down
            # selects the next), a Block512 log, into a csv file: 512-byte reads to the end.
            output = os.path.join(s.artifacts, "b_block512.csv")
            if os.path.exists(output):
                os.remove(output)
            mark = len(sim.calls())
            closes = len(sim.calls("fileClose"))
            keys("shift+Tab", "Down", "Tab", "Tab", "space")
            dialog = s.wait_window("Save As")
            self.shot(s, dialog, "save_dialog")
            keys("ctrl+a", win=dialog)
            keys.type(output, dialog)
            keys("Return", win=dialog)
            s.wait_no_window("Save As")
            sim.wait_calls("fileClose", since=closes)
            reads = [c for c in sim.calls()[mark:] if c.name == "fileRead"]
            size = os.path.getsize(os.path.join(data, "b_block512.kaltr"))
            n = (size + 511) // 512
            self.assertEqual([c.args["pos"] for c in reads], [min(k * 512, size) for k in range(n + 1)])
            self.assertEqual({c.args["len"] for c in reads}, {512})
            self.assertEqual([c.result for c in reads], [0] * n + [14])
            deadline = time.monotonic() + 20
            while not os.path.exists(output) and time.monotonic() < deadline:
                time.sleep(0.1)
            out = subprocess.run([PYTHON, os.path.join(SOURCE, "tests/kaltrion-lib/read_csv.py"), output, "0"],
                                 capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout)
            with open(os.path.join(logs, "block512.rows")) as f:
                self.assertEqual(out.stdout.split("\n", 1)[1].split(), f.read().split())

            # "Delete File": No sends nothing; Yes deletes the file on the unit.
            mark = len(sim.calls())
            keys("Tab", "space")
            self.answer(s, keys, "n", "question_delete")
            self.assertEqual(self.quiet(sim, mark), [])
            keys("space")
            self.answer(s, keys, "y")
            sim.wait_calls("fileDelete", since=0)
            self.assertEqual([(c.name, c.args) for c in self.calls_since(sim, mark)],
                             [("fileDelete", {"name": "/internal/data/b_block512.kaltr"})])
            self.assertFalse(os.path.exists(os.path.join(data, "b_block512.kaltr")))

            # "Delete All Data", "Format": No, then Yes.
            for kind, shot in ((1, "question_delete_all"), (2, "question_format")):
                mark = len(sim.calls())
                deletes = len(sim.calls("filesysDelete"))
                keys("Tab", "space")
                self.answer(s, keys, "n", shot)
                self.assertEqual(self.quiet(sim, mark), [])
                keys("space")
                self.answer(s, keys, "y")
                done = sim.wait_calls("filesysDelete", since=deletes)
                self.assertEqual([(c.args["path"], c.args["deleteType"], c.result) for c in done], [("/internal", kind, 0)])
            self.assertEqual(os.listdir(data), [])
            self.shot(s, win, "after_format")

            # Back to the tab bar, to the Config page's firmware sub-page, its "Firmware file".
            keys(*["shift+Tab"] * 11)
            keys(*["Left"] * 4, "Tab", "Home", *["Down"] * 8)
            keys("Tab", "Tab")
            self.firmware(s, keys, win, sim, files, images)

            keys("ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

    def choose(self, s, keys, images, name, shot=None):
        """"Firmware file" (which has the focus): the image in the dialog."""
        path = os.path.join(images, name + ".kimg")
        keys("space")
        dialog = s.wait_window("Firmware browser")
        if shot:
            self.shot(s, dialog, shot)
        keys("ctrl+a", win=dialog)
        keys.type(path, dialog)
        keys("Return", win=dialog)
        s.wait_no_window("Firmware browser")
        time.sleep(0.3)

    def upload(self, s, keys, sim, steps, error=None):
        """The upload button steps Tabs after "Firmware file"; back there after it. The
        file calls it made."""
        mark = len(sim.calls())
        keys(*["Tab"] * steps, "space")
        if error:
            box = s.wait_window("Kaltrion-gui - Error")
            self.shot(s, box, error)
            keys("Return", win=box)
            s.wait_no_window("Kaltrion-gui - Error")

        # The upload stops the unit first (setMode), and the versions are read again once it is
        # over (a poll of the versions may come between the mark and the key press).
        def over():
            names = [c.name for c in sim.calls()[mark:]]
            return "setMode" in names and "getInformation" in names[names.index("setMode"):]
        self.assertTrue(wait_for(over, timeout=20), "the upload did not end")
        keys(*["shift+Tab"] * steps)
        return [c for c in sim.calls()[mark:] if c.name.startswith("file")]

    def firmware(self, s, keys, win, sim, files, images):
        # The images as the unit's are named, for the dialog's filter.
        for f in os.listdir(images):
            if f.endswith(".kimg"):
                os.rename(os.path.join(images, f), os.path.join(images, "kaltrion-407k-" + f))
        named = lambda n: "kaltrion-407k-" + n

        # Every section as the unit has it: nothing is sent.
        self.choose(s, keys, images, named("equal"), "firmware_browser")
        self.assertEqual(self.upload(s, keys, sim, 2), [])
        self.shot(s, win, "firmware_all_equal")

        # A newer CPU (1300 bytes) and FPGA; the Wi-Fi section matches.
        self.choose(s, keys, images, named("update"))
        calls = self.upload(s, keys, sim, 2)
        self.shot(s, win, "firmware_after_upload")
        opened = [c.args["name"] for c in calls if c.name == "fileOpen"]
        self.assertEqual(opened, ["FirmwareCpu", "FirmwareFpga"])
        cpu = calls[:[c.name for c in calls].index("fileClose") + 1]
        self.assertEqual([(c.name, c.args.get("data", {}).get("length"), c.args.get("pos")) for c in cpu],
                         [("fileOpen", None, None)] + [("fileWrite", n, 0) for n in (64, 64, 512, 512, 276)] +
                         [("fileClose", None, None)])
        for f in ("FirmwareCpu", "FirmwareFpga"):
            with open(os.path.join(files, f), "rb") as a, open(os.path.join(images, "update." + f), "rb") as b:
                self.assertEqual(a.read(), b.read(), f)
        self.assertFalse(os.path.exists(os.path.join(files, "FirmwareWifi")))

        # "Upload Wifi firmware" of an image without one; an image with a corrupt second
        # header: the error box, nothing sent.
        self.choose(s, keys, images, named("no_wifi"))
        self.assertEqual(self.upload(s, keys, sim, 4, "firmware_no_wifi"), [])
        self.choose(s, keys, images, named("corrupt_second"))
        self.assertEqual(self.upload(s, keys, sim, 2, "firmware_corrupt"), [])

        # Another hardware type: "Invalid file", the upload buttons off.
        self.choose(s, keys, images, named("other_hardware"))
        self.shot(s, win, "firmware_invalid_file")


if __name__ == "__main__":
    unittest.main()
