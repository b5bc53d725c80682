#ifndef LABELSPREAD_COMPUTELABELLING_H
#define LABELSPREAD_COMPUTELABELLING_H

#include "CMatrix.h"
#include "CReporter.h"
#include "CTensor.h"
#include "run/RunInputs.h"
#include "run/RunRecord.h"

// The labelling a run computes: sets the process-wide values of the run
// (setProcessValues: aRecord's names, aInputs.aIImage's size, aLabels'
// label count), then computeQualityLabels when aInputs.quality, else
// computeDenseLabels. aInputs needs aIImage, aSegs (element 0 the image),
// NoSegFiles, aAlpha and quality; aLabels and aConf as SparseLabels holds
// them. Progress lines go to aReporter.
void computeLabelling(RunInputs& aInputs, const RunRecord& aRecord, CTensor<float>& aLabels, CMatrix<float>& aConf,
                      CTensor<float>& aLab, CReporter& aReporter);

// The same computation for inputs handed over in memory, with no file read
// or written: a run without names.
void computeSoftLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                          CReporter& aReporter);

// The quality mode's labelling (CQualityLabeller) of the full-resolution
// image into aLab, with the segmentation files (or, without files, the
// segmentations segpyramid would make); reports a line with the iterations
// and the colour model's weight.
void computeQualityLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                          CReporter& aReporter);

// Wall-clock seconds computeQualityLabels has spent so far in this process.
double qualitySeconds();

#endif
