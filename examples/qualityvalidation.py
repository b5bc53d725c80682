#!/usr/bin/python3
"""A validation set for the quality mode: composites with exact truth made
from the sample pictures of Debian's python3-skimage (numpy, scipy), with
strokes and dots drawn here at their own seeds.

  /usr/bin/python3 examples/qualityvalidation.py OUT_DIR
  /usr/bin/python3 examples/qualityvalidation.py --fresh OUT_DIR

writes OUT_DIR/tune/CASE/... and OUT_DIR/held/CASE/... in the layout of a
quality set (CASE.ppm, CASE_labels.ppm, CASE_truth.ppm; white truth = void,
a one-pixel band along every border and every thin wall). Twelve scenes and
eight texture and dot scenes, each once with strokes (CASE) and once with 10
dots per label (CASE_dots); of each group the odd scenes form the tuning
half, the even ones the held-back half, so that a scene's two variants stay
in one half. Segmentation files are made with
segpyramid (bench/qualityvalidation.py does it).

With --fresh it writes OUT_DIR/fresh/CASE/... instead: six further scenes
from pictures and scene generators the two halves do not use, with strokes
drawn by another script (short straight polylines, three pixels wide) and 12
dots per label, at other seeds. It is a set to report once, untouched.
"""
import os
import sys

import numpy as np
from scipy import ndimage as ndi
from skimage import data, color, transform, draw

H, W = 240, 320
PAL = [(255, 0, 0), (0, 0, 255), (0, 180, 0), (255, 200, 0), (160, 0, 160)]


def fit(img, y0=0.0, x0=0.0, scale=1.0):
    """A 240 x 320 RGB crop (0..255 floats) of a picture, taken at the
    fractions y0, x0 of its free room after scaling it to cover the frame."""
    img = np.asarray(img, float)
    if img.ndim == 2:
        img = np.stack([img] * 3, -1)
    img = img[..., :3]
    if img.max() <= 1.0:
        img = img * 255
    s = max(H / img.shape[0], W / img.shape[1]) * scale
    r = transform.resize(img, (int(np.ceil(img.shape[0] * s)), int(np.ceil(img.shape[1] * s))),
                         anti_aliasing=True, preserve_range=True)
    y = int(y0 * (r.shape[0] - H))
    x = int(x0 * (r.shape[1] - W))
    return r[y:y + H, x:x + W]


def voronoi(rng, cells, labels):
    pts = rng.rand(cells, 2) * [H, W]
    yy, xx = np.mgrid[:H, :W]
    d = (yy[..., None] - pts[:, 0]) ** 2 + (xx[..., None] - pts[:, 1]) ** 2
    owner = d.argmin(-1)
    lab = np.arange(cells) % labels
    return lab[owner]


def blobs(seed, fraction=0.5, blur=12):
    rng = np.random.RandomState(seed)
    f = ndi.gaussian_filter(rng.randn(H, W), blur)
    return f > np.quantile(f, 1 - fraction)


def walls_of(truth, width=1):
    e = np.zeros((H, W), bool)
    e[:, 1:] |= truth[:, 1:] != truth[:, :-1]
    e[1:, :] |= truth[1:, :] != truth[:-1, :]
    return ndi.binary_dilation(e, iterations=width)


def curvy_strokes(rng, mask, count, lab, colour):
    ys, xs = np.nonzero(mask)
    for _ in range(count):
        if len(ys) == 0:
            return
        i = rng.randint(len(ys))
        y, x, a = float(ys[i]), float(xs[i]), rng.uniform(0, 2 * np.pi)
        for _ in range(rng.randint(15, 40)):
            yi, xi = int(round(y)), int(round(x))
            if not (0 <= yi < H and 0 <= xi < W) or not mask[yi, xi]:
                break
            lab[yi:yi + 2, xi:xi + 2] = colour
            a += rng.uniform(-0.4, 0.4)
            y += np.sin(a)
            x += np.cos(a)


def straight_strokes(rng, mask, count, lab, colour):
    """Polylines of two or three straight pieces, 10 to 30 pixels each, drawn
    with a 3 x 3 brush while they stay inside mask."""
    ys, xs = np.nonzero(mask)
    for _ in range(count):
        if len(ys) == 0:
            return
        i = rng.randint(len(ys))
        y, x = float(ys[i]), float(xs[i])
        for _ in range(rng.randint(2, 4)):
            a, length = rng.uniform(0, 2 * np.pi), rng.randint(10, 31)
            for _ in range(length):
                yi, xi = int(round(y)), int(round(x))
                if not (1 <= yi < H - 1 and 1 <= xi < W - 1) or not mask[yi - 1:yi + 2, xi - 1:xi + 2].all():
                    break
                lab[yi - 1:yi + 2, xi - 1:xi + 2] = colour
                y += np.sin(a)
                x += np.cos(a)


