#!/usr/bin/python3
"""Figures of the Python module's waits and kept-block guard (not run by CI).

1. Ctrl+C: the time from a SIGINT sent to a child interpreter to its
   KeyboardInterrupt, in dataWait(0) without a time-out, in dataWait(0) with
   5 s, and in unitsConnect to a listener that never answers (the clock is
   the system's monotonic one, read by both processes); min, median and max
   of the runs.
2. The kept-block guard: nanoseconds per dataRead (the same block read again
   and again) and per dataRead, field read and dataDone over blocks queued on
   stream 0, for each module given (this build's, and for example one built
   from an earlier commit), the modules taking turns; min, median and max of
   the runs.

Run inside a private network namespace (kaltrion-sim listens on 127.0.0.1):
  unshare -n sh -c 'ip link set lo up; bench/python_waits.py build [other/build ...]'
Usage: bench/python_waits.py BUILD [OTHER_BUILD ...] [--runs N]
"""
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import textwrap
import time

CHILD_SIGINT = textwrap.dedent("""
    import socket, sys, time
    import kaltrion
    listener = socket.socket()
    listener.bind(("127.0.0.2", 40358))
    listener.listen(64)
    units = kaltrion.KaltrionUnits()
    units.dataSetNumStreams(1)
    units.unitAdd("", "vrexn://127.0.0.2")
    units.unitSetEnabled(0, True)
    calls = {"dataWait(0)": lambda: units.dataWait(0),
             "dataWait(0, 5000000)": lambda: units.dataWait(0, 5000000),
             "unitsConnect (no answer)": units.unitsConnect}
    for line in sys.stdin:
        name = line.strip()
        print("ready", flush=True)
        try:
            calls[name]()
            print("returned", flush=True)
        except KeyboardInterrupt:
            print("caught %.9f" % time.monotonic(), flush=True)
        units.unitsDisconnect()
""")

CHILD_READ = textwrap.dedent("""
    import sys, time
    import kaltrion
    url, runs = sys.argv[1], int(sys.argv[2])
    u = kaltrion.KaltrionUnits()
    assert not u.unitAdd("", url)
    assert not u.unitSetEnabled(0, True)
    assert not u.unitsConnect()
    assert not u.dataSetNumStreams(1)
    assert not u.start()
    assert not u.sendDataEnable(kaltrion.DataSendRaw)
    assert not u.setMode(kaltrion.ModeRun)
    want = 2000 * runs + 1000
    deadline = time.monotonic() + 60
    while u.dataAvailable(0) < want and time.monotonic() < deadline:
        time.sleep(0.05)
    u.setMode(kaltrion.ModeIdle)
    assert u.dataAvailable(0) >= want, u.dataAvailable(0)
    reread, pair = [], []
    for r in range(runs):
        n = 20000
        t0 = time.perf_counter_ns()
        for i in range(n):
            b = u.dataRead(0)
        reread.append((time.perf_counter_ns() - t0) / n)
        del b
        n = 2000
        t0 = time.perf_counter_ns()
        for i in range(n):
            b = u.dataRead(0)
            b.numSamples
            u.dataDone(0)
        pair.append((time.perf_counter_ns() - t0) / n)
    print(" ".join("%.1f" % v for v in reread))
    print(" ".join("%.1f" % v for v in pair))
    u.clear()
""")


def spread(values, unit, scale=1.0):
    v = sorted(x * scale for x in values)
    return "min %.1f, median %.1f, max %.1f %s" % (v[0], statistics.median(v), v[-1], unit)


def sigint_figures(build, runs):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python", "module"))
    p = subprocess.Popen([sys.executable, "-c", CHILD_SIGINT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         text=True, env=env)
    for name in ("dataWait(0)", "dataWait(0, 5000000)", "unitsConnect (no answer)"):
        latencies = []
        for r in range(runs):
            p.stdin.write(name + "\n")
            p.stdin.flush()
            assert p.stdout.readline().strip() == "ready"
            # A whole number of the 20 ms check period would catch the wait
            # always at the same point of it: any point is as likely.
            time.sleep(0.2 + random.random() * 0.02)
            sent = time.monotonic()
            p.send_signal(signal.SIGINT)
            reply = p.stdout.readline().split()
            assert reply[0] == "caught", reply
            latencies.append(float(reply[1]) - sent)
        print("SIGINT to KeyboardInterrupt, %-26s %s" % (name + ":", spread(latencies, "ms", 1000.0)))
    p.stdin.close()
    p.wait(30)


def read_figures(builds, runs, rounds=5):
    """The builds take turns, rounds times, so that a machine's changing load
    falls on each alike."""
    sim = os.path.join(builds[0], "sim", "kaltrion-sim")
    figures = {b: ([], []) for b in builds}
    s = subprocess.Popen([sim, "--address", "127.0.0.1", "--no-pty", "--fast"], stdout=subprocess.PIPE, text=True)
    try:
        s.stdout.readline()
        for r in range(rounds):
            for build in builds:
                env = dict(os.environ, PYTHONPATH=os.path.join(build, "python", "module"))
                out = subprocess.run([sys.executable, "-c", CHILD_READ, "vrexn://127.0.0.1", str(runs)], env=env,
                                     capture_output=True, text=True, timeout=300)
                if out.returncode:
                    print(build, out.stdout, out.stderr)
                    continue
                lines = [line for line in out.stdout.splitlines() if line[:1].isdigit()]
                figures[build][0].extend(float(x) for x in lines[0].split())
                figures[build][1].extend(float(x) for x in lines[1].split())
    finally:
        s.terminate()
        s.wait(30)
    for build in builds:
        reread, pair = figures[build]
        if reread:
            print("%s (%d runs):" % (build, len(reread)))
            print("  dataRead of the same block:           %s" % spread(reread, "ns"))
            print("  dataRead, numSamples, dataDone:       %s" % spread(pair, "ns"))


def main(argv):
    runs = 10
    if "--runs" in argv:
        i = argv.index("--runs")
        runs = int(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    builds = [os.path.abspath(b) for b in (argv[1:] or ["build"])]
    sigint_figures(builds[0], runs)
    read_figures(builds, runs)


if __name__ == "__main__":
    main(sys.argv)
