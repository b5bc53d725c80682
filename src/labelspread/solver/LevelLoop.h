#ifndef LABELSPREAD_LEVELLOOP_H
#define LABELSPREAD_LEVELLOOP_H

#include <vector>

#include "CMatrix.h"
#include "CReporter.h"
#include "CTensor.h"
#include "CVector.h"

// Width or height of resolution level il (0 coarsest, 3 full resolution)
// for a full-resolution extent aSize: aSize * 2^(il - 3), truncated.
int levelExtent(int aSize, int il);

// Computes the dense soft labelling of the image aImage (values 0..255)
// coarse to fine over four resolution levels, with the segmentations
// aSegs[1..aSegmentations] (element 0 stands for the image) and the data
// term weighted by aAlpha, and leaves it in aLab (full resolution, mLabNo layers). Every level
// resamples the full-resolution inputs, builds a fresh hierarchy starting
// from the current labelling, sets the data-term weight mweight (from the
// first segmentation, when there is one), runs the solver and reads the
// pixel layer back. By default the hierarchy is not made of nodes but laid
// out flat straight from the images (CFlatSolver::buildFromImages), with
// the same numbers; with LABELSPREAD_SOLVER=reference, or when that layout
// cannot be made, the node hierarchy is built. Levels without pixels are
// skipped; the labelling starts uniform at the first level that has pixels.
// Reports a line as each level starts.
void computeDenseLabels(const CTensor<float>& aImage, const std::vector<CTensor<float>>& aSegs, int aSegmentations,
                        float aAlpha, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                        CReporter& aReporter);

// Wall-clock seconds computeDenseLabels has spent so far in this process:
// building the levels (hierarchies, or the flat layouts with their data
// terms) and solving them.
struct LevelSeconds {
  double building = 0.0;
  double solving = 0.0;
};
LevelSeconds levelSeconds();

#endif
