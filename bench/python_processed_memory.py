#!/usr/bin/python3
"""Figure of the processed list's memory (not run by CI): the peak resident
memory of a Python program that enables processed blocks and never reads
them, for each module given (this build's, and for example one built from an
earlier commit).

A simulated unit (the first build's kaltrion-sim) sends raw and processed
blocks at the given sample rate (13 samples a block, so rate / 13 processed
blocks a second); the program sets no stream, so its raw blocks go straight
back to the free queue, and the processed list is all that can grow. After
the given seconds the child prints its peak resident memory (getrusage) and
the processed blocks the manager dropped (dataProcOverruns, when the module
has it).

Run inside a private network namespace (kaltrion-sim listens on 127.0.0.1):
  unshare -n sh -c 'ip link set lo up; bench/python_processed_memory.py build [other/build ...]'
Usage: bench/python_processed_memory.py BUILD [OTHER_BUILD ...] [--seconds S] [--rate R]
"""
import os
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent("""
    import resource, sys, time
    import kaltrion
    seconds, rate = float(sys.argv[1]), int(sys.argv[2])
    units = kaltrion.KaltrionUnits()
    assert not units.unitAdd("", "vrexn://127.0.0.1")
    assert not units.unitSetEnabled(0, True)
    assert not units.unitsConnect()
    err, m = units.getMeasurementConfig(False)
    m.measureMode = kaltrion.MeasureModeContinuous
    m.sampleRate = rate
    m.numSamplesBlock = 13
    assert not units.setMeasurementConfig(False, m)
    assert not units.start()
    assert not units.sendDataEnable(kaltrion.DataSendRaw | kaltrion.DataSendProcessed)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert not units.setMode(kaltrion.ModeRun)
    time.sleep(seconds)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    dropped = units.dataProcOverruns() if hasattr(units, "dataProcOverruns") else "-"
    print("peak %.1f MiB (%.1f MiB at the start of the run), processed blocks dropped: %s"
          % (peak / 1024, before / 1024, dropped), flush=True)
    units.setMode(kaltrion.ModeIdle)
    units.clear()
""")


def main(argv):
    seconds, rate, builds = 60.0, 50000, []
    args = iter(argv[1:])
    for a in args:
        if a == "--seconds":
            seconds = float(next(args))
        elif a == "--rate":
            rate = int(next(args))
        else:
            builds.append(a)
    if not builds:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    sim = subprocess.Popen([os.path.join(builds[0], "sim", "kaltrion-sim"), "--address", "127.0.0.1",
                            "--no-pty", "--serial", "MEM0001"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        while not sim.stdout.readline().startswith(b"tcp "):
            pass
        print("%.0f s at %d samples/s (%.0f processed blocks a second), nobody reading:"
              % (seconds, rate, rate / 13.0))
        for build in builds:
            env = dict(os.environ, PYTHONPATH=os.path.join(build, "python", "module"))
            out = subprocess.run(["/usr/bin/python3", "-c", CHILD, str(seconds), str(rate)], env=env,
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            line = [l for l in out.splitlines() if l.startswith("peak ")]
            print("  %s: %s" % (build, line[0] if line else out.strip()))
    finally:
        sim.terminate()
        sim.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
