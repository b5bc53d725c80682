#ifndef CSEGPYRAMID_H
#define CSEGPYRAMID_H

#include <vector>

#include "CMatrix.h"
#include "CTensor.h"

// A stack of nested segmentations of one image, finest first: level 0 from
// superpixel clustering in CIELAB, every further level by merging adjacent
// segments of level i - 1 of similar colour, so every segment of level i is
// a union of segments of level i - 1.
class CSegPyramid {
public:
  // Each coarser level aims at this many times fewer segments.
  static const int kReduction = 4;

  // Segment count for level 0 when none is asked for: one per 200 pixels,
  // at least 16 and at most 5000, never more than the pixel count.
  static int defaultFinestSegments(int aXSize, int aYSize);

  // Segment count wanted at level aLevel >= 1 when level 0 has aFinestCount
  // segments and level aLevel - 1 has aPreviousCount: aFinestCount /
  // kReduction^aLevel rounded, at least 1, and below aPreviousCount while that
  // is above 1.
  static int levelTarget(int aFinestCount, int aPreviousCount, int aLevel);

  // Builds aCount >= 1 levels for aImage (three colour layers or one grey
  // layer, values 0..255) with about aFinestSegments segments at level 0.
  void build(const CTensor<float>& aImage, int aCount, int aFinestSegments);
  // The same from the image already converted to CIELAB
  // (CColourConversion::rgbToLab), for a caller that has it.
  void buildFromLab(const CTensor<float>& aLab, int aCount, int aFinestSegments);

  int levels() const { return (int)mLabels.size(); }
  // Segment number of every pixel at a level, 0 .. segments(aLevel) - 1 in
  // raster order of each segment's first pixel.
  const CMatrix<int>& labels(int aLevel) const { return mLabels[aLevel]; }
  int segments(int aLevel) const { return mCounts[aLevel]; }

  // The level painted for files: every segment in its own colour, close to
  // its mean colour in aImage.
  void paint(int aLevel, const CTensor<float>& aImage, CTensor<float>& aPicture) const;

private:
  std::vector<CMatrix<int>> mLabels;
  std::vector<int> mCounts;
};

#endif
