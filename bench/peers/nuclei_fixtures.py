"""Makes the peers' fixtures of the steps that find nuclei, run by hand:

    /usr/bin/python3 bench/peers/nuclei_fixtures.py tests/testthat/fixtures

Each file nuclei-<step>.bin is a run of records of little-endian float64:
five header values (rows, columns, a, b, the length of the output), then
the input in R's column-major order (rows x columns, times b channels for
the Gaussian), then the peer's output.  tests/testthat/helper-peers.R reads
them.  Arrays go to the peers transposed (a column-major file read as a C
array of shape (columns, rows)), so that the peer's row-major order is R's
storage order.

    gaussian  a = sigma, b = channels; scipy.ndimage.gaussian_filter,
              mode 'nearest', truncate 4, not across channels
    otsu      a = bins; skimage.filters.threshold_otsu on float64 values
    label     a = connectivity (4 or 8); scipy.ndimage.label, int labels
    edt       scipy.ndimage.distance_transform_edt of the mask
    hmaxima   a = h, b = connectivity; skimage.morphology.h_maxima on an
              int64 image, its 0/1 result
"""
import sys

import numpy as np
from scipy import ndimage
from skimage.filters import threshold_otsu
from skimage.morphology import h_maxima

rng = np.random.default_rng(20270103)


def record(out, nr, nc, a, b, x, y):
    x = np.asarray(x, dtype=np.float64).ravel()
    y = np.asarray(y, dtype=np.float64).ravel()
    np.asarray([nr, nc, a, b, y.size], dtype='<f8').tofile(out)
    x.astype('<f8').tofile(out)
    y.astype('<f8').tofile(out)


def gaussian(path):
    # Radii int(4 sigma + 0.5): 0.625 and 1.375 land on .5 exactly (3 and
    # 6), 0.6 and 1.35 just below it; 3 reaches beyond every edge of 5 x 3.
    cases = [(7, 5, 0.5, 1), (7, 5, 0.625, 1), (7, 5, 0.6, 1),
             (11, 13, 1.0, 1), (11, 13, 1.375, 1), (11, 13, 1.35, 1),
             (1, 9, 0.7, 1), (9, 1, 0.7, 1), (5, 3, 3.0, 1),
             (19, 17, 2.0, 1), (13, 9, 0.3, 3), (9, 11, 1.5, 2)]
    with open(path, 'wb') as out:
        for nr, nc, s, ch in cases:
            x = rng.uniform(-20, 80, size=(ch, nc, nr))
            y = np.stack([ndimage.gaussian_filter(x[c], s, mode='nearest',
                                                  truncate=4.0)
                          for c in range(ch)])
            record(out, nr, nc, s, ch, x, y)


def otsu(path):
    cases = []
    cases.append((20, 15, 256, rng.normal(size=(15, 20))))
    cases.append((30, 20, 256, rng.integers(0, 256, size=(20, 30)).astype(float)))
    cases.append((12, 10, 16, rng.uniform(3, 9, size=(10, 12))))
    cases.append((25, 8, 7, rng.integers(-5, 40, size=(8, 25)).astype(float)))
    # Two equal clusters, symmetric: many bins tie for the best split.
    tie = np.concatenate([np.zeros(50), np.full(50, 10.0)]).reshape(10, 10)
    cases.append((10, 10, 256, tie))
    cases.append((10, 10, 5, tie))
    # Three values, near-ties between the two splits.
    three = np.repeat([1.0, 2.0, 3.0], [33, 34, 33]).reshape(10, 10)
    cases.append((10, 10, 256, three))
    cases.append((10, 10, 3, three))
    cases.append((6, 5, 1000, rng.uniform(0, 1e-3, size=(5, 6))))
    with open(path, 'wb') as out:
        for nr, nc, bins, x in cases:
            record(out, nr, nc, bins, 1, x, [threshold_otsu(x, nbins=bins)])


def masks():
    out = [(1, 1, 0.5), (1, 12, 0.5), (12, 1, 0.5), (9, 7, 0.5),
           (23, 19, 0.55), (16, 16, 0.3)]
    return [(nr, nc, rng.uniform(size=(nc, nr)) < p) for nr, nc, p in out]


def label(path):
    with open(path, 'wb') as out:
        for nr, nc, m in masks():
            for conn in (4, 8):
                s = ndimage.generate_binary_structure(2, 1 if conn == 4 else 2)
                lab, _ = ndimage.label(m, structure=s)
                record(out, nr, nc, conn, 1, m, lab)
        # A spiral: one component whose pixels meet late in storage order.
        sp = np.zeros((11, 11), bool)
        sp[0, :] = sp[:, 10] = sp[10, :] = sp[2:, 0] = True
        sp[2, 0:9] = sp[2:9, 8] = sp[8, 2:9] = sp[4:9, 2] = True
        for conn in (4, 8):
            s = ndimage.generate_binary_structure(2, 1 if conn == 4 else 2)
            record(out, 11, 11, conn, 1, sp, ndimage.label(sp, structure=s)[0])


def edt(path):
    with open(path, 'wb') as out:
        for nr, nc, m in masks():
            record(out, nr, nc, 0, 1, m, ndimage.distance_transform_edt(m))
        big = rng.uniform(size=(30, 25)) < 0.97
        record(out, 25, 30, 0, 1, big, ndimage.distance_transform_edt(big))
        one = np.zeros((9, 13), bool)
        one[:, :] = True
        one[4, 6] = False
        record(out, 13, 9, 0, 1, one, ndimage.distance_transform_edt(one))


def hmaxima(path):
    cases = []
    for nr, nc, top in [(15, 12, 6), (14, 13, 10), (9, 21, 3), (1, 17, 5),
                        (17, 1, 5)]:
        x = rng.integers(0, top + 1, size=(nc, nr))
        # A little smoothing by repetition gives plateaus and ridges.
        x = np.repeat(x[:, ::2], 2, axis=1)[:, :nr] if nr > 1 else x
        cases.append((nr, nc, x.astype(np.int64)))
    with open(path, 'wb') as out:
        for nr, nc, x in cases:
            for h in (1, 3):
                for conn in (8, 4):
                    fp = ndimage.generate_binary_structure(2, 1 if conn == 4 else 2)
                    y = h_maxima(x, h, footprint=fp)
                    record(out, nr, nc, h, conn, x, y)


def main():
    d = sys.argv[1]
    gaussian(d + '/nuclei-gaussian.bin')
    otsu(d + '/nuclei-otsu.bin')
    label(d + '/nuclei-label.bin')
    edt(d + '/nuclei-edt.bin')
    hmaxima(d + '/nuclei-hmaxima.bin')


if __name__ == '__main__':
    main()
