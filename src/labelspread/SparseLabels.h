#ifndef LABELSPREAD_SPARSELABELS_H
#define LABELSPREAD_SPARSELABELS_H

#include <vector>

#include "CMatrix.h"
#include "CTensor.h"
#include "CVector.h"
#include "RunInputs.h"

// The sparse labels of a run at full resolution.
struct SparseLabels {
  // Entry k: red, green, blue of label k; labels numbered in raster order of
  // the first occurrence of their colour.
  std::vector<CVector<int>> mapLabelToColor;
  // Label functions: the image's width and height, one layer per label
  // (mLabNo layers); 1 in the layer of a labelled pixel's label, else 0.
  CTensor<float> aLabels;
  // Confidence: the image's width and height; 1 where a label is given, else 0.
  CMatrix<float> aConf;
};

// Reads the sparse labels named by mTrackFile (a sparse-label image in the
// input image's directory, or a track file at aInputs.frameNo), sets mLabNo,
// fills aSparse, writes the picture of the initial labels into mResultDir and
// prints the progress lines. Throws (after reporting) when the labels cannot
// be read, do not fit the input image, hold no label, or the picture cannot
// be written.
void loadSparseLabels(const RunInputs& aInputs, SparseLabels& aSparse);

#endif
