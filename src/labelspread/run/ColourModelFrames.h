#ifndef LABELSPREAD_COLOURMODELFRAMES_H
#define LABELSPREAD_COLOURMODELFRAMES_H

#include <string>
#include <vector>

#include "CReporter.h"
#include "CTensor.h"
#include "quality/CQualityLabeller.h"
#include "run/SparseLabels.h"

// The labelled frames of a video whose colours every frame's colour model
// learns from (--colour-model IMAGE,LABELLING[,IMAGE,LABELLING ...]): each
// pair a frame and its labelling drawn in the class table's colours.
//
// A pixel of a labelling counts where it and every pixel within
// kSureRadius of it are drawn in one class colour (away from the borders
// between labels, where a labelling is least sure); other colours count
// nowhere. Every class met this way that the run's own labels lack becomes
// a label of the run with no labelled pixel, so it competes through its
// colours in every frame, also where no track reaches it.

// The pairs of a --colour-model list (paths in order: image, labelling,
// ...); an empty string in aWhy unless the list is no such list.
std::vector<std::string> colourModelPaths(const std::string& aList, std::string& aWhy);

// Reads the pairs aPaths (as colourModelPaths returns them) for a run whose
// image is aXSize x aYSize and whose labels aSparse holds, numbered by the
// class table aClasses: adds the classes it meets to aSparse and returns
// their examples.
// Throws EFileError when a file cannot be read, differs in size from the
// image, or its labelling holds no class colour.
CColourExamples readColourModelFrames(const std::vector<std::string>& aPaths, const CClassTable& aClasses,
                                      int aXSize, int aYSize, SparseLabels& aSparse, CReporter& aReporter);

// The sure pixels of a labelling: the class index (into aClassColours,
// colours 0xRRGGBB, -1 for an index without a class) of every pixel whose
// neighbours within aRadius (a square) all share its colour; -1 elsewhere.
std::vector<int> sureClasses(const CTensor<float>& aLabelling, const std::vector<long long>& aClassColours,
                             int aRadius);

constexpr int kSureRadius = 2;

#endif
