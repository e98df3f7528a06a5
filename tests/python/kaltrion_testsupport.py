"""Shared pieces of the Python module's tests: the simulated unit as a child
process, waiting on conditions, and the paths ctest passes in."""
import os
import random
import select
import signal
import subprocess
import sys
import time
import unittest

BINARY_DIR = os.environ.get("KALTRION_BINARY_DIR", "")
SIM = os.path.join(BINARY_DIR, "sim", "kaltrion-sim")
# Set by netns.sh when the tests run in a network namespace of their own.
IN_NETNS = os.environ.get("KALTRION_TEST_NETNS") == "1"


def need_netns(test):
    """Skips test without a network namespace of the tests' own (multicast stays
    inside one); in CI (CI=true), whose scripts install every tool, fails it."""
    if IN_NETNS:
        return
    why = "multicast only in a network namespace of the tests' own"
    if os.environ.get("CI") == "true":
        test.fail(why + ": none could be made (missing in CI)")
    test.skipTest(why)


def wait_for(condition, timeout=30.0, step=0.01):
    """Polls condition() until it is true or timeout seconds have passed;
    returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Sim:
    """kaltrion-sim on a loopback address of its own. In a private network
    namespace any address is free; elsewhere a random one of 127.64.0.0/10 is
    taken, and another tried when it is in use."""

    def __init__(self, *options, serial="PYSIM0001", tcp=True, pty=True):
        self.process = None
        self.address = None
        self.tcp = None
        self.pty = None
        for attempt in range(20):
            address = "127.0.0.1" if (IN_NETNS and attempt == 0) else \
                "127.%d.%d.%d" % (random.randint(64, 127), random.randint(0, 255), random.randint(1, 254))
            args = [SIM, "--address", address, "--serial", serial] + list(options)
            if not tcp:
                args.append("--no-tcp")
            if not pty:
                args.append("--no-pty")
            p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
            lines = self._ready(p, tcp, pty)
            if lines is not None:
                self.process = p
                self.address = address
                self.tcp = "vrexn://" + address if tcp else None
                self.pty = "vrexs://" + lines["pty"] if pty else None
                return
            p.kill()
            p.wait()
            p.stdout.close()
        raise RuntimeError("kaltrion-sim did not start")

    @staticmethod
    def _ready(p, tcp, pty):
        """The sim's "tcp ..." and "pty ..." lines, or None when it failed."""
        lines = {}
        text = b""
        deadline = time.monotonic() + 30
        while (tcp and "tcp" not in lines) or (pty and "pty" not in lines):
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([p.stdout], [], [], left)
            if not r:
                continue
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                return None
            text += chunk
            while b"\n" in text:
                line, text = text.split(b"\n", 1)
                key, _, value = line.decode().strip().partition(" ")
                lines[key] = value
        return lines

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.process.stdout.close()
        self.process = None


class SimTestCase(unittest.TestCase):
    """A test class with one simulated unit for all its tests (self.sim)."""
    sim_options = ()
    sim_pty = True

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(*cls.sim_options, pty=cls.sim_pty)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()


def run_script(source, timeout=120, env_extra=None):
    """Runs Python source in a new interpreter (the one running the tests)
    with the module's path; returns the CompletedProcess (text output).
    A script still running at the deadline is sent SIGABRT first, so that
    the fault handler prints every thread's stack into its standard error,
    and the test fails with that text rather than with a bare time-out."""
    env = dict(os.environ)
    if env_extra:
        env.update(env_extra)
    args = [sys.executable, "-X", "faulthandler", "-c", source]
    with subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=env) as p:
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.send_signal(signal.SIGABRT)
            try:
                out, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            raise AssertionError("script still running after %s s; its output:\n%s\n%s"
                                 % (timeout, out, err))
        return subprocess.CompletedProcess(args, p.returncode, out, err)
