#!/usr/bin/env python3
"""Benchmark of ferry.read against the plain numpy way of reading a binary
data file: numpy.fromfile at the header's offset and an in-place byte swap
(the least a script must do to get the phase array in host order).

Converts an HDP file of SIZE x SIZE samples made by bench/hdp_gen, then
times both ways in paired runs, each run in a fresh interpreter, the order
alternating from pair to pair. Printed: the median seconds of each side,
the median and spread of the per-pair ratios, and each side's peak memory
beyond its interpreter and its result, in copies of the phase array.

    FERRY_LIBRARY=build/native/libferry.so PYTHONPATH=build/native/python/package \\
        python3 bench/python_read.py [--size 8192] [--pairs 11] [--build build/native]

The data file (4 bytes a sample) lives in a temporary folder, removed at
the end."""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

# One timed run: prints wall seconds, peak and starting resident KiB, and
# the result's bytes.
RUN = r"""
import resource, sys, time
import numpy as np
import ferry
def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * (resource.getpagesize() // 1024)
path, way = sys.argv[1], sys.argv[2]
start_kib = rss_kib()
t0 = time.perf_counter()
if way == "ferry":
    d = ferry.read(path)
    result = d.phase.nbytes + d.phase_valid.nbytes
else:
    header = np.fromfile(path, dtype=">u4", count=1, offset=6)
    size = np.fromfile(path, dtype=">i2", count=4, offset=64)
    phase = np.fromfile(path, dtype=">i4", count=int(size[2]) * int(size[3]),
                        offset=int(header[0]))
    phase = phase.byteswap(inplace=True).view(phase.dtype.newbyteorder())
    phase = phase.reshape(int(size[3]), int(size[2]))
    result = phase.nbytes
seconds = time.perf_counter() - t0
peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(seconds, peak_kib, start_kib, result)
"""


def run(path, way):
    out = subprocess.run([sys.executable, "-c", RUN, str(path), way], check=True,
                         capture_output=True, text=True).stdout.split()
    seconds, peak, start, result = float(out[0]), int(out[1]), int(out[2]), int(out[3])
    return seconds, (peak - start) * 1024 - result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=8192)
    parser.add_argument("--pairs", type=int, default=11)
    parser.add_argument("--build", default=pathlib.Path(__file__).parents[1] / "build/native")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    with tempfile.TemporaryDirectory(prefix="ferry-pybench-") as work:
        hdp, dat = pathlib.Path(work, "in.hdp"), pathlib.Path(work, "in.dat")
        subprocess.run([build / "bench/hdp_gen", str(args.size), str(args.size), "2", "4",
                        hdp], check=True)
        subprocess.run([build / "ferrycvt", hdp, dat], check=True, capture_output=True)
        hdp.unlink()  # only the data file is read
        phase_bytes = args.size * args.size * 4
        times, extra, ratios = {"ferry": [], "numpy": []}, {"ferry": None, "numpy": None}, []
        run(dat, "numpy")  # the file into the page cache for both sides
        for pair in range(args.pairs):
            order = ("ferry", "numpy") if pair % 2 == 0 else ("numpy", "ferry")
            got = {way: run(dat, way) for way in order}
            for way, (seconds, beyond) in got.items():
                times[way].append(seconds)
                extra[way] = beyond if extra[way] is None else max(extra[way], beyond)
            ratios.append(got["ferry"][0] / got["numpy"][0])
    print(f"{args.size} x {args.size}, {args.pairs} pairs")
    for way in ("ferry", "numpy"):
        print(f"  {way:6s} median {statistics.median(times[way]):.3f} s, peak beyond the "
              f"result {extra[way] / phase_bytes:.2f} phase arrays")
    print(f"  ratio ferry/numpy median {statistics.median(ratios):.2f} "
          f"(spread {min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
