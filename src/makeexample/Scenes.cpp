// makeexample's still scene: the objects, the nested segmentations that
// follow their edges, the strokes, the true labelling, and the still
// scene's files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CTensor.h"
#include "ExampleScene.h"
#include "ExitStatus.h"
#include "Palette.h"

namespace NExample {

namespace {

// Object membership of a pixel centre.
int objectAt(const Scene& sc, int x, int y) {
  const double W = sc.w, H = sc.h;
  // 1: disc
  {
    // The pixel centre is moved back by the object's shift, so the shape itself stays written for
    // frame 0: with dx[1] = 8, pixel x = 100 is tested at 92.5.
    const double px = x + 0.5 - sc.dx[1], py = y + 0.5 - sc.dy[1];
    const double dx = px - 0.25 * W, dy = py - 0.38 * H, r = 0.2 * H;
    // The radius depends on the height alone, which keeps the disc round at any aspect ratio.
    // Where shapes overlap the first test that matches wins: disc, then rectangle, then ellipse.
    if (dx * dx + dy * dy <= r * r) return 1;
  }
  // 2: rectangle
  {
    const double px = x + 0.5 - sc.dx[2], py = y + 0.5 - sc.dy[2];
    if (px >= 0.55 * W && px <= 0.88 * W && py >= 0.15 * H && py <= 0.50 * H) return 2;
  }
  // 3: ellipse
  {
    const double px = x + 0.5 - sc.dx[3], py = y + 0.5 - sc.dy[3];
    const double dx = (px - 0.60 * W) / (0.26 * W), dy = (py - 0.76 * H) / (0.15 * H);
    if (dx * dx + dy * dy <= 1.0) return 3;
  }
  return 0;
}

// Seeds on a jittered grid of spacing aStep; each grid cell holds one seed.
struct Seeds {
  double step;
  int nx, ny;
  // Row by row: the seed of cell (gx, gy) is at gy * nx + gx, the index nearestSeed computes.
  std::vector<double> x, y;
};

// aSalt gives each seed set its own jitter. The counts are rounded up so that the grid covers the
// whole frame; seeds of the last column or row may therefore lie beyond it.
Seeds makeSeeds(int aW, int aH, double aStep, uint32_t aSalt) {
  Seeds sd;
  sd.step = aStep;
  sd.nx = (int)std::ceil(aW / aStep);
  sd.ny = (int)std::ceil(aH / aStep);
  for (int gy = 0; gy < sd.ny; gy++)
    for (int gx = 0; gx < sd.nx; gx++) {
      const double jx = (hash4(gx, gy, aSalt, 2) % 1000) / 1000.0;
      const double jy = (hash4(gx, gy, aSalt, 3) % 1000) / 1000.0;
      // The jitter keeps a seed between 0.1 and 0.9 of its cell, so two seeds never coincide:
      // spacing 11, gx = 2 and jx = 0.5 give x = 27.5.
      sd.x.push_back((gx + 0.1 + 0.8 * jx) * aStep);
      sd.y.push_back((gy + 0.1 + 0.8 * jy) * aStep);
    }
  return sd;
}

// Index of the seed nearest to (px, py); ties go to the lower index.
int nearestSeed(const Seeds& sd, double px, double py) {
  // Two cells to each side are enough. The seed of the point's own cell is less than 1.3 steps
  // away, while a seed three cells off is at least 2.1 steps away. A point slightly beyond the
  // grid still reaches its last cells; -1 results only if the whole window misses the grid.
  const int gx = (int)std::floor(px / sd.step), gy = (int)std::floor(py / sd.step);
  int best = -1;
  double bestD = 0.0;
  for (int y = gy - 2; y <= gy + 2; y++)
    for (int x = gx - 2; x <= gx + 2; x++) {
      if (x < 0 || y < 0 || x >= sd.nx || y >= sd.ny) continue;
      const int i = y * sd.nx + x;
      const double dx = sd.x[i] - px, dy = sd.y[i] - py;
      const double d = dx * dx + dy * dy;
      if (best < 0 || d < bestD || (d == bestD && i < best)) {
        best = i;
        bestD = d;
      }
    }
  return best;
}

// Paints every segment (pixels of equal key) in its mean image colour,
// nudged until no two segments share a colour. Segments are coloured in the
// raster order of their first pixel.
void paintSegments(const std::vector<long long>& aKey, const std::vector<int>& aImage, int aW, int aH,
                   CTensor<float>& aSeg) {
  const long long n = (long long)aW * aH;
  // Keys are sparse, so the sorted distinct keys give each segment a dense index, its position
  // found by binary search.
  std::vector<long long> keys(aKey);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const size_t count = keys.size();
  std::vector<int> index(n);
  std::vector<double> sum(count * 3, 0.0);
  std::vector<long long> pixels(count, 0), first(count, -1);
  for (long long i = 0; i < n; i++) {
    const int k = (int)(std::lower_bound(keys.begin(), keys.end(), aKey[i]) - keys.begin());
    index[i] = k;
    if (first[k] < 0) first[k] = i;
    pixels[k]++;
    for (int c = 0; c < 3; c++) sum[k * 3 + c] += aImage[i * 3 + c];
  }
  std::vector<int> order(count);
  for (size_t k = 0; k < count; k++) order[k] = (int)k;
  // Each pixel belongs to one segment, so first pixels are distinct and the order has no ties: the
  // colours come out the same on every run.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return first[a] < first[b]; });
  std::set<int> used;
  std::vector<int> colour(count * 3);
  for (int k : order) {
    int rgb[3];
    for (int c = 0; c < 3; c++) rgb[c] = (int)std::lround(sum[k * 3 + c] / (double)pixels[k]);
    // Nudge: try small offsets on one channel at a time, growing outward.
    for (int step = 0;; step++) {
      // Each attempt starts again from the mean, so offsets do not add up.
      int cand[3] = {rgb[0], rgb[1], rgb[2]};
      if (step > 0) {
        // Steps 1 to 6 try +1 and -1 on red, then green, then blue; step 7 begins again on red
        // with +2.
        const int d = (step + 5) / 6;
        const int channel = ((step - 1) / 2) % 3;
        cand[channel] += (step % 2 == 1) ? d : -d;
      }
      bool ok = true;
      for (int c = 0; c < 3; c++)
        if (cand[c] < 0 || cand[c] > 255) ok = false;
      const int packed = (cand[0] << 16) | (cand[1] << 8) | cand[2];
      // Pure white is refused like a colour already taken. A segment with mean (255, 255, 255)
      // fails at steps 0 and 1 and gets (254, 255, 255) at step 2.
      if (ok && packed != 0xffffff && used.count(packed) == 0) {
        used.insert(packed);
        for (int c = 0; c < 3; c++) colour[k * 3 + c] = cand[c];
        break;
      }
    }
  }
  // The image is interleaved (i * 3 + c), the tensor planar (c * n + i).
  aSeg.setSize(aW, aH, 3);
  for (long long i = 0; i < n; i++)
    for (int c = 0; c < 3; c++) aSeg.data()[c * n + i] = (float)colour[index[i] * 3 + c];
}

}  // namespace

// Needs aLabels of at least 2, since objects are taken modulo aLabels - 1. With 3 labels, objects
// 1, 2, 3 get labels 1, 2, 1.
int labelOf(int aObject, int aLabels) { return aObject == 0 ? 0 : 1 + (aObject - 1) % (aLabels - 1); }

Scene makeScene(int aW, int aH, int aFrame) {
  Scene sc;
  sc.w = aW;
  sc.h = aH;
  sc.s = std::min(aW / 320.0, aH / 240.0);
  sc.frame = aFrame;
  const int t = swing(aFrame);
  const int stepX[4] = {0, 2, -2, 2}, stepY[4] = {0, 1, 1, -1};
  for (int k = 1; k < 4; k++) {
    // Shifts are rounded from the frame 0 place, not accumulated, so an object returns exactly
    // when swing is 0 again. At 320 x 240 and frame 4 the disc is at (8, 4), the rectangle at (-8,
    // 4), the ellipse at (8, -4). They must be set before objectAt reads them below.
    sc.dx[k] = (int)std::lround(stepX[k] * t * sc.s);
    sc.dy[k] = (int)std::lround(stepY[k] * t * sc.s);
  }
  const long long n = (long long)aW * aH;
  sc.object.resize(n);
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++) sc.object[(long long)y * aW + x] = objectAt(sc, x, y);
  return sc;
}

