/*
 * Builds a stack of segmentations of one picture, from fine to coarse. Level 0 comes from the SLIC
 * segmenter on Lab colours, and each further level continues merging in the same region graph, so
 * a coarser segment is a union of finer ones.
 */
#include "segmentation/CSegPyramid.h"

#include "CColourConversion.h"
#include "segmentation/CRegionGraph.h"
#include "segmentation/CSegmentPainter.h"
#include "segmentation/CSlicSegmenter.h"

int CSegPyramid::defaultFinestSegments(int aXSize, int aYSize) {
  const long long pixels = (long long)aXSize * aYSize;
  long long segments = (pixels + 100) / 200;
  if (segments < 16) segments = 16;
  // The pixel limit comes last so that it overrides the minimum of 16: a 3 x 3 picture gives 9.
  if (segments > 5000) segments = 5000;
  if (segments > pixels) segments = pixels;
  return (int)segments;
}

int CSegPyramid::levelTarget(int aFinestCount, int aPreviousCount, int aLevel) {
  double wanted = aFinestCount;
  for (int i = 0; i < aLevel; i++) wanted /= kReduction;
  long long target = (long long)(wanted + 0.5);
  // Asks for at least one merge per level; once a single segment is left, the target stays 1 and
  // the level repeats.
  if (target >= aPreviousCount) target = aPreviousCount - 1;
  if (target < 1) target = 1;
  return (int)target;
}

void CSegPyramid::build(const CTensor<float>& aImage, int aCount, int aFinestSegments) {
  CTensor<float> lab;
  CColourConversion::rgbToLab(aImage, lab);
  buildFromLab(lab, aCount, aFinestSegments);
}

void CSegPyramid::buildFromLab(const CTensor<float>& aLab, int aCount, int aFinestSegments) {
  // aCount must be at least 1, since level 0 is written unconditionally.
  mLabels.assign(aCount, CMatrix<int>());
  mCounts.assign(aCount, 0);
  CSlicSegmenter slic;
  mCounts[0] = slic.segment(aLab, aFinestSegments, mLabels[0]);
  if (aCount == 1) return;
  CRegionGraph graph(mLabels[0], mCounts[0], aLab);
  for (int level = 1; level < aCount; level++) {
    graph.mergeDownTo(levelTarget(mCounts[0], mCounts[level - 1], level));
    graph.labels(mLabels[level]);
    mCounts[level] = graph.count();
  }
}

void CSegPyramid::paint(int aLevel, const CTensor<float>& aImage, CTensor<float>& aPicture) const {
  CSegmentPainter::paint(mLabels[aLevel], mCounts[aLevel], aImage, aPicture);
}
