#ifndef CSEGMENTPAINTER_H
#define CSEGMENTPAINTER_H

#include <unordered_map>
#include <vector>

#include "CMatrix.h"
#include "CTensor.h"

// Hands out distinct colours, each as close as possible to the colour asked
// for, and paints segmentations with them: every segment shows its mean
// colour in the image, each segment in a colour of its own.
class CSegmentPainter {
public:
  CSegmentPainter();

  // aLabels holds segment numbers 0 .. aCount - 1; aImage (same width and
  // height, three layers or one grey layer) gives the colours. aPicture gets
  // three layers of whole numbers 0..255. Each segment asks for its mean
  // image colour rounded to whole numbers (halves up); segments ask largest
  // first (equal sizes: lower number first), each from one fresh painter.
  static void paint(const CMatrix<int>& aLabels, int aCount, const CTensor<float>& aImage, CTensor<float>& aPicture);

  // Takes and returns the colour (r << 16 | g << 8 | b) closest in Euclidean
  // distance to aWanted among those not taken yet, with every component in
  // 0..255; equal distances go to the lexically smallest change (dr, dg, db).
  // Returns -1 when every colour is taken.
  int claim(int aWanted);

private:
  // Sorted changes (squared length, dr, dg, db) out to mRadius, packed.
  void extendOffsets(int aRadius);
  // The nearest free colour by growing cubic shells, for changes beyond the
  // offset list, starting at shell aFirstShell.
  int searchShells(int aWanted, int aFirstShell) const;

  std::vector<bool> mTaken;
  std::vector<long long> mOffsets;
  int mRadius;
  // Per wanted colour: position in mOffsets before which everything was
  // already taken (taken colours stay taken, so the search resumes there).
  std::unordered_map<int, size_t> mResume;
};

#endif
