#ifndef LABELSPREAD_SPARSELABELS_H
#define LABELSPREAD_SPARSELABELS_H

#include <string>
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

// Most labels a run takes. Every label is a colour of the pictures and a
// number that fits one byte (a palette picture holds 256 entries); the work
// and memory of a run grow with the label count, so a picture in which far
// more pixels differ (a photograph given as sparse labels) is refused before
// any per-label work.
const int kMaxLabels = 256;

// Throws (after reporting) when aCount labels of an aXSize x aYSize image
// would need more memory than this machine has; aWhat says what holds them
// ("sparse labels NAME hold 7 distinct colours").
void requireLabelMemory(long long aCount, int aXSize, int aYSize, const std::string& aWhat);

// Numbers the label colours of aInputTracks (three layers; white is no
// label) in raster order of first occurrence and fills aSparse: colour list,
// label functions and confidence, all of aInputTracks' width and height.
// Returns the label count, 0 when every pixel is white. Throws EFileError
// (naming aSource) for more than kMaxLabels labels or labels that cannot fit
// in memory.
int labelsFromColours(CTensor<float>& aInputTracks, const std::string& aSource, SparseLabels& aSparse);

// Most labels the label-index picture (--index) can number.
const int kMaxIndexLabels = 256;

// Reads the sparse labels named by mTrackFile (a sparse-label image in the
// input image's directory, where a transparent pixel carries no label, or a
// track file at aInputs.frameNo), sets mLabNo and fills aSparse; then, all
// inputs being checked, creates the output folder, writes the picture of the
// initial labels into it and prints the progress lines. Throws EFileError
// when the labels cannot be read, do not fit the input image, hold
// no label (or more than --index can number), or the output cannot be
// written.
void loadSparseLabels(const RunInputs& aInputs, SparseLabels& aSparse);

#endif
