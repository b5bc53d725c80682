// Writes a small synthetic scene for labelspread: a colour image of a few
// textured, noisy objects on a background, three nested segmentation files
// that follow the objects' edges, a sparse-label image with a few strokes per
// object, a track file with the same points and the true labelling (every
// pixel in the colour of the label whose strokes lie on its object), against
// which labelscore measures a result.
//
//   makeexample [--frames N] [folder [width height [labels [name]]]]
//
// Defaults: folder "examples", 320 x 240, 4 labels, name "scene". With
// --frames N it writes a short video instead: the objects move a few pixels
// per frame, one track file follows them, and every frame has its image,
// segmentations and true labelling. The output
// depends only on the arguments (integer hashing, no library random numbers),
// so every machine writes the same bytes.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "CCommandLine.h"
#include "CImageFile.h"
#include "COutputFile.h"
#include "CTensor.h"
#include "EFileError.h"
#include "ExitStatus.h"
#include "Palette.h"

namespace {

uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

uint32_t hash4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return mix(a * 0x9e3779b9U ^ mix(b * 0x85ebca6bU ^ mix(c * 0xc2b2ae35U ^ mix(d + 0x27d4eb2fU))));
}

// Integer in [-aRange, aRange] from a hash.
int noise(uint32_t aHash, int aRange) { return (int)(aHash % (uint32_t)(2 * aRange + 1)) - aRange; }

struct Scene {
  int w, h;
  double s;  // scale relative to 320 x 240
  int frame = 0;  // frame of a video (0 for a still scene)
  // Whole-pixel shift of every object (index 1..3) at this frame; the
  // background (index 0) stays.
  int dx[4] = {0, 0, 0, 0}, dy[4] = {0, 0, 0, 0};
  std::vector<int> object;  // 0 background, 1..3 objects
};