std::vector<long long> writeImageAndSegmentations(const Scene& sc, const std::string& aBase) {
  const int w = sc.w, h = sc.h;
  const long long n = (long long)w * h;
  std::vector<int> image(n * 3);
  CTensor<float> img(w, h, 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      int rgb[3];
      colourAt(sc, x, y, sc.object[i], rgb);
      for (int c = 0; c < 3; c++) {
        image[i * 3 + c] = rgb[c];
        img.data()[c * n + i] = (float)rgb[c];
      }
    }
  img.writeToPPM((aBase + ".ppm").c_str());

  // Nested segmentations: Voronoi cells of three seed sets, each finer cell
  // assigned to the coarser cell nearest to its seed, every cell cut along
  // the object edges.
  const Seeds s0 = makeSeeds(w, h, 11.0 * sc.s, 10);
  const Seeds s1 = makeSeeds(w, h, 26.0 * sc.s, 11);
  const Seeds s2 = makeSeeds(w, h, 60.0 * sc.s, 12);
  // Parents are looked up per cell, not per pixel; a pixel's own nearest coarse seed could differ
  // within one fine cell and break the nesting.
  std::vector<int> parent1(s0.x.size()), parent2(s1.x.size());
  for (size_t i = 0; i < s0.x.size(); i++) parent1[i] = nearestSeed(s1, s0.x[i], s0.y[i]);
  for (size_t i = 0; i < s1.x.size(); i++) parent2[i] = nearestSeed(s2, s1.x[i], s1.y[i]);
  std::vector<long long> key0(n), key1(n), key2(n);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      const int c0 = nearestSeed(s0, x + 0.5, y + 0.5);
      const long long obj = sc.object[i];
      // The cell index is below the seed count, so object and cell never collide: with 100 seeds,
      // object 2 and cell 7 give 207. Pixels with equal key0 share object and cell, hence also
      // key1 and key2.
      key0[i] = obj * (long long)s0.x.size() + c0;
      key1[i] = obj * (long long)s1.x.size() + parent1[c0];
      key2[i] = obj * (long long)s2.x.size() + parent2[parent1[c0]];
    }
  const std::vector<long long>* keys[3] = {&key0, &key1, &key2};
  for (int f = 0; f < 3; f++) {
    CTensor<float> seg;
    paintSegments(*keys[f], image, w, h, seg);
    seg.writeToPPM((aBase + "_seg" + std::to_string(f) + ".ppm").c_str());
  }
  return key0;
}

