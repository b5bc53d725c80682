#!/usr/bin/env python3
"""Quality cases of our own, from the sample pictures of Debian's
python3-skimage (with numpy and scipy), for checking the quality mode on
images it was not tuned to.

  python3 examples/qualitycases.py OUT_DIR

writes OUT_DIR/CASE/CASE.ppm, CASE_labels.ppm and CASE_truth.ppm for coins,
coins_dots, horse, horse_dots, rocket, brickwall and brickwall_dots (the
layout of a quality set; make the segmentation files with segpyramid
CASE.ppm 3 and measure with examples/quality.sh OUT_DIR). The truth comes
from thresholds and shapes (coins: Otsu's threshold, small parts removed,
each coin its convex hull, the top rows void; rocket: the blue sky by hue
and saturation; horse: the silhouette pasted with cat fur onto the coffee
picture; brickwall: regions of one brick texture parted by thin dark walls,
the walls void), with a void band along every edge. Strokes (short lines) or
10 dots per label are drawn at fixed random seeds inside the eroded truth.
"""
import os
import sys
import numpy as np
from skimage import data, io, filters, morphology, transform, color, draw
from scipy import ndimage as ndi
PAL = [(255,0,0),(0,0,255),(0,180,0),(255,200,0),(160,0,160)]
def save(name, img, truth, strokes=4, dots=None, seed=1, band=1, extra_void=None):
    H, W = truth.shape
    K = truth.max()+1
    rng = np.random.RandomState(seed)
    lab = np.full((H,W,3),255,np.uint8)
    for k in range(K):
        inner = ndi.binary_erosion(truth==k, iterations=5)
        ys, xs = np.nonzero(inner)
        if len(ys)==0: ys, xs = np.nonzero(truth==k)
        if dots:
            sel = rng.choice(len(ys), dots, replace=False)
            lab[ys[sel], xs[sel]] = PAL[k]
        else:
            for s in range(strokes):
                i = rng.randint(len(ys)); a = rng.uniform(0, np.pi); L = rng.randint(10, 30)
                rr, cc = draw.line(ys[i], xs[i], int(np.clip(ys[i]+L*np.sin(a),0,H-1)), int(np.clip(xs[i]+L*np.cos(a),0,W-1)))
                m = inner[rr, cc]
                for dy in (0,1):
                    r2 = np.clip(rr[m]+dy,0,H-1)
                    lab[r2, cc[m]] = PAL[k]
    edge = np.zeros((H,W),bool)
    edge[:,1:] |= truth[:,1:]!=truth[:,:-1]; edge[1:,:] |= truth[1:,:]!=truth[:-1,:]
    void = ndi.binary_dilation(edge, iterations=band)
    if extra_void is not None: void |= extra_void
    tr = np.array(PAL,np.uint8)[truth]; tr[void] = 255
    os.makedirs(name, exist_ok=True)
    io.imsave(f'{name}/{name}.ppm', img.astype(np.uint8), check_contrast=False)
    io.imsave(f'{name}/{name}_labels.ppm', lab, check_contrast=False)
    io.imsave(f'{name}/{name}_truth.ppm', tr, check_contrast=False)
if len(sys.argv) != 2:
    raise SystemExit(__doc__)
os.makedirs(sys.argv[1], exist_ok=True)
os.chdir(sys.argv[1])
# coins: grey photo; truth by Otsu, holes filled, small parts removed
c = data.coins().astype(float)
t = c > filters.threshold_otsu(c)
t = morphology.binary_opening(t, morphology.disk(2))
t = t & ~morphology.binary_dilation(morphology.binary_opening(c > 0.9 * c[:12].mean(), morphology.disk(1)) & (np.arange(c.shape[0])[:, None] < 40), morphology.disk(1))
t = ndi.binary_fill_holes(t)
lbl, nl = ndi.label(t)
for i in range(1, nl+1):
    if (lbl == i)[0].any(): t[lbl == i] = False
t = morphology.remove_small_objects(t, 300)
t = morphology.convex_hull_object(ndi.binary_erosion(ndi.binary_dilation(t, iterations=3), iterations=3))
t = morphology.remove_small_objects(t, 300)
lbl, nl = ndi.label(t)
for i in range(1, nl+1):
    ys, xs = np.nonzero(lbl == i)
    if ys.min() == 0: t[lbl == i] = False
img = np.stack([c]*3,-1)
top = np.arange(c.shape[0])[:, None].repeat(c.shape[1], 1) < 50
save('coins', img, t.astype(int), strokes=3, extra_void=top)
save('coins_dots', img, t.astype(int), dots=10, seed=2, extra_void=top)
# horse silhouette filled with cat fur, on coffee-table wood, with a thin dark fence
horse = ~data.horse()
horse = transform.resize(horse, (240, 320*0+int(240*horse.shape[1]/horse.shape[0])), order=0) > 0.5
H, W = 240, 320
hm = np.zeros((H,W),bool); hm[:, :min(W,horse.shape[1])] = horse[:, :W]
cat = data.chelsea()[60:300, 100:420]; cof = data.coffee()[100:340, 20:340]
img = np.where(hm[...,None], cat, cof).astype(float)
truth = hm.astype(int)
save('horse', img, truth, strokes=3, seed=3)
save('horse_dots', img, truth, dots=10, seed=4)
# rocket: sky (blue) vs the rest; truth by colour; 320 wide
r = transform.resize(data.rocket(), (240, 320*0+int(240*427/640)*0+360), anti_aliasing=True)*255
r = r[:, 20:340]
hsv = color.rgb2hsv(r/255)
sky = (hsv[...,0]>0.5)&(hsv[...,0]<0.7)&(hsv[...,1]>0.25)
sky = morphology.remove_small_objects(ndi.binary_fill_holes(morphology.binary_opening(sky, morphology.disk(1))),200)
save('rocket', r, (~sky).astype(int), strokes=4, seed=5, band=2)
# astronaut: three labels by colour regions is unreliable; use the suit (white) / background by hand box? skip
# brickwall: one brick texture, two labels split by a thin mortar-coloured line and a slight hue shift
b = np.tile(data.brick(), (1,1))[:240,:320].astype(float)
yy, xx = np.mgrid[:H,:W]
lab3 = (xx > 160 + 30*np.sin(yy/30)).astype(int) + ((yy > 150)&(xx < 120)).astype(int)*2
wall = np.zeros((H,W),bool)
wall[:,1:] |= lab3[:,1:]!=lab3[:,:-1]; wall[1:,:] |= lab3[1:,:]!=lab3[:-1,:]
wall = ndi.binary_dilation(wall, iterations=1)
img = np.stack([b*1.0, b*0.9, b*0.8],-1)
img[wall] = 30
save('brickwall', img, lab3, strokes=3, seed=6, extra_void=wall)
save('brickwall_dots', img, lab3, dots=10, seed=7, extra_void=wall)