// Object membership of a pixel centre.
int objectAt(const Scene& sc, int x, int y) {
  const double W = sc.w, H = sc.h;
  // 1: disc
  {
    const double px = x + 0.5 - sc.dx[1], py = y + 0.5 - sc.dy[1];
    const double dx = px - 0.25 * W, dy = py - 0.38 * H, r = 0.2 * H;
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

// Colour of a pixel: base colour, a texture per object (moving with it), and
// noise that changes from frame to frame.
void colourAt(const Scene& sc, int aX, int aY, int aObject, int aRGB[3]) {
  const double s = sc.s;
  const int x = aX - sc.dx[aObject], y = aY - sc.dy[aObject];
  int base[3];
  int tex = 0;
  switch (aObject) {
    case 1: {  // reddish disc with diagonal stripes
      base[0] = 185; base[1] = 75; base[2] = 60;
      tex = ((int)std::floor((x + y) / (7.0 * s)) % 2 == 0) ? 22 : -22;
      break;
    }
    case 2: {  // green rectangle with a checker pattern
      base[0] = 70; base[1] = 150; base[2] = 80;
      const int cx = (int)std::floor(x / (10.0 * s)), cy = (int)std::floor(y / (10.0 * s));
      tex = ((cx + cy) % 2 == 0) ? 20 : -20;
      break;
    }
    case 3: {  // blue ellipse with rings
      base[0] = 60; base[1] = 85; base[2] = 175;
      const double dx = x - 0.60 * sc.w, dy = y - 0.76 * sc.h;
      const int ring = (int)std::floor(std::sqrt(dx * dx + dy * dy) / (6.0 * s));
      tex = (ring % 2 == 0) ? 18 : -18;
      break;
    }
    default: {  // sandy background, brighter to the right, fine blotches
      base[0] = 150 + (int)(30.0 * x / sc.w);
      base[1] = 135 + (int)(20.0 * y / sc.h);
      base[2] = 105;
      const int bx = (int)std::floor(x / (5.0 * s)), by = (int)std::floor(y / (5.0 * s));
      tex = noise(hash4(bx, by, 0, 7), 12);
      break;
    }
  }
  for (int c = 0; c < 3; c++) {
    const int v = base[c] + tex + noise(hash4(aX, aY, c, 1 + 16 * (uint32_t)sc.frame), 16);
    aRGB[c] = std::min(255, std::max(0, v));
  }
}

// Seeds on a jittered grid of spacing aStep; each grid cell holds one seed.
struct Seeds {
  double step;
  int nx, ny;
  std::vector<double> x, y;
};

Seeds makeSeeds(int aW, int aH, double aStep, uint32_t aSalt) {
  Seeds sd;
  sd.step = aStep;
  sd.nx = (int)std::ceil(aW / aStep);
  sd.ny = (int)std::ceil(aH / aStep);
  for (int gy = 0; gy < sd.ny; gy++)
    for (int gx = 0; gx < sd.nx; gx++) {
      const double jx = (hash4(gx, gy, aSalt, 2) % 1000) / 1000.0;
      const double jy = (hash4(gx, gy, aSalt, 3) % 1000) / 1000.0;
      sd.x.push_back((gx + 0.1 + 0.8 * jx) * aStep);
      sd.y.push_back((gy + 0.1 + 0.8 * jy) * aStep);
    }
  return sd;
}

// Index of the seed nearest to (px, py); ties go to the lower index.
int nearestSeed(const Seeds& sd, double px, double py) {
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
  std::sort(order.begin(), order.end(), [&](int a, int b) { return first[a] < first[b]; });
  std::set<int> used;
  std::vector<int> colour(count * 3);
  for (int k : order) {
    int rgb[3];
    for (int c = 0; c < 3; c++) rgb[c] = (int)std::lround(sum[k * 3 + c] / (double)pixels[k]);
    // Nudge: try small offsets on one channel at a time, growing outward.
    for (int step = 0;; step++) {
      int cand[3] = {rgb[0], rgb[1], rgb[2]};
      if (step > 0) {
        const int d = (step + 5) / 6;
        const int channel = ((step - 1) / 2) % 3;
        cand[channel] += (step % 2 == 1) ? d : -d;
      }
      bool ok = true;
      for (int c = 0; c < 3; c++)
        if (cand[c] < 0 || cand[c] > 255) ok = false;
      const int packed = (cand[0] << 16) | (cand[1] << 8) | cand[2];
      if (ok && packed != 0xffffff && used.count(packed) == 0) {
        used.insert(packed);
        for (int c = 0; c < 3; c++) colour[k * 3 + c] = cand[c];
        break;
      }
    }
  }
  aSeg.setSize(aW, aH, 3);
  for (long long i = 0; i < n; i++)
    for (int c = 0; c < 3; c++) aSeg.data()[c * n + i] = (float)colour[index[i] * 3 + c];
}

// A stroke: a thick line segment from (x0, y0) to (x1, y1) in relative
// coordinates, carrying the label of the object it lies in.
struct Stroke {
  double x0, y0, x1, y1;
  int object;
};

// Label of an object: 0 for the background, the objects share labels 1 to
// aLabels - 1 in turn.
int labelOf(int aObject, int aLabels) { return aObject == 0 ? 0 : 1 + (aObject - 1) % (aLabels - 1); }

// A whole decimal number (digits only, at most 9 of them) or -1.
int wholeNumber(const char* aText) {
  int v = 0, digits = 0;
  for (const char* c = aText; *c; c++, digits++) {
    if (*c < '0' || *c > '9' || digits == 9) return -1;
    v = v * 10 + (*c - '0');
  }
  return digits > 0 ? v : -1;
}

// Triangle wave of period 16 through 0, 4, 0, -4: an object's step count
// from its place at frame 0.
int swing(int aFrame) {
  const int p = aFrame % 16;
  return p <= 4 ? p : p <= 12 ? 8 - p : p - 16;
}

// The scene at a frame: every object shifted by whole pixels, a few per frame
// (frame 0: the still scene).
Scene makeScene(int aW, int aH, int aFrame) {
  Scene sc;
  sc.w = aW;
  sc.h = aH;
  sc.s = std::min(aW / 320.0, aH / 240.0);
  sc.frame = aFrame;
  const int t = swing(aFrame);
  const int stepX[4] = {0, 2, -2, 2}, stepY[4] = {0, 1, 1, -1};
  for (int k = 1; k < 4; k++) {
    sc.dx[k] = (int)std::lround(stepX[k] * t * sc.s);
    sc.dy[k] = (int)std::lround(stepY[k] * t * sc.s);
  }
  const long long n = (long long)aW * aH;
  sc.object.resize(n);
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++) sc.object[(long long)y * aW + x] = objectAt(sc, x, y);
  return sc;
}

// Writes BASE.ppm and the nested segmentations BASE_seg0 ... BASE_seg2;
// returns the segment keys of the finest one.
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
  std::vector<int> parent1(s0.x.size()), parent2(s1.x.size());
  for (size_t i = 0; i < s0.x.size(); i++) parent1[i] = nearestSeed(s1, s0.x[i], s0.y[i]);
  for (size_t i = 0; i < s1.x.size(); i++) parent2[i] = nearestSeed(s2, s1.x[i], s1.y[i]);
  std::vector<long long> key0(n), key1(n), key2(n);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      const int c0 = nearestSeed(s0, x + 0.5, y + 0.5);
      const long long obj = sc.object[i];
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

// Label of every pixel covered by a stroke (-1 elsewhere). Strokes keep off
// the boundaries of the finest segmentation (keys aKey0) and stay well inside
// their object.
std::vector<int> strokeLabels(const Scene& sc, const std::vector<long long>& aKey0, int aLabels) {
  const int w = sc.w, h = sc.h;
  const long long n = (long long)w * h;
  // Boundary pixels of the finest segmentation: both pixels of every
  // horizontally or vertically adjacent pair that differ.
  std::vector<char> boundary(n, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      if (x + 1 < w && aKey0[i] != aKey0[i + 1]) boundary[i] = boundary[i + 1] = 1;
      if (y + 1 < h && aKey0[i] != aKey0[i + w]) boundary[i] = boundary[i + w] = 1;
    }
  // Pixels at least 3 pixels away from every other object (so strokes stay
  // well inside the object they label).
  const int margin = std::max(3, (int)std::lround(3.0 * sc.s));
  auto inside = [&](int x, int y, int aObject) {
    for (int dy = -margin; dy <= margin; dy++)
      for (int dx = -margin; dx <= margin; dx++) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) return false;
        if (sc.object[(long long)yy * w + xx] != aObject) return false;
      }
    return true;
  };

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
    const int steps = std::max(1, (int)std::ceil(len * 2.0));
    for (int k = 0; k <= steps; k++) {
      const double t = (double)k / steps;
      const double cx = x0 + t * (x1 - x0), cy = y0 + t * (y1 - y0);
      const int r = (int)std::ceil(radius);
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          if (dx * dx + dy * dy > radius * radius) continue;
          const int x = (int)std::floor(cx) + dx, y = (int)std::floor(cy) + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const long long i = (long long)y * w + x;
          if (boundary[i] || !inside(x, y, st.object)) continue;
          label[i] = lab;
        }
    }
  }
  return label;
}