std::vector<int> strokeLabels(const Scene& sc, const std::vector<long long>& aKey0, int aLabels) {
  const int w = sc.w, h = sc.h;
  const long long n = (long long)w * h;
  // Boundary pixels of the finest segmentation: both pixels of every
  // horizontally or vertically adjacent pair that differ.
  std::vector<char> boundary(n, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      // Each pair is visited once, from its left or upper pixel, and marks both sides.
      if (x + 1 < w && aKey0[i] != aKey0[i + 1]) boundary[i] = boundary[i + 1] = 1;
      if (y + 1 < h && aKey0[i] != aKey0[i + w]) boundary[i] = boundary[i + w] = 1;
    }
  // Pixels at least 3 pixels away from every other object (so strokes stay
  // well inside the object they label).
  const int margin = std::max(3, (int)std::lround(3.0 * sc.s));
  // Tests a square of 2 * margin + 1 pixels a side, 7 x 7 at margin 3. Leaving the frame counts as
  // failing, so strokes also keep off its edges.
  auto inside = [&](int x, int y, int aObject) {
    for (int dy = -margin; dy <= margin; dy++)
      for (int dx = -margin; dx <= margin; dx++) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) return false;
        if (sc.object[(long long)yy * w + xx] != aObject) return false;
      }
    return true;
  };

  // Laid out for the objects' frame 0 places; the shifts in sc are not applied here.
  const Stroke strokes[] = {
      // background
      {0.05, 0.08, 0.30, 0.08, 0},
      {0.05, 0.70, 0.12, 0.92, 0},
      {0.93, 0.55, 0.93, 0.90, 0},
      {0.40, 0.55, 0.52, 0.57, 0},
      // disc
      {0.18, 0.30, 0.32, 0.42, 1},
      {0.20, 0.48, 0.28, 0.48, 1},
      // rectangle
      {0.60, 0.22, 0.82, 0.22, 2},
      {0.70, 0.30, 0.70, 0.45, 2},
      // ellipse
      {0.45, 0.75, 0.72, 0.75, 3},
      {0.62, 0.66, 0.66, 0.84, 3},
  };
  const double radius = std::max(1.0, 1.0 * sc.s);
  std::vector<int> label(n, -1);
  for (const Stroke& st : strokes) {
    const int lab = labelOf(st.object, aLabels);
    const double x0 = st.x0 * w, y0 = st.y0 * h, x1 = st.x1 * w, y1 = st.y1 * h;
    const double len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    // Two samples per pixel of length leave no gaps along the line, and at least one step keeps
    // the division for t defined.
    const int steps = std::max(1, (int)std::ceil(len * 2.0));
    for (int k = 0; k <= steps; k++) {
      const double t = (double)k / steps;
      const double cx = x0 + t * (x1 - x0), cy = y0 + t * (y1 - y0);
      const int r = (int)std::ceil(radius);
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          // At radius 1 this leaves a plus of five pixels.
          if (dx * dx + dy * dy > radius * radius) continue;
          const int x = (int)std::floor(cx) + dx, y = (int)std::floor(cy) + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const long long i = (long long)y * w + x;
          // Strokes may thus be interrupted where they cross segment boundaries.
          if (boundary[i] || !inside(x, y, st.object)) continue;
          label[i] = lab;
        }
    }
  }
  return label;
}

