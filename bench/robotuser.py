#!/usr/bin/python3
"""A robot user of the quality mode: how many corrective strokes a person
needs, beside a random walker driven by the same robot.

  /usr/bin/python3 bench/robotuser.py BUILD_DIR WORK_DIR NAME=SET_DIR... [options]

Sets are folders of CASE/ with CASE.ppm, CASE_truth.ppm (white = void, not
scored) and optionally CASE_seg0..2.ppm (the others get the module's
segpyramid(image, 3)); the case's own labels are not used, so a case with
the image and truth of an earlier one (CASE_dots) is skipped. Per case the
robot
  - draws one short stroke per label (a horizontal line 11 pixels long and
    3 wide, kept to the label's pixels) at the deepest point of the label's
    largest true region;
  - then, each round, labels the image and, while the accuracy is below
    0.98, draws a disc of radius 3 with the true label (kept to that label's
    pixels) at the deepest point of the largest wrong region, at most 20
    such strokes.
Regions are 4-connected, the image border counts as a region's edge, and
ties go to the first pixel in raster order, so a run is deterministic.
Prints, per set, the corrective strokes to reach 0.95 and 0.98 (">20": not
reached) for the quality mode (labelspread.spread(..., quality=True), the
Python module of BUILD_DIR/python) and the random walker (scikit-image,
cg_j, beta 3000, the image scaled to 0..1), the accuracy at the start, and
the mean time of one round's labelling call; then the means (">20" counted
as 21). The walker's runs are kept in WORK_DIR (they do not change with the
build).

Options:
  --live       label through the module's live labeller
               (labelspread._studio.LiveQuality: the image prepared once,
               every round started from the last labelling, the colour
               model's factor measured for the first strokes and kept), as
               the annotation page does.
  --no-walker  the quality mode alone.
  --only CASE  that case alone (repeatable).
"""
import json
import warnings
import os
import sys
import time

import numpy as np
from scipy import ndimage as ndi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qualityvalidation import read_ppm  # noqa: E402

GOALS = (0.95, 0.98)
MAX_STROKES = 20
DISC = 3
# Bumped whenever the robot's protocol changes, so kept walker runs are
# made again.
PROTOCOL = 1


def truth_labels(truth):
    """Label number (0 .. K - 1, colours in sorted order) of every pixel,
    -1 for void (white), and the colours."""
    colours = [c for c in np.unique(truth.reshape(-1, 3), axis=0) if tuple(c) != (255, 255, 255)]
    t = np.full(truth.shape[:2], -1, int)
    for k, c in enumerate(colours):
        t[(truth == c).all(-1)] = k
    return t, colours


def deepest_point(mask):
    """The pixel of mask's largest 4-connected region farthest from the
    region's edge (the image border an edge too); the first in raster order
    on a tie. None for an empty mask."""
    regions, count = ndi.label(mask)
    if count == 0:
        return None
    sizes = np.bincount(regions.ravel())[1:]
    largest = regions == 1 + int(np.argmax(sizes))
    depth = ndi.distance_transform_edt(np.pad(largest, 1))[1:-1, 1:-1]
    return np.unravel_index(int(np.argmax(depth)), mask.shape)


def first_strokes(t, K):
    markers = np.zeros(t.shape, np.uint8)
    h, w = t.shape
    for k in range(K):
        p = deepest_point(t == k)
        if p is None:
            continue
        y, x = p
        for yy in range(max(0, y - 1), min(h, y + 2)):
            for xx in range(max(0, x - 5), min(w, x + 6)):
                if t[yy, xx] == k:
                    markers[yy, xx] = k + 1
    return markers


def correction(markers, t, hard):
    """markers with a disc of the true label at the deepest point of the
    largest wrong region (hard: label number per pixel)."""
    p = deepest_point((hard != t) & (t >= 0))
    if p is None:
        return markers
    y, x = p
    k = t[y, x]
    yy, xx = np.mgrid[:t.shape[0], :t.shape[1]]
    disc = ((yy - y) ** 2 + (xx - x) ** 2 <= DISC * DISC) & (t == k)
    out = markers.copy()
    out[disc] = k + 1
    return out


def accuracy(hard, t):
    scored = t >= 0
    return float((hard == t)[scored].mean())


class Quality:
    def __init__(self, module, image, segs, live):
        self.module, self.image, self.segs = module, image, segs
        self.live = module._studio.LiveQuality(image, segs) if live else None

    def __call__(self, markers):
        """Label number (marker - 1) of every pixel."""
        values = np.unique(markers[markers > 0])
        if self.live is not None:
            soft = self.live.label(markers)
        else:
            soft, _ = self.module.spread(self.image, markers, segmentations=self.segs, quality=True)
        return values[np.asarray(soft).argmax(0)].astype(int) - 1


def walker(image):
    from skimage.segmentation import random_walker
    warnings.filterwarnings("ignore", module="skimage")
    scaled = image.astype(float) / 255

    def run(markers):
        return np.asarray(random_walker(scaled, markers.astype(int), beta=3000, mode='cg_j',
                                        channel_axis=-1)).astype(int) - 1
    return run