// True labelling: the label colour of every pixel's object, i.e. the colour
// of the strokes drawn on that object.
void writeTruth(const Scene& sc, int aLabels, const std::string& aPath) {
  const long long n = (long long)sc.w * sc.h;
  CTensor<float> truth(sc.w, sc.h, 3);
  for (long long i = 0; i < n; i++) {
    const int lab = labelOf(sc.object[i], aLabels);
    truth.data()[i] = (float)mR[lab];
    truth.data()[n + i] = (float)mG[lab];
    truth.data()[2 * n + i] = (float)mB[lab];
  }
  truth.writeToPPM(aPath.c_str());
}

// Track file: every fourth labelled pixel in raster order becomes a track
// over aFrames frames; aPosition(pixel index, frame, x, y) gives its position.
template <class Position>
void writeTracks(const std::vector<int>& aLabel, int aFrames, const std::string& aPath, Position aPosition) {
  std::vector<long long> picked;
  long long seen = 0;
  for (long long i = 0; i < (long long)aLabel.size(); i++)
    if (aLabel[i] >= 0 && (seen++ % 4) == 0) picked.push_back(i);
  COutputFile out(aPath);
  FILE* file = out.file();
  fprintf(file, "%d\n%d\n", aFrames, (int)picked.size());
  for (long long i : picked) {
    fprintf(file, "%d %d\n", aLabel[i], aFrames);
    for (int f = 0; f < aFrames; f++) {
      double x = 0.0, y = 0.0;
      aPosition(i, f, x, y);
      fprintf(file, "%.2f %.2f %d\n", x, y, f);
    }
  }
  out.commit();
}

