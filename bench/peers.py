#!/usr/bin/python3
"""Times the Python peers of the per-cell measurements on the inputs that
bench/measurements.R writes: numpy's bincount (mean of every channel), scipy's
ndimage.mean and ndimage.median, single-threaded as numpy and scipy run.

    /usr/bin/python3 bench/peers.py DIR

DIR holds labels.i32 (rows x cols, column-major int32), channels.f64
(rows x cols x channels, column-major float64) and dims.txt (rows cols
channels).  Prints one line per peer: name, seconds (best of the runs)."""

import sys
import time

import numpy as np
from scipy import ndimage


def best(f, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    d = sys.argv[1]
    rows, cols, nch = (int(v) for v in open(d + "/dims.txt").read().split())
    # Column-major files read as C arrays of the transposed shape: the
    # per-cell results do not depend on the pixel order.
    labels = np.fromfile(d + "/labels.i32", dtype=np.int32).reshape(cols, rows)
    channels = np.fromfile(d + "/channels.f64", dtype=np.float64).reshape(nch, cols, rows)
    flat = labels.ravel()
    ids = np.unique(flat)
    ids = ids[ids > 0]

    def bincount_mean():
        n = np.bincount(flat)
        return [np.bincount(flat, weights=channels[c].ravel()) / np.maximum(n, 1)
                for c in range(nch)]

    def ndimage_mean():
        return [ndimage.mean(channels[c], labels, ids) for c in range(nch)]

    def ndimage_median():
        return ndimage.median(channels[0], labels, ids)

    print("numpy_bincount_mean %.4f" % best(bincount_mean, 3))
    print("scipy_ndimage_mean %.4f" % best(ndimage_mean, 2))
    print("scipy_ndimage_median %.4f" % best(ndimage_median, 1))


if __name__ == "__main__":
    main()
