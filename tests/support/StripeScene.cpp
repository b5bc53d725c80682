/*
 * Builds small deterministic pictures of coloured stripes, with segmentations and sparse marks to
 * match, and saves them as PPM files. make() sets w, h and labels first, because stripeOf() and
 * stroke() compute from them while the images are filled. write() takes the finished scene and
 * leaves it unchanged.
 */
#include "StripeScene.h"

#include <algorithm>

#include "TestFiles.h"

namespace stripescene {

const unsigned char kStrokeColour[3][3] = {{255, 10, 10}, {10, 10, 255}, {0, 180, 0}};

namespace {

// Three rows here and in kStrokeColour limit a scene to three labels.
const int kBase[3][3] = {{40, 50, 60}, {200, 180, 150}, {90, 170, 90}};

// The products wrap as unsigned numbers, and the remainder 0..12 less 6 gives -6..6. Added to
// kBase this stays within 34..206, so image samples need no clamping.
int noise(int x, int y, int c) { return (int)((x * 73856093u ^ y * 19349663u ^ c * 83492791u) % 13u) - 6; }

}  // namespace

std::vector<std::pair<int, int>> Scene::stroke(int k) const {
  std::vector<std::pair<int, int>> pixels;
  // The middle of the stripe, moved 2 pixels right: with w = 96 and 3 labels, stripe 0 covers
  // 0..31 and its stroke stands at 18, off the cell edge at 16.
  const int x = (2 * k + 1) * w / (2 * labels) + 2;
  for (int y = h / 2 - 2; y < h / 2 + 2; y++)
    if (x >= 0 && x < w && y >= 0 && y < h) pixels.push_back({x, y});
  return pixels;
}

Scene make(int aW, int aH, int aLabels, int aSegFiles) {
  Scene s;
  s.w = aW;
  s.h = aH;
  s.labels = aLabels;
  s.image.setSize(aW, aH, 3);
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++)
      for (int c = 0; c < 3; c++) s.image(x, y, c) = (float)(kBase[s.stripeOf(x)][c] + noise(x, y, c));
  for (int f = 0; f < aSegFiles; f++) {
    CTensor<float> seg(aW, aH, 3);
    const int cell = f == 0 ? 8 : 16;
    for (int y = 0; y < aH; y++)
      for (int x = 0; x < aW; x++) {
        const int k = s.stripeOf(x);
        // Segment index within its stripe; distinct offsets keep every
        // segment's colour unique.
        const int i = f >= 2 ? 0 : (y / cell) * 64 + x / cell;
        // Red and green take the cell column as two base-8 digits, blue takes the cell row: x =
        // 20, y = 9 with 8-pixel cells gives i = 66, which adds 2, 0 and 1.
        seg(x, y, 0) = (float)std::min(255, kBase[k][0] + i % 8);
        seg(x, y, 1) = (float)std::min(255, kBase[k][1] + (i / 8) % 8);
        seg(x, y, 2) = (float)std::min(255, kBase[k][2] + i / 64);
      }
    s.segs.push_back(seg);
  }
  s.sparse.setSize(aW, aH, 3);
  s.sparse.fill(255.0f);
  for (int k = 0; k < aLabels; k++)
    for (const auto& p : s.stroke(k))
      for (int c = 0; c < 3; c++) s.sparse(p.first, p.second, c) = kStrokeColour[k][c];
  return s;
}

void write(const Scene& aScene, const std::string& aDir, const std::string& aName, bool aGrey) {
  if (aGrey) {
    std::vector<unsigned char> grey;
    for (int y = 0; y < aScene.h; y++)
      for (int x = 0; x < aScene.w; x++) grey.push_back((unsigned char)aScene.image(x, y, 1));
    testfiles::writeFile(aDir + "/" + aName + ".ppm", testfiles::ppmBytes(aScene.w, aScene.h, grey, 1));
  } else {
    aScene.image.writeToPPM((aDir + "/" + aName + ".ppm").c_str());
  }
  for (size_t f = 0; f < aScene.segs.size(); f++)
    aScene.segs[f].writeToPPM((aDir + "/" + aName + "_seg" + std::to_string(f) + ".ppm").c_str());
  aScene.sparse.writeToPPM((aDir + "/marks.ppm").c_str());
}

}  // namespace stripescene