// The still scene: image, segmentations, strokes, truth and a track file of
// the strokes over three frames, drifting by a fraction of a pixel so that
// every frame marks the same pixel.
int writeStill(const std::string& aBase, int w, int h, int aLabels) {
  const Scene sc = makeScene(w, h, 0);
  const std::vector<long long> key0 = writeImageAndSegmentations(sc, aBase);
  const std::vector<int> label = strokeLabels(sc, key0, aLabels);
  const long long n = (long long)w * h;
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
    x = (int)(i % w) + 0.1 + 0.3 * f;
    y = (int)(i / w) + 0.25 * f;
  });
  return kExitOk;
}

// A video of aFrames frames: per frame f the image BASE_ffff.ppm, its
// segmentations BASE_ffff_seg0 ... and truth BASE_ffff_truth.ppm; one track
// file BASE_tracks.dat whose tracks start on the strokes of frame 0 and
// follow their objects.
int writeVideo(const std::string& aBase, int w, int h, int aLabels, int aFrames) {
  std::vector<int> label;
  std::vector<Scene> shifts;
  for (int f = 0; f < aFrames; f++) {
    char number[16];
    snprintf(number, sizeof(number), "_%04d", f);
    const Scene sc = makeScene(w, h, f);
    const std::vector<long long> key0 = writeImageAndSegmentations(sc, aBase + number);
    if (f == 0) label = strokeLabels(sc, key0, aLabels);
    writeTruth(sc, aLabels, aBase + number + "_truth.ppm");
    Scene shift = sc;
    shift.object.clear();
    shifts.push_back(shift);
  }
  const Scene first = makeScene(w, h, 0);
  writeTracks(label, aFrames, aBase + "_tracks.dat", [&](long long i, int f, double& x, double& y) {
    const int object = first.object[i];
    x = (int)(i % w) + shifts[f].dx[object] + 0.25;
    y = (int)(i / w) + shifts[f].dy[object] + 0.5;
  });
  return kExitOk;
}

// The harder video (--motion hard): three objects that move 2 to 8 pixels a
// frame (at 320 x 240), bounce off the sides of the frame, turn about their
// centres and pass in front of one another, on a still background. Textures
// move and turn with their object: the procedural ones of the still scene,
// or pictures given with --textures.
struct Pose {
  double x, y, angle;
};

// aValue folded into [aLow, aHigh] as a point bouncing between the two.
double bounce(double aValue, double aLow, double aHigh) {
  const double span = aHigh - aLow;
  double t = std::fmod(aValue - aLow, 2.0 * span);
  if (t < 0) t += 2.0 * span;
  return aLow + (t <= span ? t : 2.0 * span - t);
}

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// The kinds of --motion: hard, and variants of it that each stress one
// thing: spin (objects turn many times over), enter (the ellipse comes in
// from the right after frame 0), return (the rectangle leaves on the left
// and comes back), light (the light dims and brightens over the frame).
enum Motion { kHard, kSpin, kEnter, kReturn, kLight };

bool parseMotion(const std::string& aName, Motion& aMotion) {
  static const char* const names[] = {"hard", "spin", "enter", "return", "light"};
  for (int k = 0; k < 5; k++)
    if (aName == names[k]) {
      aMotion = (Motion)k;
      return true;
    }
  return false;
}

struct HardScene {
  int w, h;
  double s;
  Pose pose[4];
  const std::vector<Picture>* pictures;
  Motion motion = kHard;
  double gain[2] = {1.0, 1.0};  // light on the left and right edges of the frame
};

