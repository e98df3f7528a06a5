#!/usr/bin/python3
"""Figures of the Python module (not run by CI).

Against kaltrion-sim --fast on a loopback address, for the same number of
seconds each:
  - samples/s a C++ KaltrionUnits subclass receives (bench_units_capture),
  - samples/s a Python KaltrionUnits subclass reads from stream 0 in dataEvent,
  - samples/s a Python KaltrionUnit subclass receives in sendDataServe1,
each Python figure also as a ratio to the C++ one, with the process's CPU
time per 13-sample block (the simulated unit, not the host, is the limit when
the ratio is near 1); then the microseconds of
one upcall into an empty Python override (a device list whose insert does
nothing, against the same calls on the plain list).

Usage: bench/python_throughput.py [build dir (default build)] [seconds (default 3)] [runs (default 3)]
"""
import json
import os
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
sys.path.insert(0, os.path.join(build, "python", "module"))
import kaltrion  # noqa: E402

address = "127.0.0.63"
url = "vrexn://" + address


class Reader(kaltrion.KaltrionUnits):
    def __init__(self):
        super().__init__()
        self.samples = 0

    def dataEvent(self, stream):
        while self.dataAvailable(0):
            self.samples += self.dataRead(0).numSamples
            self.dataDone(0)


class Unit(kaltrion.KaltrionUnit):
    def __init__(self):
        super().__init__(True)
        self.samples = 0

    def sendDataServe1(self, block):
        self.samples += block.numSamples


def measure(obj):
    obj.setMode(kaltrion.ModeRun)
    t0, c0, s0 = time.monotonic(), time.process_time(), obj.samples
    time.sleep(seconds)
    n = obj.samples - s0
    rate = n / (time.monotonic() - t0)
    cpu = (time.process_time() - c0) * 1e6 * 13 / max(n, 1)
    obj.setMode(kaltrion.ModeIdle)
    return rate, cpu


def python_units():
    r = Reader()
    assert not r.unitAdd("", url) and not r.unitSetEnabled(0, True) and not r.unitsConnect()
    assert not r.dataSetNumStreams(1) and not r.start() and not r.sendDataEnable(kaltrion.DataSendRaw)
    rate = measure(r)
    r.clear()
    return rate


def python_unit():
    u = Unit()
    assert not u.start() and not u.connect(url) and not u.sendDataEnable(kaltrion.DataSendRaw)
    rate = measure(u)
    u.stop()
    return rate


def cpp_units():
    env = dict(os.environ, KALTRION_BENCH_DEVICE=url, KALTRION_BENCH_SECONDS=str(seconds))
    out = subprocess.run([os.path.join(build, "bench", "bench_units_capture"), "--benchmark_format=json"],
                         env=env, capture_output=True, text=True, check=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return b["samples/s"], b["cpuUs/block"]


def upcall_us(n=200000):
    class Empty(kaltrion.BList_KaltrionUnitDevice):
        def insert(self, i, item):
            pass

    item = kaltrion.KaltrionUnitDevice("A", "a")
    times = []
    for cls in (kaltrion.BList_KaltrionUnitDevice, Empty):
        best = None
        for _ in range(3):
            lst = cls()
            t0 = time.perf_counter()
            for _ in range(n):
                lst.append(item)
            t = (time.perf_counter() - t0) / n
            best = t if best is None else min(best, t)
        times.append(best)
    return (times[1] - times[0]) * 1e6, times[1] * 1e6


def best_of(f):
    values = [f() for _ in range(runs)]
    return max(values), [round(v[0]) for v in values]


sim = subprocess.Popen([os.path.join(build, "sim", "kaltrion-sim"), "--address", address, "--no-pty", "--fast"],
                       stdout=subprocess.PIPE, text=True)
try:
    assert sim.stdout.readline().startswith("tcp ")
    cpp, cpp_all = best_of(cpp_units)
    py_units, py_units_all = best_of(python_units)
    py_unit, py_unit_all = best_of(python_unit)
    print("samples/s from kaltrion-sim --fast, %g s each, best of %d; CPU us per block of that run; all runs:"
          % (seconds, runs))
    print("  C++ KaltrionUnits subclass, stream 0 in dataEvent   %10.0f              cpu %5.1f  %s"
          % (cpp[0], cpp[1], cpp_all))
    print("  Python KaltrionUnits subclass, dataEvent            %10.0f  ratio %.3f  cpu %5.1f  %s"
          % (py_units[0], py_units[0] / cpp[0], py_units[1], py_units_all))
    print("  Python KaltrionUnit subclass, sendDataServe1        %10.0f  ratio %.3f  cpu %5.1f  %s"
          % (py_unit[0], py_unit[0] / cpp[0], py_unit[1], py_unit_all))
    extra, total = upcall_us()
    print("upcall into an empty Python override: %.2f us (an append with it: %.2f us)" % (extra, total))
finally:
    sim.terminate()
    sim.wait()
