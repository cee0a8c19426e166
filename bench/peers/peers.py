"""The Python peers of the benchmark, each timed here on inputs that the R
side wrote into a directory (raw, column-major files):

    /usr/bin/python3 bench/peers/peers.py JOB DIR NROW NCOL REPS [ARG]

JOB is one of
    bincount_mean   labels.i32 and channels.f64 (ARG channels): the mean of
                    every channel per cell by numpy's bincount
    plain_sum       channels.f64 (ARG channels): numpy's sum() of each channel,
                    the plain read of every value of every channel, as the
                    floor of what a per-cell statistic can cost on one thread
    ndimage_mean    labels.i32 and channels.f64 (ARG channels): the mean of
                    every channel per cell by scipy.ndimage.mean
    ndimage_median  labels.i32 and the first channel of channels.f64: the
                    median per cell by scipy.ndimage.median
    expand_labels   nuclei.i32, grown by ARG pixels by scikit-image's
                    expand_labels
    watershed       stain.f64 flooded from markers.i32 by scikit-image's
                    watershed, connectivity ARG (1 or 2)
    watershed_u8    the same on stain.f64 as 8-bit values
    cv_watershed    stain.f64 as an 8-bit grey picture made colour (three
                    equal channels), flooded from markers.i32 by OpenCV's
                    watershed (its rule: the colour difference of
                    neighbours, not the value)
    gaussian_cv     image.f64 smoothed by OpenCV's GaussianBlur, sigma ARG,
                    kernel of 2 round(4 ARG) + 1, edges replicated
    gaussian_scipy  the same by scipy.ndimage.gaussian_filter, mode nearest
    label_cv        mask.i32 (0/1) labelled by OpenCV's connectedComponents,
                    4-connected
    label_scipy     the same by scipy.ndimage.label
    edt_cv          mask.i32 by OpenCV's distanceTransform, L2, precise
    edt_scipy       the same by scipy.ndimage.distance_transform_edt
    h_maxima        image.f64 by scikit-image's h_maxima, h ARG

It runs the job REPS times, prints one line "seconds S1 S2 ..." and writes
the last result to DIR/JOB.out: per-cell values as float64 (cells in
ascending id order, channel after channel), or the expanded image as int32
in the input's layout.  Only the job's own work is timed, not reading the
files or importing the modules; numpy, scipy and scikit-image run on one
thread here.
"""
import sys
import time

import numpy as np


def read_image(path, nrow, ncol, dtype):
    # A column-major file read as a C array of the transposed shape.
    return np.fromfile(path, dtype=dtype, count=nrow * ncol).reshape(ncol, nrow)


def timed(f, reps):
    seconds = []
    out = None
    for _ in range(reps):
        t0 = time.perf_counter()
        out = f()
        seconds.append(time.perf_counter() - t0)
    return seconds, out