// Object 1 disc, 2 rectangle, 3 ellipse; drawn front to back 3, 1, 2.
HardScene makeHardScene(int aW, int aH, int aFrame, const std::vector<Picture>& aPictures, Motion aMotion = kHard) {
  HardScene sc;
  sc.motion = aMotion;
  sc.w = aW;
  sc.h = aH;
  sc.s = std::min(aW / 320.0, aH / 240.0);
  sc.pictures = &aPictures;
  const double W = aW, H = aH, f = aFrame, s = sc.s, deg = 3.14159265358979323846 / 180.0;
  sc.pose[0] = {0.0, 0.0, 0.0};
  sc.pose[1] = {bounce(0.22 * W + 5.0 * s * f, 0.2 * W, 0.8 * W), bounce(0.35 * H + 1.5 * s * f, 0.25 * H, 0.7 * H),
                4.0 * deg * f};
  sc.pose[2] = {bounce(0.72 * W - 3.0 * s * f, 0.25 * W, 0.78 * W), bounce(0.32 * H + 2.5 * s * f, 0.25 * H, 0.7 * H),
                3.0 * deg * f};
  sc.pose[3] = {bounce(0.50 * W - 6.5 * s * f, 0.2 * W, 0.8 * W), bounce(0.78 * H - 3.0 * s * f, 0.3 * H, 0.8 * H),
                -2.5 * deg * f};
  switch (aMotion) {
    case kHard: break;
    case kSpin:
      // Slow paths, fast turns: 9 and 7 degrees a frame.
      sc.pose[1] = {bounce(0.25 * W + 1.0 * s * f, 0.2 * W, 0.8 * W), bounce(0.35 * H + 0.5 * s * f, 0.25 * H, 0.7 * H),
                    9.0 * deg * f};
      sc.pose[2] = {bounce(0.72 * W - 0.8 * s * f, 0.25 * W, 0.78 * W), 0.45 * H, -7.0 * deg * f};
      break;
    case kEnter: {
      // Outside the frame on the right until frame 20, then in from there.
      const double x = f < 20 ? 1.4 * W : std::max(0.65 * W, 1.4 * W - 4.0 * s * (f - 20));
      sc.pose[3] = {x, bounce(0.7 * H + 1.0 * s * f, 0.3 * H, 0.8 * H), -2.0 * deg * f};
      break;
    }
    case kReturn: {
      // Out on the left over frames 40 to 100, back in after, every 200 frames.
      const double t = std::fmod(f, 200.0);
      const double x = t < 40 ? 0.6 * W - 0.011 * W * t
                              : (t < 100 ? 0.16 * W - 0.011 * W * (t - 40) : -0.5 * W + 0.011 * W * (t - 100));
      sc.pose[2] = {x, 0.45 * H, 1.5 * deg * f};
      break;
    }
    case kLight: {
      // The light dims to 0.55 and comes back, a band sweeping across.
      const double phase = 2.0 * 3.14159265358979323846 * f / 150.0;
      sc.gain[0] = 0.775 + 0.225 * std::cos(phase);
      sc.gain[1] = 0.775 + 0.225 * std::cos(phase + 2.0);
      break;
    }
  }
  return sc;
}

// The point (aX, aY) of the frame in the coordinates of object aObject.
void toObject(const HardScene& sc, int aObject, double aX, double aY, double& aU, double& aV) {
  const Pose& p = sc.pose[aObject];
  const double dx = aX - p.x, dy = aY - p.y, c = std::cos(p.angle), sn = std::sin(p.angle);
  aU = c * dx + sn * dy;
  aV = -sn * dx + c * dy;
}

bool insideObject(const HardScene& sc, int aObject, double aU, double aV) {
  const double W = sc.w, H = sc.h;
  switch (aObject) {
    case 1: return aU * aU + aV * aV <= (0.17 * H) * (0.17 * H);
    case 2: return std::fabs(aU) <= 0.15 * W && std::fabs(aV) <= 0.12 * H;
    case 3: {
      const double a = aU / (0.14 * W), b = aV / (0.09 * H);
      return a * a + b * b <= 1.0;
    }
  }
  return false;
}

// Front-most object at the pixel centre (aX, aY); 0 for the background.
int hardObjectAt(const HardScene& sc, int aX, int aY) {
  static const int order[3] = {3, 1, 2};
  for (int k : order) {
    double u, v;
    toObject(sc, k, aX + 0.5, aY + 0.5, u, v);
    if (insideObject(sc, k, u, v)) return k;
  }
  return 0;
}

