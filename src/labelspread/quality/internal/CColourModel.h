#ifndef LABELSPREAD_CCOLOURMODEL_H
#define LABELSPREAD_CCOLOURMODEL_H

#include <vector>

#include "CTensor.h"
#include "quality/CQualityLabeller.h"

// The quality mode's colour model: per label a histogram of the colours
// under its labelled pixels, read back as every pixel's probability of each
// label.
namespace NColourModel {

// Cell of every pixel in the colour histogram: per layer aBins bins whose
// edges split the image's pixels into equal counts (cells 0 .. aBins^layers
// - 1, the first layer the most significant digit).
std::vector<int> histogramCells(const CTensor<float>& aColour, int aBins);

// Probability of every label (K layers of w x h) from the labels aGiven (0 ..
// K - 1 at labelled pixels, -1 elsewhere) of pixels in the histogram cells
// aCell of a three-layer colour. Each labelled pixel adds to its label's
// histogram in its own cell and the cells around it (weight 2 per coordinate
// kept, 1 per coordinate moved by one bin); each histogram is divided by its
// label's pixel count. A pixel's probability of label k is label k's share
// of the values in the pixel's cell (1/K where no label has any), smoothed
// over the image at aSpread. aMore, when given: labelled pixels of other
// pictures the histograms learn from as well, each as its weight in pixels.
CTensor<float> probabilities(const std::vector<int>& aCell, const std::vector<int>& aGiven, int aBins, int K, int w,
                             int h, float aSpread, const CColourExamples* aMore = nullptr);

}  // namespace NColourModel

#endif