def main():
    job, d, nrow, ncol, reps = sys.argv[1:6]
    nrow, ncol, reps = int(nrow), int(ncol), int(reps)
    arg = sys.argv[6] if len(sys.argv) > 6 else None
    if job == "bincount_mean":
        nch = int(arg)
        flat = read_image(d + "/labels.i32", nrow, ncol, np.int32).ravel()
        channels = np.fromfile(d + "/channels.f64", dtype=np.float64,
                               count=nrow * ncol * nch).reshape(nch, nrow * ncol)
        ids = np.flatnonzero(np.bincount(flat))
        ids = ids[ids > 0]

        def run():
            n = np.bincount(flat)
            return np.stack([np.bincount(flat, weights=channels[c])[ids] / n[ids]
                             for c in range(nch)])

        seconds, out = timed(run, reps)
    elif job == "plain_sum":
        nch = int(arg)
        channels = np.fromfile(d + "/channels.f64", dtype=np.float64,
                               count=nrow * ncol * nch).reshape(nch, nrow * ncol)
        seconds, out = timed(lambda: np.array([channels[c].sum() for c in range(nch)]), reps)
    elif job == "ndimage_mean":
        from scipy import ndimage
        nch = int(arg)
        labels = read_image(d + "/labels.i32", nrow, ncol, np.int32)
        channels = np.fromfile(d + "/channels.f64", dtype=np.float64,
                               count=nrow * ncol * nch).reshape(nch, ncol, nrow)
        ids = np.unique(labels)
        ids = ids[ids > 0]
        seconds, out = timed(lambda: np.stack([np.asarray(ndimage.mean(channels[c], labels, ids))
                                               for c in range(nch)]), reps)
    elif job == "ndimage_median":
        from scipy import ndimage
        labels = read_image(d + "/labels.i32", nrow, ncol, np.int32)
        channel = read_image(d + "/channels.f64", nrow, ncol, np.float64)
        ids = np.unique(labels)
        ids = ids[ids > 0]
        seconds, out = timed(lambda: np.asarray(ndimage.median(channel, labels, ids)), reps)
    elif job == "expand_labels":
        from skimage.segmentation import expand_labels
        nuclei = read_image(d + "/nuclei.i32", nrow, ncol, np.int32)
        seconds, out = timed(lambda: expand_labels(nuclei, float(arg)), reps)
        out = out.astype(np.int32)
    elif job in ("watershed", "watershed_u8"):
        from skimage.segmentation import watershed
        image = read_image(d + "/stain.f64", nrow, ncol, np.float64)
        if job == "watershed_u8":
            image = image.astype(np.uint8)
        markers = read_image(d + "/markers.i32", nrow, ncol, np.int32)
        seconds, out = timed(lambda: watershed(image, markers, connectivity=int(arg)), reps)
        out = out.astype(np.int32)
    elif job == "cv_watershed":
        import cv2
        cv2.setNumThreads(1)
        grey = read_image(d + "/stain.f64", nrow, ncol, np.float64).astype(np.uint8)
        colour = np.ascontiguousarray(np.dstack([grey, grey, grey]))
        markers = read_image(d + "/markers.i32", nrow, ncol, np.int32)

        def run():
            m = markers.copy()
            cv2.watershed(colour, m)
            return m
        seconds, out = timed(run, reps)
    elif job in ("gaussian_cv", "gaussian_scipy"):
        image = read_image(d + "/image.f64", nrow, ncol, np.float64)
        sigma = float(arg)
        if job == "gaussian_cv":
            import cv2
            cv2.setNumThreads(1)
            k = 2 * int(4 * sigma + 0.5) + 1
            seconds, out = timed(lambda: cv2.GaussianBlur(image, (k, k), sigma, sigma,
                                                          borderType=cv2.BORDER_REPLICATE), reps)
        else:
            from scipy import ndimage
            seconds, out = timed(lambda: ndimage.gaussian_filter(image, sigma, mode="nearest"), reps)
    elif job in ("label_cv", "label_scipy", "edt_cv", "edt_scipy"):
        mask = read_image(d + "/mask.i32", nrow, ncol, np.int32).astype(np.uint8)
        if job in ("label_cv", "edt_cv"):
            import cv2
            cv2.setNumThreads(1)
            if job == "label_cv":
                seconds, out = timed(lambda: cv2.connectedComponents(mask, connectivity=4,
                                                                     ltype=cv2.CV_32S)[1], reps)
            else:
                seconds, out = timed(lambda: cv2.distanceTransform(mask, cv2.DIST_L2,
                                                                   cv2.DIST_MASK_PRECISE), reps)
                out = out.astype(np.float64)
        else:
            from scipy import ndimage
            if job == "label_scipy":
                seconds, out = timed(lambda: ndimage.label(mask)[0], reps)
                out = out.astype(np.int32)
            else:
                seconds, out = timed(lambda: ndimage.distance_transform_edt(mask), reps)
    elif job == "h_maxima":
        from skimage.morphology import h_maxima
        image = read_image(d + "/image.f64", nrow, ncol, np.float64)
        seconds, out = timed(lambda: h_maxima(image, float(arg)), reps)
        out = out.astype(np.int32)
    else:
        sys.exit("unknown job " + job)
    np.ascontiguousarray(out).tofile(d + "/" + job + ".out")
    print("seconds " + " ".join("%.6f" % s for s in seconds))


if __name__ == "__main__":
    main()
