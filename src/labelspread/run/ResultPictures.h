#ifndef LABELSPREAD_RESULTPICTURES_H
#define LABELSPREAD_RESULTPICTURES_H

#include <vector>

#include "CTensor.h"
#include "run/RunRequest.h"
#include "run/RunInputs.h"
#include "run/RunRecord.h"
#include "run/SparseLabels.h"

// Label of every pixel of a hard labelling aLab in raster order: the
// first layer at 1, -1 when none is.
std::vector<int> hardLabelIndices(const CTensor<float>& aLab);

// Writes NAME_dense_soft.ppm, NAME_dense.ppm and, for an output choice above
// 0, NAME_denseOUT.ppm into the output folder of aRecord (.png with PNG pictures
// chosen); on request also NAME_dense_soft.npy (aLab as it is, before the
// hard labelling) and NAME_dense_index.png (the hard labels as palette
// indices). With a class table the layers of every result are the
// table's classes. aLab is made hard in place (or released).
void writeDenseResults(const RunInputs& aInputs, const RunRecord& aRecord, SparseLabels& aSparse,
                       CTensor<float>& aLab);

#endif
