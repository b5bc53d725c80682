#!/usr/bin/python3
"""Accuracy of labelspread --quality beside the default run and a random
walker, case by case, on quality sets (folders of CASE/ with CASE.ppm,
CASE_labels.ppm, CASE_truth.ppm and optionally CASE_seg0..2.ppm).

  /usr/bin/python3 bench/qualityvalidation.py BUILD_DIR WORK_DIR NAME=SET_DIR...

Cases with their own segmentation files use them; the others get
segpyramid's three. The default run and the random walker (scikit-image,
cg_j, beta 3000, the image scaled to 0..1) are computed once per case and
kept in WORK_DIR; --quality runs every time. With --points, every case is
also labelled from dense points (one every 16 pixels from the truth, void
skipped) with --quality and no segmentation files. Prints one markdown
table per set and its mean. Accuracy: correct / scored pixels, white truth
pixels left out.
"""
import os
import shutil
import subprocess
import sys

import numpy as np

def read_ppm(path):
    with open(path, 'rb') as f:
        raw = f.read()
    parts = raw.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][:w * h * 3], np.uint8).reshape(h, w, 3)


def accuracy(result, truth):
    scored = (truth != 255).any(-1)
    return float(((result == truth).all(-1) & scored).sum() / scored.sum())


def labelspread(build, folder, name, labels, tag, quality, segs, env=None):
    out = os.path.join(folder, tag + '_')
    args = [os.path.join(build, 'labelspread')] + (['--quality'] if quality else [])
    args += [name + '.ppm', str(segs), labels, '0', '0.3', '1', out]
    log = subprocess.run(args, cwd=folder, capture_output=True, text=True, env=env)
    if log.returncode:
        raise SystemExit('%s failed in %s: %s' % (' '.join(args), folder, log.stderr))
    factor = ''
    for line in log.stdout.splitlines():
        if 'colour model weight' in line:
            factor = line.split()[-1]
    return read_ppm(out + 'KestrumResults/' + name + '_dense.ppm'), factor


def random_walker(folder, name, labels):
    from skimage.segmentation import random_walker as rw
    img = read_ppm(os.path.join(folder, name + '.ppm')).astype(float) / 255
    lab = read_ppm(os.path.join(folder, labels))
    colours = [c for c in np.unique(lab.reshape(-1, 3), axis=0) if tuple(c) != (255, 255, 255)]
    markers = np.zeros(lab.shape[:2], int)
    for k, c in enumerate(colours):
        markers[(lab == c).all(-1)] = k + 1
    res = rw(img, markers, beta=3000, mode='cg_j', channel_axis=-1)
    return np.array(colours, np.uint8)[np.array(res) - 1]


def cached(path, make):
    if os.path.exists(path + '.npy'):
        return np.load(path + '.npy')
    a = make()
    np.save(path + '.npy', a)
    return a


def points(truth, step=16):
    lab = np.full(truth.shape, 255, np.uint8)
    lab[step // 2::step, step // 2::step] = truth[step // 2::step, step // 2::step]
    return lab


def write_ppm(path, rgb):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (rgb.shape[1], rgb.shape[0]) + np.ascontiguousarray(rgb).tobytes())


def main():
    args = sys.argv[1:]
    dense = '--points' in args
    args = [a for a in args if a != '--points']
    if len(args) < 3:
        raise SystemExit(__doc__)
    build, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    for spec in args[2:]:
        setname, setdir = spec.split('=', 1)
        rows, sums = [], []
        for name in sorted(os.listdir(setdir)):
            src = os.path.join(setdir, name)
            if not os.path.exists(os.path.join(src, name + '_truth.ppm')):
                continue
            folder = os.path.join(work, setname, name)
            if not os.path.isdir(folder):
                os.makedirs(folder)
                for f in os.listdir(src):
                    shutil.copy(os.path.join(src, f), folder)
                    os.chmod(os.path.join(folder, f), 0o644)
                if not os.path.exists(os.path.join(folder, name + '_seg0.ppm')):
                    subprocess.run([os.path.join(build, 'segpyramid'), name + '.ppm', '3'], cwd=folder,
                                   check=True, capture_output=True)
                write_ppm(os.path.join(folder, 'points.ppm'), points(read_ppm(os.path.join(folder, name + '_truth.ppm'))))
            truth = read_ppm(os.path.join(folder, name + '_truth.ppm'))
            labels = name + '_labels.ppm'
            default = cached(os.path.join(folder, 'default'),
                             lambda: labelspread(build, folder, name, labels, 'default', False, 3)[0])
            walker = cached(os.path.join(folder, 'walker'), lambda: random_walker(folder, name, labels))
            quality, factor = labelspread(build, folder, name, labels, 'quality', True, 3)
            row = [accuracy(walker, truth), accuracy(default, truth), accuracy(quality, truth)]
            if dense:
                row.append(accuracy(labelspread(build, folder, name, 'points.ppm', 'points', True, 0)[0], truth))
            rows.append((name, row, factor))
            sums.append(row)
        best = [max(r[0], r[1]) for _, r, _ in rows]
        print('\n%s:\n' % setname)
        print('| case | random walker | default run | quality | factor |' + (' quality, dense points |' if dense else ''))
        print('|---|---|---|---|---|' + ('---|' if dense else ''))
        for (name, row, factor), b in zip(rows, best):
            mark = ' (-%.3f)' % (b - row[2]) if row[2] < b - 0.02 else ''
            cells = ['%.3f' % v for v in row[:3]]
            cells[2] += mark
            cells.append(factor)
            cells += ['%.3f' % v for v in row[3:]]
            print('| %s | %s |' % (name, ' | '.join(cells)))
        mean = np.mean(np.array(sums), 0)
        print('| mean | %s | |%s' % (' | '.join('%.3f' % v for v in mean[:3]),
                                      ' %.3f |' % mean[3] if dense else ''))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
