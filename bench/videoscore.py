#!/usr/bin/env python3
"""Scores a labelled video against its truth, frame by frame.

    python3 bench/videoscore.py TRUTH_PATTERN RESULT_PATTERN FIRST:LAST

The patterns hold one printf integer conversion (clip_%04d_truth.ppm,
out/clip_%04d_dense.ppm); both are binary PPMs whose colours are the labels
(the result drawn in the stroke colours, which makeexample's truth shares).
Prints the mean and lowest pixel accuracy, the frames below 0.90, and per
true label the lowest IoU over the frames where that label covers at least
1 % of the frame (with the frame) and the frames where one of those IoUs
is below 0.5, then one line `mean M min W iou I`, I the lowest of those
IoUs.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from qualitytools import read_pnm, write_png  # noqa: E402,F401 (write_png for videostrip.py)


def read_ppm(path):
    """Width, height and the pixels as 3-byte strings, in raster order."""
    w, h, pixels = read_pnm(path)
    pixels = bytes(pixels)
    return w, h, [pixels[3 * i:3 * i + 3] for i in range(w * h)]


def main():
    truth_pattern, result_pattern, frames = sys.argv[1:4]
    first, last = (int(v) for v in frames.split(":"))
    accuracies, worst_iou, low_iou_frames = [], {}, []
    for f in range(first, last + 1):
        w, h, truth = read_ppm(truth_pattern % f)
        _, _, result = read_ppm(result_pattern % f)
        n = w * h
        right = sum(1 for a, b in zip(truth, result) if a == b)
        accuracies.append(right / n)
        for label in set(truth):
            inside = sum(1 for a in truth if a == label)
            if inside < 0.01 * n:
                continue
            both = sum(1 for a, b in zip(truth, result) if a == label and b == label)
            either = inside + sum(1 for a, b in zip(truth, result) if b == label and a != label)
            iou = both / either
            if iou < 0.5 and (not low_iou_frames or low_iou_frames[-1] != f):
                low_iou_frames.append(f)
            if label not in worst_iou or iou < worst_iou[label][0]:
                worst_iou[label] = (iou, f)
    mean = sum(accuracies) / len(accuracies)
    low = min(accuracies)
    below = [first + i for i, a in enumerate(accuracies) if a < 0.90]
    print("frames %d, mean accuracy %.4f, lowest %.4f (frame %d), frames below 0.90: %d%s" % (
        len(accuracies), mean, low, first + accuracies.index(low), len(below),
        (" (" + " ".join(map(str, below[:12])) + (" ..." if len(below) > 12 else "") + ")") if below else ""))
    for label, (iou, f) in sorted(worst_iou.items()):
        print("label #%s: lowest IoU %.3f (frame %d)" % (label.hex(), iou, f))
    print("frames with a label's IoU below 0.5: %d" % len(low_iou_frames))
    print("mean %.4f min %.4f iou %.3f" % (mean, low, min(v[0] for v in worst_iou.values())))


if __name__ == "__main__":
    main()