void hardColourAt(const HardScene& sc, int aFrame, int aX, int aY, int aObject, int aRGB[3]) {
  double u = aX + 0.5, v = aY + 0.5;
  if (aObject > 0) toObject(sc, aObject, u, v, u, v);
  const std::vector<Picture>& pictures = *sc.pictures;
  int base[3];
  if (!pictures.empty()) {
    // The background shows its picture scaled to cover the frame; an object
    // shows a part of its picture that moves and turns with it.
    const Picture& pic = pictures[aObject % pictures.size()];
    double px, py;
    if (aObject == 0) {
      const double scale = std::min(pic.w / (double)sc.w, pic.h / (double)sc.h);
      px = u * scale;
      py = v * scale;
    } else {
      px = 0.5 * pic.w + u + 37.0 * aObject;
      py = 0.5 * pic.h + v + 23.0 * aObject;
    }
    const int ix = std::min(pic.w - 1, std::max(0, (int)std::floor(px)));
    const int iy = std::min(pic.h - 1, std::max(0, (int)std::floor(py)));
    for (int c = 0; c < 3; c++) base[c] = pic.rgb[3 * ((size_t)iy * pic.w + ix) + c];
  } else {
    Scene flat;
    flat.w = sc.w;
    flat.h = sc.h;
    flat.s = sc.s;
    // The still scene's textures, centred on the object's place in it.
    static const double centre[4][2] = {{0, 0}, {0.25, 0.38}, {0.715, 0.325}, {0.60, 0.76}};
    const int x = (int)std::floor(aObject == 0 ? u : u + centre[aObject][0] * sc.w);
    const int y = (int)std::floor(aObject == 0 ? v : v + centre[aObject][1] * sc.h);
    colourAt(flat, x, y, aObject, base);
  }
  if (sc.motion == kLight) {
    const double t = (aX + 0.5) / sc.w, gain = (1.0 - t) * sc.gain[0] + t * sc.gain[1];
    for (int c = 0; c < 3; c++) base[c] = (int)std::lround(base[c] * gain);
  }
  for (int c = 0; c < 3; c++) {
    const int value = base[c] + noise(hash4(aX, aY, c, 5 + 16 * (uint32_t)aFrame), 6);
    aRGB[c] = std::min(255, std::max(0, value));
  }
}

// Strokes on frame 0 of the harder video: a few short lines in every object
// and on the background, kept a margin away from every other object.
std::vector<int> hardStrokes(const HardScene& sc, const std::vector<int>& aObject, int aLabels) {
  const int w = sc.w, h = sc.h;
  std::vector<int> label((size_t)w * h, -1);
  const int margin = std::max(4, (int)std::lround(4.0 * sc.s));
  auto clear = [&](int x, int y, int aObj) {
    for (int dy = -margin; dy <= margin; dy++)
      for (int dx = -margin; dx <= margin; dx++) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h || aObject[(size_t)yy * w + xx] != aObj) return false;
      }
    return true;
  };
  // Lines in relative coordinates: for an object relative to its size about
  // its centre, for the background relative to the frame.
  const Stroke strokes[] = {
      {0.05, 0.08, 0.40, 0.08, 0}, {0.60, 0.92, 0.95, 0.92, 0}, {0.94, 0.10, 0.94, 0.50, 0},
      {0.05, 0.50, 0.05, 0.92, 0}, {0.45, 0.50, 0.55, 0.55, 0},
      {-0.6, -0.3, 0.6, 0.3, 1},   {-0.2, 0.5, 0.3, 0.5, 1},
      {-0.7, -0.4, 0.7, -0.4, 2},  {0.0, -0.2, 0.0, 0.7, 2},
      {-0.7, 0.0, 0.7, 0.0, 3},    {0.2, -0.5, 0.2, 0.5, 3},
  };
  const double size[4][2] = {{(double)w, (double)h}, {0.17 * h, 0.17 * h}, {0.15 * w, 0.12 * h}, {0.14 * w, 0.09 * h}};
  for (const Stroke& st : strokes) {
    auto place = [&](double aU, double aV, double& aX, double& aY) {
      if (st.object == 0) {
        aX = aU * w;
        aY = aV * h;
        return;
      }
      const Pose& p = sc.pose[st.object];
      const double u = aU * size[st.object][0], v = aV * size[st.object][1];
      const double c = std::cos(p.angle), sn = std::sin(p.angle);
      aX = p.x + c * u - sn * v;
      aY = p.y + sn * u + c * v;
    };
    double x0, y0, x1, y1;
    place(st.x0, st.y0, x0, y0);
    place(st.x1, st.y1, x1, y1);
    const double len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    const int steps = std::max(1, (int)std::ceil(len * 2.0));
    const int r = std::max(1, (int)std::lround(1.5 * sc.s));
    for (int k = 0; k <= steps; k++) {
      const double t = (double)k / steps;
      const int cx = (int)std::floor(x0 + t * (x1 - x0)), cy = (int)std::floor(y0 + t * (y1 - y0));
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          const int x = cx + dx, y = cy + dy;
          if (dx * dx + dy * dy > r * r || x < 0 || y < 0 || x >= w || y >= h) continue;
          if (clear(x, y, st.object)) label[(size_t)y * w + x] = labelOf(st.object, aLabels);
        }
    }
  }
  return label;
}

