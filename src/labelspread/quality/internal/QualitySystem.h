#ifndef LABELSPREAD_QUALITYSYSTEM_H
#define LABELSPREAD_QUALITYSYSTEM_H

#include <vector>

#include "CGridConjugateGradient.h"
#include "CTensor.h"

class CQualityImage;

// The linear systems of the quality mode, shared by the labelling and by the
// held-out solves that choose the colour model's factor.
//
// A system: per label k the values u minimise
//   sum over links w (u_i - u_j)^2 + gamma * sum over free pixels (u_i - p_k,i)^2
// with the labelled pixels held at 1 for their own label and 0 for the
// others. Its parts are a Grid (links and the segments of the start), the
// labelled pixels (label or -1 per pixel), the prior p (K layers) and gamma;
// a solve takes the tolerance, the iteration limit, the preconditioner and
// an optional warm start (K layers), and gives the values and the
// iterations of the longest-running label.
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

// How a system is solved.
struct SolveSettings {
  float tolerance = 1e-3f;
  int maxIterations = 3000;
  CGridConjugateGradient::Preconditioner preconditioner = CGridConjugateGradient::Preconditioner::kJacobi;
  // Where the values start (K layers), or none: the prior at free pixels,
  // improved by the solve on the segments.
  const CTensor<float>* start = nullptr;
};

// The K systems solved in step on one solver (aSolver: the grid's size, K
// systems): the links between free pixels, the diagonal (all links of a
// free pixel plus aGamma), the right-hand sides aGamma * prior plus the
// links to labelled neighbours of the label. Returns the iterations;
// aSolver holds the values.
int solveLabels(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aSegments,
                int aSegmentCount, const std::vector<int>& aGiven, const CTensor<float>& aPrior, float aGamma,
                const SolveSettings& aSettings, CGridConjugateGradient& aSolver);

// The same systems one label after the other on a solver of one system
// (links aRight, aDown of an aW x aH grid), the values of label k written
// to layer k of aValues (aW x aH x K): bit for bit those of the solve in
// step, since no sum of the solver mixes two labels, in a quarter of the
// solver's memory at four labels. Label k's layer of aPrior takes its
// values once it is solved, and the whole becomes aValues (aPrior is left
// empty): the prior and the values never take memory side by side.
// aThreads: the threads of the first solve; it becomes those of the last (1
// once the machine was found busy). Returns the iterations of the
// longest-running label.
int solveEachLabel(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aSegments,
                   int aSegmentCount, int aW, int aH, const std::vector<int>& aGiven, CTensor<float>& aPrior,
                   float aGamma, const SolveSettings& aSettings, int& aThreads, CTensor<float>& aValues);

// Threads a solve on aPixels pixels is worth: one for every kPixelsPerThread,
// at most omp_get_max_threads(). Below that a thread's share of a sweep is
// shorter than the waits at the barriers between sweeps.
constexpr long long kPixelsPerThread = 1 << 19;
int threadsFor(long long aPixels);

// Label with the largest value at pixel i (the first on a tie).
int strongestLabel(const CGridConjugateGradient& aSolver, long long i);

}  // namespace NQualitySystem

#endif
