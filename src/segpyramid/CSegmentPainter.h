#ifndef CSEGMENTPAINTER_H
#define CSEGMENTPAINTER_H

#include <vector>

#include "CMatrix.h"
#include "CTensor.h"

// Paints a segmentation as a colour picture in which every segment shows its
// mean colour in the image, each segment in a colour of its own.
class CSegmentPainter {
public:
  // aLabels holds segment numbers 0 .. aCount - 1; aImage (same width and
  // height, three layers or one grey layer) gives the colours. aPicture gets
  // three layers of whole numbers 0..255. Each segment's colour is its mean
  // image colour rounded to whole numbers; segments are served largest first
  // (equal sizes: lower number first), and a segment whose colour is already
  // taken gets the free colour nearest to it (see nearestFree).
  static void paint(const CMatrix<int>& aLabels, int aCount, const CTensor<float>& aImage, CTensor<float>& aPicture);

  // The colour (r, g, b) closest in Euclidean distance to aWanted among the
  // colours with every component in 0..255 that aTaken (indexed by
  // r << 16 | g << 8 | b) does not mark; equal distances go to the lexically
  // smallest change (dr, dg, db). Returns the index, or -1 when every colour
  // is taken.
  static int nearestFree(int aWanted, const std::vector<bool>& aTaken);
};

#endif
