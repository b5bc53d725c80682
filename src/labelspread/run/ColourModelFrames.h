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

// The labelled frames read: their sure pixels gathered by colour-histogram
// cell (in their own frame) and class, entry i standing for weights[i]
// pixels of class classes[i] in cell cells[i].
struct ColourModelFrames {
  int xSize = 0, ySize = 0;  // the frames' size
  std::vector<int> cells, classes;
  std::vector<double> weights;
  std::vector<std::string> paths;  // the files read, in order
};

// Reads the pairs aPaths (as colourModelPaths returns them), their
// labellings in the colours of the class table aClasses. Throws EFileError
// when a file cannot be read, the pictures differ in size, or a labelling
// holds no class colour away from its borders.
ColourModelFrames readColourModelFrames(const std::vector<std::string>& aPaths, const CClassTable& aClasses,
                                        CReporter& aReporter);

// The examples of aFrames for a run on an image of aXSize x aYSize whose
// labels aSparse holds (numbered by the same class table): every class of
// aFrames that aSparse lacks becomes a label of it with no labelled pixel.
// Throws EFileError when the frames differ in size from the image.
CColourExamples colourExamples(const ColourModelFrames& aFrames, int aXSize, int aYSize, SparseLabels& aSparse);

// The sure pixels of a labelling: the class index (into aClassColours,
// colours 0xRRGGBB, -1 for an index without a class) of every pixel whose
// neighbours within aRadius (a square) all share its colour; -1 elsewhere.
std::vector<int> sureClasses(const CTensor<float>& aLabelling, const std::vector<long long>& aClassColours,
                             int aRadius);

constexpr int kSureRadius = 2;

#endif
