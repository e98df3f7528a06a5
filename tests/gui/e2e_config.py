"""The Config page of kaltrion-gui end to end under Xvfb, in one session with one program
start, against kaltrion-sim (--log-calls) seeded with values the page's widgets cannot show
(a rate not in the list, no measure mode, a count above the largest int, a level finer than
the level boxes, the Wi-Fi access-point mode, the security mode Config, the AWG's arbitrary
mode). Driven by keys alone (the sub-page list, Tab, space; the keyboard order is fixed by
tst_config's keyboardOrder): every sub-page's "Save" as the unit receives it (the seeded values
kept), the Wi-Fi password before the configuration and never on the program's output, "Set
Time" within a second of the host's clock, an address that does not read (kept, a diagnostic line), "Calibrate DC" answered No (nothing sent) and Yes
(idle, data off, the calibration step), "Factory Reset" (the reset, then the connection given
up), the data-file settings in the store. Screenshots of every sub-page, the tool bar with
them, and the question box in <build>/test-artifacts/e2e_config/: look at them."""

import configparser
import os
import struct
import time
import unittest

from kaltrion_e2e import Session

PASSWORD = "Wpa,Secret-42"

SEEDS = [
    "MeasurementConfig.measureMode=0", "MeasurementConfig.sampleRate=250",
    "MeasurementConfig.numSamples2=3000000000", "MeasurementConfig.triggerLevel=0.0001",
    "MeasurementConfig.description=seeded run",
    "Configuration.name=seeded", "Configuration.securityMode=Config", "Configuration.wifiMode=Ap",
    "Configuration.wifiAp0=seeded-ap", "Configuration.networkAddress=192.168.0.10",
    "Configuration.networkMask=255.255.255.0", "Configuration.mqttServer=mqtt.example",
    "Configuration.mqttPort=1883", "Configuration.alarms[2].levelHigh=-2.5",
    "Configuration.alarms[2].levelLow=0.0001",
    "AwgConfig.mode=Arbitrary", "AwgConfig.frequency=1234.5", "AwgConfig.amplitude=0.0000001",
]

# Tab steps from the sub-page list to a button of the shown sub-page.
MEASUREMENT, FILES, GENERAL, AWG, ALARMS, MQTT, NETWORK, WIFI, FIRMWARE = range(9)
SAVE = {MEASUREMENT: 18, FILES: 10, GENERAL: 8, AWG: 9, ALARMS: 42, MQTT: 5, NETWORK: 8, WIFI: 5}
WIFI_PASSWORD = 4
NETWORK_ADDRESS = 3
SET_TIME, CALIBRATE, FACTORY_RESET = 11, 12, 13


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def settings(s, units):
    return s.write_settings(units, general=["windowSize=@Size(1200 820)"])


class ConfigPage:
    """Drives the Config page through the X server, the focus kept on the
    sub-page list between the steps."""

    def __init__(self, s, win):
        self.s = s
        self.win = win

    def keys(self, *combos):
        """Presses the keys in order, with one focus of the window."""
        self.s.keys(self.win, *combos)

    def open(self):
        """From the start (the tab bar has the focus): the Config tab, then its list."""
        self.keys("Right", "Right", "Tab")
        time.sleep(0.3)

    def show(self, subpage):
        self.keys("Home", *["Down"] * subpage)
        time.sleep(0.3)

    def press(self, subpage, steps):
        """Shows the sub-page and presses its button steps Tabs from the list."""
        self.show(subpage)
        self.keys(*["Tab"] * steps, "space")

    def back(self, steps):
        self.keys(*["shift+Tab"] * steps)


