"""Makes the scikit-image fixture of watershed_cells()' tests:

    /usr/bin/python3 bench/peers/watershed_fixtures.py tests/testthat/watershed-skimage.csv

Small images whose values are all distinct, with markers at least 3 pixels
apart (in both directions) and lower than every other pixel, flooded by
scikit-image's watershed(image, markers, connectivity, mask).  One CSV row
per pixel: case, nrow, ncol, connectivity (4 or 8), row, col (1-based),
image, marker (0 for none), mask (1 or 0) and the label scikit-image gave.
The image is held as a numpy array of shape (nrow, ncol) indexed [row, col],
so no transposition is needed: the order of storage plays no part on an
image without ties.  The suite reads the file; it never runs Python.
"""
import sys

import numpy as np
from skimage.segmentation import watershed


def case(rng, nrow, ncol, markers, masked):
    n = nrow * ncol
    seeds = []
    tries = 0
    while len(seeds) < markers and tries < 10000:
        tries += 1
        r, c = int(rng.integers(nrow)), int(rng.integers(ncol))
        if all(max(abs(r - a), abs(c - b)) >= 3 for a, b in seeds):
            seeds.append((r, c))
    marker = np.zeros((nrow, ncol), dtype=np.int32)
    image = np.zeros((nrow, ncol))
    rest = rng.permutation(n - len(seeds)) + len(seeds) + 1
    k = 0
    for r in range(nrow):
        for c in range(ncol):
            if (r, c) in seeds:
                continue
            image[r, c] = rest[k]
            k += 1
    ids = rng.choice(np.arange(1, 60), size=len(seeds), replace=False)
    for j, (r, c) in enumerate(seeds):
        marker[r, c] = ids[j]
        image[r, c] = j + 1
    mask = np.ones((nrow, ncol), dtype=bool)
    if masked:
        mask = rng.random((nrow, ncol)) > 0.25
        for r, c in seeds:
            mask[r, c] = True
    return image, marker, mask


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(20270103)
    shapes = [(7, 9, 2, False), (12, 10, 4, False), (15, 11, 5, True),
              (9, 14, 3, True), (1, 17, 3, False), (13, 1, 2, True)]
    rows = ["case,nrow,ncol,connectivity,row,col,image,marker,mask,label"]
    k = 0
    for nrow, ncol, markers, masked in shapes:
        image, marker, mask = case(rng, nrow, ncol, markers, masked)
        for conn in (1, 2):
            k += 1
            label = watershed(image, marker, connectivity=conn,
                              mask=mask if masked else None)
            for c in range(ncol):
                for r in range(nrow):
                    rows.append("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d" % (
                        k, nrow, ncol, 4 if conn == 1 else 8, r + 1, c + 1,
                        int(image[r, c]), marker[r, c], int(mask[r, c]),
                        label[r, c]))
    with open(out, "w") as f:
        f.write("\n".join(rows) + "\n")


main()