// The harder video: per frame BASE_ffff.ppm and BASE_ffff_truth.ppm, and the
// strokes of frame 0, BASE_strokes.ppm. No segmentations and no tracks: they
// are what the programs under test make.
int writeHardVideo(const std::string& aBase, int w, int h, int aLabels, int aFrames,
                   const std::vector<Picture>& aPictures, Motion aMotion, int aStrokesFrame) {
  const long long n = (long long)w * h;
  for (int f = 0; f < aFrames; f++) {
    char number[16];
    snprintf(number, sizeof(number), "_%04d", f);
    const HardScene sc = makeHardScene(w, h, f, aPictures, aMotion);
    std::vector<int> object(n);
    std::vector<unsigned char> rgb(n * 3);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const long long i = (long long)y * w + x;
        object[i] = hardObjectAt(sc, x, y);
        int c[3];
        hardColourAt(sc, f, x, y, object[i], c);
        for (int k = 0; k < 3; k++) rgb[i * 3 + k] = (unsigned char)c[k];
      }
    CImageFile::write((aBase + number + ".ppm").c_str(), w, h, rgb.data());
    Scene truth;
    truth.w = w;
    truth.h = h;
    truth.object = object;
    writeTruth(truth, aLabels, aBase + number + "_truth.ppm");
    if (f == 0 || f == aStrokesFrame) {
      const std::vector<int> label = hardStrokes(sc, object, aLabels);
      std::vector<unsigned char> strokes(n * 3, 255);
      for (long long i = 0; i < n; i++) {
        if (label[i] < 0) continue;
        strokes[i * 3] = (unsigned char)mR[label[i]];
        strokes[i * 3 + 1] = (unsigned char)mG[label[i]];
        strokes[i * 3 + 2] = (unsigned char)mB[label[i]];
      }
      CImageFile::write((aBase + (f == 0 ? std::string("_strokes") : "_strokes" + std::string(number)) + ".ppm").c_str(),
                        w, h, strokes.data());
    }
  }
  return kExitOk;
}

