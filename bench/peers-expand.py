"""Times scikit-image's expand_labels on a label image written by
bench/distance.R (raw int32, column-major), for the side-by-side with
cell_expand.  Writes the expanded image beside the input (PATH.expanded, the
same layout) so that the R side can compare them.

    /usr/bin/python3 bench/peers-expand.py PATH NROW NCOL DISTANCE REPS
"""
import statistics
import sys
import time

import numpy as np
from skimage.segmentation import expand_labels


def main():
    path, nrow, ncol, distance, reps = sys.argv[1:6]
    nrow, ncol, reps = int(nrow), int(ncol), int(reps)
    distance = float(distance)
    labels = np.fromfile(path, dtype=np.int32).reshape((ncol, nrow)).T.copy()
    times = []
    out = None
    for _ in range(reps):
        start = time.perf_counter()
        out = expand_labels(labels, distance)
        times.append(time.perf_counter() - start)
    out.T.astype(np.int32).tofile(path + ".expanded")
    print("expand_labels %dx%d by %g: median of %d, seconds %.4f"
          % (nrow, ncol, distance, reps, statistics.median(times)))


if __name__ == "__main__":
    main()
