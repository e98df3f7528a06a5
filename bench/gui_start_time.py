"""kaltrion-gui's start: seconds from launch to the main window on the screen, under Xvfb,
without units and with a stored simulated unit that it connects at start; then the seconds
from Ctrl+Q to the process's end. Prints the median and the slowest of N rounds.

Run it from the source tree in a private network namespace (the simulated unit listens on a
loopback address):
  unshare -n sh -c 'ip link set lo up && PYTHONPATH=tests/qttools \\
      KALTRION_BINARY_DIR=$PWD/build /usr/bin/python3 bench/gui_start_time.py [rounds]'
"""

import os
import statistics
import sys
import time

from kaltrion_e2e import Session


def store_settings(s, device=None):
    d = os.path.join(s.home, "config", "Tarq")
    os.makedirs(d, exist_ok=True)
    lines = ["[units]", "unitAutoConnect=%s" % ("true" if device else "false")]
    if device:
        lines += ["unit0.device=%s" % device, "unit0.serialNumber=", "unit0.enabled=true"]
    with open(os.path.join(d, "Kaltrion-gui.conf"), "w") as f:
        f.write("\n".join(lines) + "\n")


def rounds(s, n, device):
    starts = []
    quits = []
    store_settings(s, device)
    for _ in range(n):
        proc = s.launch([s.binary("gui/kaltrion-gui")])
        win = s.wait_window("Kaltrion", proc=proc)
        starts.append(s.timings["Kaltrion"])
        t = time.monotonic()
        s.key(win, "ctrl+q")
        proc.wait(60)
        # key() lets the window see its focus for 0.1 s before the keys go.
        quits.append(time.monotonic() - t - 0.1)
        s.procs.remove(proc)
        s.wait_no_window("Kaltrion")
    return starts, quits


def show(name, values):
    print("%-34s median %6.3f s   slowest %6.3f s   (%d rounds)" %
          (name, statistics.median(values), max(values), len(values)))


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    with Session(name="gui_start_time") as s:
        starts, quits = rounds(s, n, None)
        show("window shown, no units", starts)
        show("exit after Ctrl+Q, no units", quits)
        starts, quits = rounds(s, n, s.device_url)
        show("window shown, one unit connected", starts)
        show("exit after Ctrl+Q, one unit", quits)


if __name__ == "__main__":
    main()
