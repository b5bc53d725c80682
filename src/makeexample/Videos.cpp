// makeexample's videos: the frames, truths and track file of the video,
// and the frames, truths and strokes of the harder videos.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CImageFile.h"
#include "CTensor.h"
#include "ExampleScene.h"
#include "ExitStatus.h"
#include "Palette.h"

namespace NExample {

// The frames are rendered one after another, but the tracks are written only after the loop.
// Strokes are chosen once, on frame 0, and their labels then serve the whole video: a track point
// is a frame 0 pixel moved by its object's offset in frame f.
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
    // Keep the offsets but not the object map, which would cost an entry per pixel for every
    // frame, 76,800 at 320 x 240. The callback below reads only dx and dy from these copies.
    Scene shift = sc;
    shift.object.clear();
    shifts.push_back(shift);
  }
  const Scene first = makeScene(w, h, 0);
  // Pixel i is unpacked row by row: with w = 320, i = 645 is x = 5, y = 2, and an offset of (3, 0)
  // puts it at (8.25, 2.5). The fractions keep the point inside its pixel, so truncating finds
  // that pixel again.
  writeTracks(label, aFrames, aBase + "_tracks.dat", [&](long long i, int f, double& x, double& y) {
    const int object = first.object[i];
    x = (int)(i % w) + shifts[f].dx[object] + 0.25;
    y = (int)(i / w) + shifts[f].dy[object] + 0.5;
  });
  return kExitOk;
}

namespace {

// Strokes on frame 0 of the harder video: a few short lines in every object
// and on the background, kept a margin away from every other object.
std::vector<int> hardStrokes(const HardScene& sc, const std::vector<int>& aObject, int aLabels) {
  const int w = sc.w, h = sc.h;
  std::vector<int> label((size_t)w * h, -1);
  const int margin = std::max(4, (int)std::lround(4.0 * sc.s));
  // True when the whole square around (x, y) lies in the frame and on aObj. At scale 1 the margin
  // is 4, so 9 x 9 pixels are tested, and pixels close to the frame's edge fail too.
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
  // Factors that turn an object's relative coordinates into pixels: with h = 240, object 1 has
  // 40.8, so its 0.6 lies 24.5 pixels from the centre.
  const double size[4][2] = {{(double)w, (double)h}, {0.17 * h, 0.17 * h}, {0.15 * w, 0.12 * h}, {0.14 * w, 0.09 * h}};
  for (const Stroke& st : strokes) {
    auto place = [&](double aU, double aV, double& aX, double& aY) {
      if (st.object == 0) {
        aX = aU * w;
        aY = aV * h;
        return;
      }
      // Turn by the pose's angle first, then move to its centre, so the line stays fixed to the
      // object whatever the frame.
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
    // About two samples per pixel of length, so the discs overlap without gaps. At least one step
    // keeps the division by steps below valid for a line of no length.
    const int steps = std::max(1, (int)std::ceil(len * 2.0));
    const int r = std::max(1, (int)std::lround(1.5 * sc.s));
    for (int k = 0; k <= steps; k++) {
      const double t = (double)k / steps;
      const int cx = (int)std::floor(x0 + t * (x1 - x0)), cy = (int)std::floor(y0 + t * (y1 - y0));
      for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
          const int x = cx + dx, y = cy + dy;
          if (dx * dx + dy * dy > r * r || x < 0 || y < 0 || x >= w || y >= h) continue;
          // Tested per pixel, not per line: where another object covers part of a line, only that
          // part is left out, and a fully hidden object gets no stroke.
          if (clear(x, y, st.object)) label[(size_t)y * w + x] = labelOf(st.object, aLabels);
        }
    }
  }
  return label;
}

}  // namespace

// Each frame is drawn from its own scene, with nothing carried over from the frame before. An
// aStrokesFrame of -1 matches no frame, which leaves only the strokes of frame 0.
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
      // White stands for pixels without a stroke; the others get the palette colour of their
      // label.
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

}  // namespace NExample
