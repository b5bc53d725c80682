#ifndef STRIPESCENE_H
#define STRIPESCENE_H

#include <string>
#include <vector>

#include "CTensor.h"

// A small test scene: aLabels vertical stripes of clearly different colour
// (with a little deterministic noise), segmentations that follow the stripe
// edges (file 0: 8 x 8 cells, file 1: 16 x 16 cells, file 2 and up: the
// stripes), and a sparse-label image with one short vertical stroke inside
// every stripe, away from all segment boundaries.
namespace stripescene {

// Label colours of the strokes, stripe k drawn with colour k.
extern const unsigned char kStrokeColour[3][3];

struct Scene {
  int w = 0, h = 0, labels = 0;
  CTensor<float> image;                // 3 channels
  std::vector<CTensor<float>> segs;    // 3 channels each
  CTensor<float> sparse;               // white except the strokes
  int stripeOf(int x) const { return x * labels / w; }
  // Pixels of the stroke in stripe k.
  std::vector<std::pair<int, int>> stroke(int k) const;
};

Scene make(int aW, int aH, int aLabels, int aSegFiles);

// Writes DIR/NAME.ppm (as P5 when aGrey), DIR/NAME_seg<i>.ppm and
// DIR/marks.ppm.
void write(const Scene& aScene, const std::string& aDir, const std::string& aName, bool aGrey = false);

}  // namespace stripescene

#endif