class ConfigTest(unittest.TestCase):
    def shot(self, s, win, name):
        time.sleep(0.3)
        shot = s.screenshot(win, name)
        self.assertFalse(shot.blank(), "blank screenshot " + shot.path)
        return shot

    def sent(self, sim, name, mark):
        """The record argument of the first call of that name after the mark."""
        call = sim.wait_calls(name, since=mark)[0]
        self.assertEqual(call.result, 0, call)
        return call.args

    def test_config_page(self):
        args = []
        for seed in SEEDS:
            args += ["--set", seed]
        with Session(sim_args=args, log_calls=True) as s:
            sim = s.units[0]
            conf = settings(s, [s.device_url])
            proc = s.launch([s.binary("gui/kaltrion-gui")])
            win = s.wait_window("Kaltrion", proc=proc, timeout=120)
            # Connected: the controller has read the unit's records.
            sim.wait_calls("getAwgConfig", timeout=60)
            page = ConfigPage(s, win)
            page.open()
            for p in range(9):
                page.show(p)
                self.shot(s, win, "subpage_%d" % p)

            # Every "Save" sends the whole record: what the widgets cannot show stays.
            mark = len(sim.calls("setMeasurementConfig"))
            page.press(MEASUREMENT, SAVE[MEASUREMENT])
            a = self.sent(sim, "setMeasurementConfig", mark)
            self.assertTrue(a["save"])
            m = a["measurementConfig"]
            self.assertEqual((m["measureMode"], m["sampleRate"], m["numSamples2"], m["triggerLevel"], m["description"]),
                             (0, 250, 3000000000, 0.0001, "seeded run"))
            page.back(SAVE[MEASUREMENT])

            kept = {"name": "seeded", "securityMode": 1, "wifiMode": 2, "wifiAp0": "seeded-ap",
                    "networkAddress": 0xC0A8000A, "networkMask": 0xFFFFFF00, "mqttServer": "mqtt.example",
                    "mqttPort": 1883}
            for subpage in (GENERAL, ALARMS, MQTT, NETWORK):
                mark = len(sim.calls("setConfig"))
                if subpage == NETWORK:
                    # An address that does not read keeps the old one, with a diagnostic line.
                    page.show(NETWORK)
                    page.keys(*["Tab"] * NETWORK_ADDRESS)
                    s.type_text(win, "10.0.0.300")
                    page.keys(*["Tab"] * (SAVE[NETWORK] - NETWORK_ADDRESS), "space")
                else:
                    page.press(subpage, SAVE[subpage])
                c = self.sent(sim, "setConfig", mark)["config"]
                self.assertEqual({k: c[k] for k in kept}, kept, subpage)
                self.assertEqual((c["alarms"][2]["levelHigh"], c["alarms"][2]["levelLow"]), (-2.5, f32(0.0001)))
                page.back(SAVE[subpage])

            mark = len(sim.calls("setAwgConfig"))
            page.press(AWG, SAVE[AWG])
            a = self.sent(sim, "setAwgConfig", mark)
            self.assertTrue(a["save"])
            self.assertEqual((a["awgConfig"]["mode"], a["awgConfig"]["frequency"], a["awgConfig"]["amplitude"]),
                             (8, 1234.5, f32(1e-7)))
            page.back(SAVE[AWG])

            # The data-file sub-page's "Save" writes the store.
            page.press(FILES, SAVE[FILES])
            page.back(SAVE[FILES])

            # The Wi-Fi password: sent before the configuration, old one empty, masked in the log.
            mark = len(sim.calls())
            config_mark = len(sim.calls("setConfig"))
            page.show(WIFI)
            page.keys(*["Tab"] * WIFI_PASSWORD)
            s.type_text(win, PASSWORD)
            self.shot(s, win, "wifi_password_typed")
            page.keys(*["Tab"] * (SAVE[WIFI] - WIFI_PASSWORD), "space")
            sim.wait_calls("setConfig", since=config_mark)
            names = [c.name for c in sim.calls()[mark:] if c.name not in ("getStatus", "getInformation")]
            self.assertEqual(names, ["changePassword", "setConfig"])
            change = [c for c in sim.calls()[mark:] if c.name == "changePassword"][0]
            self.assertEqual(change.result, 0)
            self.assertEqual(change.args, {"userid": "wifiAp0", "oldPassword": "", "newPassword": "********"})
            self.shot(s, win, "wifi_saved")
            page.back(SAVE[WIFI])

            # "Set Time": the host's clock within a second.
            mark = len(sim.calls("sendTime"))
            page.press(GENERAL, SET_TIME)
            call = sim.wait_calls("sendTime", since=mark)[0]
            served = time.time() - (time.monotonic() - call.time)
            self.assertLess(abs(call.args["time"] / 1e6 - served), 1.0)

            # "Calibrate DC": No sends nothing, Yes stops the unit and sends the step.
            mark = len(sim.calls())
            page.keys("Tab", "space")
            box = s.wait_window("Question")
            self.shot(s, box, "question_calibrate")
            s.key(box, "n")
            s.wait_no_window("Question")
            time.sleep(1.5)
            quiet = [c.name for c in sim.calls()[mark:] if c.name not in ("getStatus", "getInformation")]
            self.assertEqual(quiet, [])
            page.keys("space")
            box = s.wait_window("Question")
            s.key(box, "y")
            sim.wait_calls("calibrate", since=0)
            calls = [c for c in sim.calls()[mark:] if c.name not in ("getStatus", "getInformation")]
            self.assertEqual([c.name for c in calls], ["setMode", "sendDataEnable", "calibrate"])
            self.assertEqual(calls[0].args, {"mode": 0})
            self.assertEqual(calls[1].args, {"sendSet": 0})
            info = calls[2].args["calibInfo"]
            self.assertEqual((info["stage"], info["calibrateFrequency"], info["calibrateTime"]), (3, 100, 1))

            # "Factory Reset", Yes: the reset, then no more calls (the connection is given up).
            page.keys("Tab", "space")
            box = s.wait_window("Question")
            self.shot(s, box, "question_factory_reset")
            s.key(box, "y")
            reset = sim.wait_calls("factoryReset")[0]
            self.assertEqual(reset.args, {"bootLoader": False, "resetConfig": True})
            time.sleep(2.5)
            self.assertEqual([c.name for c in sim.calls() if c.time > reset.time], [])
            self.shot(s, win, "after_factory_reset")

            s.key(win, "ctrl+q")
            self.assertEqual(s.wait_exit(proc), 0)

            # The password never reached the program's output.
            with open(os.path.join(s.artifacts, "kaltrion-gui.log"), "rb") as f:
                out = f.read()
            self.assertNotIn(PASSWORD.encode(), out)
            self.assertIn(b"Error: SetAddress: network address incorrect 10.0.0.300 c0a8000a\n", out)
            with open(sim.log_path, "rb") as f:
                self.assertNotIn(PASSWORD.encode(), f.read())

            # The store, as another program reads it (names hold "%{datetime}").
            store = configparser.ConfigParser(interpolation=None)
            store.optionxform = str
            store.read(conf)
            self.assertEqual(store["General"]["fileRawName"], "kaltrion_data_%{datetime}")
            self.assertEqual(store["General"]["fileRawType"], "kaltr")
            self.assertEqual(store["General"]["fileRawSave"], "0")
            self.assertEqual(store["configMeasurement"]["sampleRate"], "250")
            self.assertEqual(store["configMeasurement"]["numSamples2"], "3000000000")


if __name__ == "__main__":
    unittest.main()