void writeTruth(const Scene& sc, int aLabels, const std::string& aPath) {
  const long long n = (long long)sc.w * sc.h;
  CTensor<float> truth(sc.w, sc.h, 3);
  for (long long i = 0; i < n; i++) {
    const int lab = labelOf(sc.object[i], aLabels);
    // The palette is indexed by label, so it needs an entry for each label in use.
    truth.data()[i] = (float)mR[lab];
    truth.data()[n + i] = (float)mG[lab];
    truth.data()[2 * n + i] = (float)mB[lab];
  }
  truth.writeToPPM(aPath.c_str());
}

int writeStill(const std::string& aBase, int w, int h, int aLabels) {
  const Scene sc = makeScene(w, h, 0);
  const std::vector<long long> key0 = writeImageAndSegmentations(sc, aBase);
  const std::vector<int> label = strokeLabels(sc, key0, aLabels);
  const long long n = (long long)w * h;
  // Pixels without a stroke stay white.
  CTensor<float> sparse(w, h, 3, 255.0f);
  for (long long i = 0; i < n; i++) {
    if (label[i] < 0) continue;
    sparse.data()[i] = (float)mR[label[i]];
    sparse.data()[n + i] = (float)mG[label[i]];
    sparse.data()[2 * n + i] = (float)mB[label[i]];
  }
  sparse.writeToPPM((aBase + "_labels.ppm").c_str());
  writeTruth(sc, aLabels, aBase + "_truth.ppm");
  writeTracks(label, 3, aBase + "_tracks.dat", [w](long long i, int f, double& x, double& y) {
    // Over frames 0 to 2 the fractions are 0.1, 0.4, 0.7 in x and 0, 0.25, 0.5 in y, so truncation
    // gives the same pixel. A fourth frame would add 1.0 to x and reach the next one.
    x = (int)(i % w) + 0.1 + 0.3 * f;
    y = (int)(i / w) + 0.25 * f;
  });
  return kExitOk;
}

}  // namespace NExample