// The pictures of a comma-separated list.
std::vector<Picture> readPictures(const std::string& aList) {
  std::vector<Picture> pictures;
  size_t start = 0;
  while (start <= aList.size()) {
    const size_t comma = aList.find(',', start);
    const std::string name = aList.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) {
      Picture p;
      int z = 0;
      std::vector<unsigned char> samples;
      CImageFile::read(name.c_str(), p.w, p.h, z, samples);
      p.rgb.resize((size_t)p.w * p.h * 3);
      for (size_t i = 0; i < (size_t)p.w * p.h; i++)
        for (int c = 0; c < 3; c++) p.rgb[3 * i + c] = samples[i * z + (z == 3 ? c : 0)];
      pictures.push_back(std::move(p));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pictures;
}

const char* const kHelp =
    "usage: makeexample [OPTIONS] [folder [width height [labels [name]]]]\n"
    "\n"
    "Writes a synthetic scene into folder (made when missing): NAME.ppm, its\n"
    "segmentations NAME_seg0 ... NAME_seg2, strokes NAME_labels.ppm, the true\n"
    "labelling NAME_truth.ppm and a track file NAME_tracks.dat over three frames.\n"
    "Defaults: examples 320 240 4 scene; width and height 16 to 8192, labels 2 to 4.\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  --frames N     a video of N frames (1 to 10000) instead: the objects move a\n"
    "                 few pixels per frame; per frame NAME_ffff.ppm (ffff: the frame,\n"
    "                 four digits), NAME_ffff_seg0 ... NAME_ffff_seg2 and\n"
    "                 NAME_ffff_truth.ppm; one track file NAME_tracks.dat\n"
    "                 following the objects\n"
    "  --motion hard  with --frames: objects that move 2 to 8 pixels a frame, turn\n"
    "                 and pass in front of one another; per frame NAME_ffff.ppm and\n"
    "                 NAME_ffff_truth.ppm, the strokes of frame 0 NAME_strokes.ppm,\n"
    "                 no segmentations and no track file\n"
    "  --motion spin|enter|return|light  as hard, with objects that turn many\n"
    "                 times over (spin), one that comes in after frame 0\n"
    "                 (enter), one that leaves and comes back (return), or light\n"
    "                 that dims and brightens (light)\n"
    "  --strokes-frame F  with --motion: also the strokes of frame F (1 to N - 1),\n"
    "                 NAME_strokes_ffff.ppm\n"
    "  --textures A[,B...]  with --motion hard: pictures for the textures, the first\n"
    "                 for the background, the next ones for the objects in turn\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "Examples:\n"
    "  makeexample /tmp/big 1280 960 2 scene\n"
    "  makeexample --frames 20 /tmp/video 320 240 4 clip\n";

// Creates aFolder and the folders above it that are missing (as mkdir -p).
void makeFolders(const std::string& aFolder) {
  for (size_t end = aFolder.find('/', 1);; end = aFolder.find('/', end + 1)) {
    const std::string part = aFolder.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw EFileError("Error: cannot create folder " + part + ": " + strerror(errno));
    if (end == std::string::npos) break;
  }
  struct stat st;
  if (stat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFileError("Error: " + aFolder + " is not a folder");
}

int usage() {
  std::cerr << "usage: makeexample [--frames N] [folder [width height [labels [name]]]]" << std::endl
            << "  width, height at least 16; labels 2 to 4" << std::endl;
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  CCommandLine commandLine("makeexample",
                           {{"frames", true}, {"motion", true}, {"textures", true}, {"strokes-frame", true}});
  const int status = commandLine.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  int frames = 0;
  if (commandLine.has("frames")) {
    frames = wholeNumber(commandLine.value("frames").c_str());
    if (frames < 1 || frames > 10000)
      return commandLine.usageError("--frames takes a whole number of frames from 1 to 10000, got \"" +
                                    commandLine.value("frames") + "\"");
  }
  const bool hard = commandLine.has("motion");
  Motion motion = kHard;
  if (hard && (!parseMotion(commandLine.value("motion"), motion) || frames == 0))
    return commandLine.usageError("--motion takes hard, spin, enter, return or light, with --frames");
  int strokesFrame = -1;
  if (commandLine.has("strokes-frame")) {
    strokesFrame = wholeNumber(commandLine.value("strokes-frame").c_str());
    if (!hard || strokesFrame < 1 || strokesFrame >= frames)
      return commandLine.usageError("--strokes-frame takes a frame from 1 to N - 1, with --motion");
  }
  if (commandLine.has("textures") && !hard) return commandLine.usageError("--textures goes with --motion hard");
  const std::vector<std::string>& args = commandLine.positional();
  const size_t count = args.size();
  std::string folder = count > 0 ? args[0] : "examples";
  int w = 320, h = 240, labels = 4;
  std::string name = "scene";
  if (count == 2 || count > 5) return usage();
  if (count > 2) {
    w = wholeNumber(args[1].c_str());
    h = wholeNumber(args[2].c_str());
  }
  if (count > 3) labels = wholeNumber(args[3].c_str());
  if (count > 4) name = args[4];
  if (w < 16 || h < 16 || w > 8192 || h > 8192 || labels < 2 || labels > 4) return usage();

  try {
    makeFolders(folder);
    const std::string base = folder + "/" + name;
    if (hard)
      return writeHardVideo(base, w, h, labels, frames, readPictures(commandLine.value("textures")), motion,
                            strokesFrame);
    return frames > 0 ? writeVideo(base, w, h, labels, frames) : writeStill(base, w, h, labels);
  } catch (...) {
    return reportFailure();
  }
}
