#!/usr/bin/python3
"""Reference spectra for the GUI's spectrum test, computed with numpy.

Usage: numpy_spectrum.py <cases> <out>

<cases> holds records, little-endian, one after another to the end of the file:
    int64 N, float64 sample rate, float64 calibration factor c, N float64 samples.
For each record <out> receives int64 K (the number of points, N // 2) and K pairs
of float64 (frequency, level):
    w[i]  = x[i] * 0.5 * (1 - cos(2 pi i / N))      periodic Hann window
    X     = rfft(w)
    f[k]  = k * fs / N
    dB[k] = 20 log10(|X[k]| / (N // 2)) - 20 log10(c)      for k < N // 2
A bin of magnitude 0 is written as -inf (the test leaves such bins out).
"""
import struct
import sys

import numpy as np


def spectrum(x, fs, c):
    n = len(x)
    half = n // 2
    if half == 0:
        return np.zeros(0), np.zeros(0)
    i = np.arange(n, dtype=np.float64)
    w = x * 0.5 * (1.0 - np.cos(2.0 * np.pi * i / n))
    m = np.abs(np.fft.rfft(w))[:half]
    with np.errstate(divide="ignore"):
        level = 20.0 * np.log10(m / half) - 20.0 * np.log10(c)
    freq = np.arange(half, dtype=np.float64) * fs / n
    return freq, level


def main():
    data = open(sys.argv[1], "rb").read()
    out = bytearray()
    at = 0
    while at < len(data):
        n, fs, c = struct.unpack_from("<qdd", data, at)
        at += 24
        x = np.frombuffer(data, dtype="<f8", count=n, offset=at)
        at += 8 * n
        freq, level = spectrum(x, fs, c)
        out += struct.pack("<q", len(freq))
        pairs = np.empty(2 * len(freq), dtype="<f8")
        pairs[0::2] = freq
        pairs[1::2] = level
        out += pairs.tobytes()
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
