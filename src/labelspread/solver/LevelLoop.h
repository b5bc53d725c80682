#ifndef LABELSPREAD_LEVELLOOP_H
#define LABELSPREAD_LEVELLOOP_H

#include <vector>

#include "CMatrix.h"
#include "CTensor.h"
#include "CVector.h"
#include "RunInputs.h"
#include "SparseLabels.h"

// Width or height of resolution level il (0 coarsest, 3 full resolution)
// for a full-resolution extent aSize: aSize * 2^(il - 3), truncated.
int levelExtent(int aSize, int il);

// Computes the dense soft labelling coarse to fine over four resolution
// levels and leaves it in aLab (full resolution, mLabNo layers). Every level
// resamples the full-resolution inputs, builds a fresh hierarchy starting
// from the current labelling, sets the data-term weight mweight (from the
// first segmentation, when there is one), runs the solver and reads the
// pixel layer back. By default the hierarchy is not made of nodes but laid
// out flat straight from the images (CFlatSolver::buildFromImages), with
// the same numbers; with LABELSPREAD_SOLVER=reference, or when that layout
// cannot be made, the node hierarchy is built. Levels without pixels are
// skipped; the labelling starts uniform at the first level that has pixels.
// Prints the level lines.
void computeDenseLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab);

// The labelling a run computes: computeQualityLabels when aInputs.quality,
// else computeDenseLabels.
void computeLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab);

// The same computation for inputs handed over in memory, with no file read
// or written: sets the process-wide sizes, label count and data-term weight
// from aInputs.aIImage and aLabels as loading a run does, then calls
// computeLabelling. aInputs needs aIImage, aSegs (element 0 the image),
// NoSegFiles, aAlpha and quality; aLabels and aConf as SparseLabels holds
// them.
void computeSoftLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab);

// The quality mode's labelling (CQualityLabeller) of the full-resolution
// image into aLab, with the segmentation files (or, without files, the
// segmentations segpyramid would make).
void computeQualityLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab);

// Label of every pixel of a hard labelling aLab in raster order: the
// first layer at 1, -1 when none is.
std::vector<int> hardLabelIndices(const CTensor<float>& aLab);

// Writes NAME_dense_soft.ppm, NAME_dense.ppm and, for an output choice above
// 0, NAME_denseOUT.ppm into the output folder (.png with PNG pictures
// chosen); on request also NAME_dense_soft.npy (aLab as it is, before the
// hard labelling) and NAME_dense_index.png (the hard labels as palette
// indices). With a class table the layers of every result are the
// table's classes. aLab is made hard in place (or released).
void writeDenseResults(const RunInputs& aInputs, const PictureOutputs& aOutputs, SparseLabels& aSparse,
                       CTensor<float>& aLab);

// The whole second half of a run: the progress line, the levels, the time
// line and the result pictures.
void runLevelLoop(RunInputs& aInputs, const PictureOutputs& aOutputs, SparseLabels& aSparse);

#endif