def save(root, name, img, truth, seed, void=None, strokes=curvy_strokes, dots=10, seeds=1000):
    K = truth.max() + 1
    v = walls_of(truth)
    if void is not None:
        v |= void
    tr = np.array(PAL, np.uint8)[truth]
    tr[v] = 255
    for variant in ('', '_dots'):
        rng = np.random.RandomState(seeds + seed * 7 + len(variant))
        lab = np.full((H, W, 3), 255, np.uint8)
        for k in range(K):
            inside = (truth == k) & ~v
            inner = ndi.binary_erosion(inside, iterations=3)
            if inner.sum() < 50:
                inner = ndi.binary_erosion(inside, iterations=1)
            if variant:
                ys, xs = np.nonzero(inner)
                sel = rng.choice(len(ys), min(dots, len(ys)), replace=False)
                lab[ys[sel], xs[sel]] = PAL[k]
            else:
                strokes(rng, inner, 3, lab, PAL[k])
        d = os.path.join(root, name + variant)
        os.makedirs(d, exist_ok=True)
        write_ppm(os.path.join(d, name + variant + '.ppm'), np.clip(img, 0, 255).astype(np.uint8))
        write_ppm(os.path.join(d, name + variant + '_labels.ppm'), lab)
        write_ppm(os.path.join(d, name + variant + '_truth.ppm'), tr)


def write_ppm(path, rgb):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (rgb.shape[1], rgb.shape[0]) + np.ascontiguousarray(rgb).tobytes())