def robot(label, t, K):
    """Strokes to each goal (None: not reached), the first accuracy and the
    mean seconds of a labelling call."""
    markers = first_strokes(t, K)
    reached = [None] * len(GOALS)
    times, first, strokes = [], None, 0
    while True:
        start = time.perf_counter()
        hard = label(markers)
        times.append(time.perf_counter() - start)
        acc = accuracy(hard, t)
        first = acc if first is None else first
        for g, goal in enumerate(GOALS):
            if reached[g] is None and acc >= goal:
                reached[g] = strokes
        if reached[-1] is not None or strokes == MAX_STROKES:
            break
        markers = correction(markers, t, hard)
        strokes += 1
    return reached, first, float(np.mean(times))


def shown(n):
    return '>%d' % MAX_STROKES if n is None else str(n)


def counted(n):
    return MAX_STROKES + 1 if n is None else n


def main():
    args = sys.argv[1:]
    live = '--live' in args
    with_walker = '--no-walker' not in args
    only = [args[i + 1] for i, a in enumerate(args) if a == '--only' and i + 1 < len(args)]
    args = [a for i, a in enumerate(args)
            if a not in ('--live', '--no-walker', '--only') and (i == 0 or args[i - 1] != '--only')]
    if len(args) < 3:
        raise SystemExit(__doc__)
    build, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    sys.path.insert(0, os.path.join(build, 'python'))
    import labelspread
    for spec in args[2:]:
        setname, setdir = spec.split('=', 1)
        rows, seen = [], set()
        for name in sorted(os.listdir(setdir)):
            folder = os.path.join(setdir, name)
            if not os.path.exists(os.path.join(folder, name + '_truth.ppm')) or (only and name not in only):
                continue
            image = read_ppm(os.path.join(folder, name + '.ppm'))
            t, colours = truth_labels(read_ppm(os.path.join(folder, name + '_truth.ppm')))
            K = len(colours)
            # The robot draws its own strokes: a case that differs from an
            # earlier one only in its labels (CASE_dots) is the same run.
            key = hash((image.tobytes(), t.tobytes()))
            if key in seen:
                continue
            seen.add(key)
            files = [os.path.join(folder, '%s_seg%d.ppm' % (name, s)) for s in range(3)]
            segs = [read_ppm(f) for f in files] if all(map(os.path.exists, files)) else \
                labelspread.segpyramid(image, 3)
            q = robot(Quality(labelspread, image, segs, live), t, K)
            w = None
            if with_walker:
                kept = os.path.join(work, setname, name + '.walker.json')
                if os.path.exists(kept):
                    with open(kept) as f:
                        stored = json.load(f)
                    if stored.get('protocol') == PROTOCOL:
                        w = stored['result']
                if w is None:
                    w = robot(walker(image), t, K)
                    os.makedirs(os.path.dirname(kept), exist_ok=True)
                    with open(kept, 'w') as f:
                        json.dump({'protocol': PROTOCOL, 'result': w}, f)
            rows.append((name, q, w))
            print('%s/%s: quality %s, walker %s' % (setname, name, q, w), file=sys.stderr)
        print('\n%s%s:\n' % (setname, ' (live)' if live else ''))
        print('| case | quality: to 0.95 / 0.98 | random walker: to 0.95 / 0.98 | quality first | walker first '
              '| quality s/round | walker s/round |')
        print('|---|---|---|---|---|---|---|')
        for name, q, w in rows:
            wc = ['%s / %s' % (shown(w[0][0]), shown(w[0][1])), '%.3f' % w[1], '%.2f' % w[2]] if w else ['', '', '']
            print('| %s | %s / %s | %s | %.3f | %s | %.2f | %s |' % (
                name, shown(q[0][0]), shown(q[0][1]), wc[0], q[1], wc[1], q[2], wc[2]))
        if rows:
            qm = [np.mean([counted(q[0][g]) for _, q, _ in rows]) for g in range(2)]
            qs = np.mean([q[2] for _, q, _ in rows])
            if with_walker:
                wm = [np.mean([counted(w[0][g]) for _, _, w in rows]) for g in range(2)]
                ws = np.mean([w[2] for _, _, w in rows])
                print('| mean | %.1f / %.1f | %.1f / %.1f | | | %.2f | %.2f |' % (qm[0], qm[1], wm[0], wm[1], qs, ws))
                behind = [name for name, q, w in rows if counted(q[0][1]) > counted(w[0][1]) + 1]
                print('\nstrokes to 0.98, quality / walker: %.2f; more than the walker\'s plus one: %s'
                      % (qm[1] / wm[1] if wm[1] > 0 else float('nan'), ', '.join(behind) or 'none'))
            else:
                print('| mean | %.1f / %.1f | | | | %.2f | |' % (qm[0], qm[1], qs))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
