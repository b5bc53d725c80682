#ifndef LABELSPREAD_QUALITYSYSTEM_H
#define LABELSPREAD_QUALITYSYSTEM_H

#include <vector>

#include "CGridConjugateGradient.h"
#include "CTensor.h"

class CQualityImage;

// The linear systems of the quality mode, shared by the labelling and by the
// held-out solves that choose the colour model's factor.
namespace NQualitySystem {

// A pixel grid to solve on: its links to the right and lower neighbour and
// the segments on which the solver finds its start.
struct Grid {
  int w = 0, h = 0;
  std::vector<float> right, down;
  std::vector<int> segments;
  int segmentCount = 0;
};

// The grid of half the resolution: pixel (X, Y) stands for the pixels 2X ..
// 2X + 1, 2Y .. 2Y + 1 (those of them inside the image) taken at one value;
// a link is the sum of the links that cross between two such blocks (the
// system summed over the blocks, as the start on the segments is formed),
// the segment that of the block's first pixel.
Grid halfGrid(const CQualityImage& aImage);

// Block of the half-resolution grid that holds pixel i of an image aW wide.
inline long long blockOf(long long i, int aW, int aHalfW) { return (i / aW / 2) * aHalfW + (i % aW) / 2; }

// The K systems of the labelling: the links between free pixels, the
// diagonal (all links of a free pixel plus aGamma), the right-hand sides
// aGamma * prior plus the links to labelled neighbours of the label. Values
// start from aStart (when given) or the prior at free pixels and from the
// label at labelled ones. Returns the iterations; aSolver holds the values.
int solveLabels(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aSegments,
                int aSegmentCount, const std::vector<int>& aGiven, const CTensor<float>& aPrior, float aGamma,
                const CTensor<float>* aStart, float aTolerance, int aMaxIterations, CGridConjugateGradient& aSolver);

// Threads a solve on aPixels pixels is worth: one for every kPixelsPerThread,
// at most omp_get_max_threads(). Below that a thread's share of a sweep is
// shorter than the waits at the barriers between sweeps.
constexpr long long kPixelsPerThread = 1 << 19;
int threadsFor(long long aPixels);

// Label with the largest value at pixel i (the first on a tie).
int strongestLabel(const CGridConjugateGradient& aSolver, long long i);

}  // namespace NQualitySystem

#endif