def scenes():
    yy, xx = np.mgrid[:H, :W].astype(float)
    astro, moto = data.astronaut(), data.stereo_motorcycle()[0]
    hubble, retina, ihc = data.hubble_deep_field(), data.retina(), data.immunohistochemistry()
    moon, camera, page = data.moon(), data.camera(), data.page()
    grad = np.stack([120 + 100 * xx / W, 90 + 80 * yy / H, 200 - 120 * (xx + yy) / (W + H)], -1)

    # 1: astronaut blobs in the motorcycle photograph
    m = blobs(11, 0.4)
    yield 'astro_moto', np.where(m[..., None], fit(astro, 0.2, 0.3), fit(moto, 0.5, 0.5)), m.astype(int), None
    # 2: three grey textures in cells (moon, camera, page)
    t = voronoi(np.random.RandomState(12), 9, 3)
    tex = [fit(moon, 0.3, 0.3, 1.5), fit(camera, 0.5, 0.5, 2.0), fit(page, 0.5, 0.5, 2.5)]
    yield 'grey_cells', np.choose(t[..., None], tex), t, None
    # 3: thin ring in one colour gradient: outside, ring, inside
    r = np.hypot((yy - 120) / 85, (xx - 165) / 110)
    t = np.where(r < 0.85, 2, 0)
    ring = (r > 0.85) & (r < 0.85 + 8 / 95)
    t[ring] = 1
    img = grad.copy()
    img[ring] = grad[ring] * 0.45
    yield 'gradient_ring', img, t, None
    # 4: retina with ellipses of the stained-tissue picture
    t = np.zeros((H, W), int)
    for cy, cx, ry, rx in ((70, 80, 40, 55), (170, 230, 50, 60), (180, 70, 30, 40)):
        t[((yy - cy) / ry) ** 2 + ((xx - cx) / rx) ** 2 < 1] = 1
    yield 'retina_ihc', np.where(t[..., None] == 1, fit(ihc, 0.4, 0.4), fit(retina, 0.5, 0.5, 1.3)), t, None
    # 5: thin dark curves on an even, slightly noisy paper background
    rng = np.random.RandomState(15)
    t = np.zeros((H, W), int)
    for c in range(5):
        y0, x0, a = rng.uniform(20, H - 20), rng.uniform(20, W - 20), rng.uniform(0, 2 * np.pi)
        for s in range(120):
            rr, cc = draw.disk((y0, x0), 3.5, shape=(H, W))
            t[rr, cc] = 1
            a += rng.uniform(-0.15, 0.15)
            y0 = np.clip(y0 + np.sin(a), 3, H - 4)
            x0 = np.clip(x0 + np.cos(a), 3, W - 4)
    paper = 215 + ndi.gaussian_filter(rng.randn(H, W), 1.0) * 20
    ink = 70 + ndi.gaussian_filter(rng.randn(H, W), 1.0) * 25
    img = np.stack([np.where(t == 1, ink, paper) * f for f in (1.0, 0.97, 0.9)], -1)
    yield 'dark_curves', ndi.gaussian_filter(img, (0.7, 0.7, 0)), t, None
    # 6: the motorcycle photograph cut into four rooms by thin dark walls
    t = (xx > 150 + 25 * np.sin(yy / 25)).astype(int) + 2 * (yy > 110 + 20 * np.cos(xx / 40)).astype(int)
    wall = walls_of(t, 1)
    img = fit(moto, 0.3, 0.2)
    img[wall] = 25
    yield 'moto_rooms', img, t, wall
    # 7: pieces of the astronaut picture in the deep-field picture
    t = np.zeros((H, W), int)
    rng = np.random.RandomState(17)
    for _ in range(4):
        rr, cc = draw.polygon(rng.uniform(0, H, 5), rng.uniform(0, W, 5), shape=(H, W))
        t[rr, cc] = 1
    yield 'astro_hubble', np.where(t[..., None] == 1, fit(astro, 0.6, 0.6, 1.4), fit(hubble, 0.3, 0.3)), t, None
    # 8: the camera photograph, its right part tinted a little
    t = (xx > 170 + 40 * np.sin(yy / 35)).astype(int)
    img = fit(camera, 0.2, 0.2)
    img = np.where(t[..., None] == 1, img * [1.0, 0.9, 0.78], img)
    yield 'camera_tint', img, t, None
    # 9: five photographs in Voronoi cells, five labels
    t = voronoi(np.random.RandomState(19), 10, 5)
    pics = [fit(astro, 0.1, 0.1), fit(moto, 0.6, 0.8), fit(retina, 0.5, 0.5, 1.5), fit(ihc, 0.1, 0.7),
            fit(hubble, 0.7, 0.2)]
    yield 'five_photos', np.choose(t[..., None], pics), t, None
    # 10: blobs of one photograph in another crop of itself (colour alike)
    m = blobs(20, 0.35, 15)
    yield 'moto_in_moto', np.where(m[..., None], fit(moto, 0.9, 0.1), fit(moto, 0.1, 0.9)), m.astype(int), None
    # 11: stained tissue, stars and moon in bands, three labels
    t = np.clip(((yy + 30 * np.sin(xx / 30)) / 85).astype(int), 0, 2)
    pics = [fit(ihc, 0.7, 0.3), fit(hubble, 0.1, 0.8, 1.2), fit(moon, 0.7, 0.7, 1.3)]
    yield 'three_bands', np.choose(t[..., None], pics), t, None
    # 12: stripes of one gradient parted by thin dark lines, two labels taking turns
    t = ((xx + 0.4 * yy) // 55).astype(int) % 2
    wall = walls_of(t, 1)
    img = grad.copy()
    img[wall] = img[wall] * 0.4
    yield 'gradient_stripes', img, t, wall


def fresh_scenes():
    """Scenes for the fresh set: pictures and generators not used above."""
    yy, xx = np.mgrid[:H, :W].astype(float)
    rng = np.random.RandomState(501)
    # 1: the phantom picture's grey levels as labels (background, thin skull,
    # brain, bright inner parts), coloured, lit from one side, with noise
    ph = fit(io_imread('phantom.png'), 0.5, 0.5)[..., 0]
    t = np.digitize(ph, [20, 90, 180])
    t = ndi.median_filter(t, 3)
    colours = np.array([[60, 50, 70], [200, 190, 150], [120, 140, 110], [170, 160, 120]], float)
    light = (0.55 + 0.75 * xx / W)[..., None]
    img = colours[t] * light + rng.randn(H, W, 3) * 6
    yield 'phantom_lit', img, t, None
    # 2: blobs of the cell picture in the blurred-clock photograph (grey, alike)
    m = blobs(502, 0.4, 10)
    yield 'cell_clock', np.where(m[..., None], fit(io_imread('cell.png'), 0.4, 0.4, 1.2),
                                 fit(io_imread('clock_motion.png'), 0.5, 0.5)), m.astype(int), None
    # 3: three random-field textures of one mean colour, told apart by grain
    # and direction only, in wavy bands
    t = np.clip(((xx + 25 * np.sin(yy / 20)) / 110).astype(int), 0, 2)
    fields = [ndi.gaussian_filter(rng.randn(H, W), s) for s in ((1.0, 1.0), (0.7, 5.0), (5.0, 0.7))]
    fields = [f / f.std() for f in fields]
    img = np.stack([np.choose(t, fields) * 35 + c for c in (140, 120, 100)], -1)
    yield 'grain_bands', img, t, None
    # 4: three lit ellipses on a lit floor: one light falls from the left on
    # everything, so the colours of the regions overlap across the picture
    t = np.zeros((H, W), int)
    for k, (cy, cx, ry, rx) in enumerate(((60, 70, 40, 50), (170, 90, 45, 60), (110, 230, 70, 55)), 1):
        t[((yy - cy) / ry) ** 2 + ((xx - cx) / rx) ** 2 < 1] = k
    colours = np.array([[150, 130, 110], [180, 120, 90], [120, 140, 150], [160, 150, 100]], float)
    light = (0.35 + 1.0 * (1 - xx / W) * (0.8 + 0.2 * yy / H))[..., None]
    yield 'lit_ellipses', colours[t] * light + rng.randn(H, W, 3) * 4, t, None
    # 5: the text picture and the colour chart picture in Voronoi cells
    t = voronoi(np.random.RandomState(505), 8, 2)
    yield 'text_chart', np.where(t[..., None] == 1, fit(io_imread('color.png'), 0.3, 0.6, 1.3),
                                 fit(io_imread('text.png'), 0.5, 0.5)), t, None
    # 6: the microaneurysm picture and a tinted copy of itself in a checker of
    # curved cells, four labels by cell and tint
    base = fit(io_imread('microaneurysms.png'), 0.5, 0.5)
    cell = (np.floor((xx + 15 * np.sin(yy / 18)) / 80) + np.floor((yy + 15 * np.sin(xx / 23)) / 80)).astype(int) % 2
    half = (xx > W / 2).astype(int)
    t = cell + 2 * half
    tint = np.array([[1.0, 1.0, 1.0], [1.0, 0.85, 0.85], [0.85, 1.0, 0.9], [0.9, 0.9, 1.0]])
    yield 'tinted_cells', base * tint[t], t, None


def texture_scenes():
    """Texture and dot scenes drawn here from random fields, shapes and the
    sample pictures the other scenes leave out (rocket, coins), each with its
    own seed; the truth is the generator's own."""
    yy, xx = np.mgrid[:H, :W].astype(float)

    def field(rng, sy, sx=None):
        f = ndi.gaussian_filter(rng.randn(H, W), (sy, sy if sx is None else sx))
        return f / f.std()

    # 1: a night sky of stars beside a grass-like field of vertical grain,
    # parted by a wavy line
    rng = np.random.RandomState(801)
    t = (xx > 160 + 40 * np.sin(yy / 30)).astype(int)
    sky = np.zeros((H, W))
    ys, xs = rng.randint(0, H, 500), rng.randint(0, W, 500)
    sky[ys, xs] = rng.uniform(150, 400, 500)
    sky = ndi.gaussian_filter(sky, 0.7) * 4 + 20 + 6 * field(rng, 2)
    grass = 60 + 28 * field(rng, 0.6, 0.4) + 18 * field(rng, 4, 1)
    img = np.where(t[..., None] == 0, np.stack([sky * 0.9, sky * 0.95, sky * 1.1], -1),
                   np.stack([grass * 0.55, grass * 1.0, grass * 0.35], -1))
    yield 'star_grass', img, t, None
    # 2: round cells on a stained background, as under a microscope: small
    # bright discs of uneven size and shade, the stain shading slowly
    rng = np.random.RandomState(802)
    t = np.zeros((H, W), int)
    shade = np.zeros((H, W))
    for _ in range(70):
        cy, cx, r = rng.uniform(8, H - 8), rng.uniform(8, W - 8), rng.uniform(4, 9)
        rr, cc = draw.disk((cy, cx), r, shape=(H, W))
        t[rr, cc] = 1
        shade[rr, cc] = rng.uniform(0.75, 1.1)
    stain = 1 + 0.25 * field(rng, 30)
    bg = np.stack([180 * stain, 120 * stain, 190 * stain], -1)
    cell = np.stack([235 * shade, 170 * shade, 220 * shade], -1)
    img = np.where(t[..., None] == 1, cell, bg) + 10 * field(rng, 0.8)[..., None]
    yield 'stained_cells', ndi.gaussian_filter(img, (0.8, 0.8, 0)), t, None
    # 3: a plaster wall with a wooden door and a window, lit from above
    rng = np.random.RandomState(803)
    t = np.zeros((H, W), int)
    t[50:H, 40:130] = 1
    t[40:130, 190:290] = 2
    light = (1.1 - 0.35 * yy / H)[..., None]
    wall = np.stack([190, 170, 140], -1) + 12 * field(rng, 1.0)[..., None] + 10 * field(rng, 12)[..., None]
    grain = np.sin(xx / 3.0 + 4 * field(rng, 20, 3)) * 18 + 8 * field(rng, 0.5, 6)
    door = np.stack([150, 110, 75], -1) + grain[..., None]
    glass = np.stack([120 + 60 * (xx - 190) / 100, 150 + 50 * (yy - 40) / 90, 185 + 0 * xx], -1) \
        + 5 * field(rng, 1.0)[..., None]
    img = np.choose(t[..., None], [wall, door, glass]) * light
    yield 'wall_door', img, t, None
    # 4: one colour's stripes at three directions and pitches in Voronoi cells
    rng = np.random.RandomState(804)
    t = voronoi(rng, 9, 3)
    waves = [np.sin((xx * np.cos(a) + yy * np.sin(a)) * 2 * np.pi / p)
             for a, p in ((0.2, 9.0), (1.3, 7.0), (2.4, 12.0))]
    s = np.choose(t, waves) * 45 + 12 * field(rng, 0.7)
    yield 'stripe_cells', np.stack([140 + s, 120 + 0.8 * s, 90 + 0.5 * s], -1), t, None
    # 5: a spotted coat beside plain sand of the same tan, parted by blobs
    rng = np.random.RandomState(805)
    m = blobs(806, 0.45, 14)
    spots = field(rng, 3.0) > 1.0
    tan = np.stack([200, 165, 110], -1) + 10 * field(rng, 0.8)[..., None]
    coat = np.where(spots[..., None], np.stack([70, 50, 30], -1) + 0 * tan, tan)
    sand = tan + 14 * field(rng, 1.5)[..., None] - 8
    yield 'spots_sand', np.where(m[..., None], coat, sand), m.astype(int), None
    # 6: the coins picture's texture in blobs on the rocket photograph
    m = blobs(807, 0.35, 12)
    yield 'coins_rocket', np.where(m[..., None], fit(io_imread('coins.png'), 0.5, 0.5, 1.3),
                                   fit(io_imread('rocket.jpg'), 0.4, 0.5)), m.astype(int), None
    # 7: three noise textures of one mean grey-green told apart by their
    # contrast alone, in wavy bands
    rng = np.random.RandomState(808)
    t = np.clip(((yy + 20 * np.sin(xx / 25)) / 80).astype(int), 0, 2)
    f = field(rng, 0.8) * np.choose(t, [8.0, 25.0, 55.0])
    yield 'contrast_bands', np.stack([110 + f, 130 + f, 100 + f], -1), t, None
    # 8: a polka-dot cloth (small dark dots on a gradient) on plain cloth of
    # the same gradient, three labels: plain, dotted, and a checked patch
    rng = np.random.RandomState(809)
    t = np.zeros((H, W), int)
    rr, cc = draw.polygon([30, 20, 200, 220], [20, 170, 190, 40], shape=(H, W))
    t[rr, cc] = 1
    rr, cc = draw.ellipse(150, 250, 70, 55, shape=(H, W))
    t[rr, cc] = 2
    base = np.stack([180 + 40 * xx / W, 140 + 30 * yy / H, 120 - 20 * xx / W], -1)
    dots = (np.hypot((yy % 14) - 7, (xx % 14) - 7) < 3.2)
    checks = ((yy // 6 + xx // 6) % 2).astype(float)
    img = base.copy()
    img[(t == 1) & dots] *= 0.35
    img[t == 2] *= (0.75 + 0.35 * checks[t == 2])[:, None]
    yield 'polka_cloth', img + 5 * field(rng, 0.7)[..., None], t, None


def io_imread(name):
    from skimage import io
    return io.imread(os.path.join(os.path.dirname(data.__file__), name))


def main():
    args = sys.argv[1:]
    fresh = '--fresh' in args
    args = [a for a in args if a != '--fresh']
    if len(args) != 1:
        raise SystemExit(__doc__)
    out = args[0]
    if fresh:
        for n, (name, img, truth, void) in enumerate(fresh_scenes()):
            save(os.path.join(out, 'fresh'), name, img, truth, n, void, straight_strokes, 12, 7000)
        return
    for n, (name, img, truth, void) in enumerate(scenes()):
        save(os.path.join(out, 'tune' if n % 2 == 0 else 'held'), name, img, truth, n, void)
    for n, (name, img, truth, void) in enumerate(texture_scenes()):
        save(os.path.join(out, 'tune' if n % 2 == 0 else 'held'), name, img, truth, n, void, seeds=9000)


if __name__ == '__main__':
    main()
