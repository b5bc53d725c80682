/*
 * Sets up and solves the linear systems behind the labelling, one per label, on a full or halved
 * pixel grid. Labelled pixels are taken out of the unknowns: their links stay in the diagonal of
 * their free neighbours, and their known values move to the right-hand side. The matrix is
 * therefore the same for all labels, and only the right-hand side and start change. One route
 * solves all labels together in a solver with a system for each, the other passes them one by one
 * through a single system to save memory.
 */
#include "quality/internal/QualitySystem.h"

#include <omp.h>

#include <algorithm>

#include "quality/CQualityLabeller.h"

namespace NQualitySystem {

namespace {

// Tolerance of the solve on the segments that gives the start.
const float kSegmentTolerance = 1e-4f;

// The diagonal of the systems: all links of a free pixel plus aGamma; 0 at
// labelled pixels (left out of the systems).
std::vector<float> diagonalOf(const std::vector<float>& aRight, const std::vector<float>& aDown,
                              const std::vector<int>& aGiven, float aGamma, int w, int h) {
  std::vector<float> diagonal((size_t)w * h, 0.0f);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      // Only whether a pixel is labelled matters here, not its label, which lets one diagonal
      // serve all labels.
      if (aGiven[i] >= 0) continue;
      float degree = 0.0f;
      if (x > 0) degree += aRight[i - 1];
      if (x + 1 < w) degree += aRight[i];
      if (y > 0) degree += aDown[i - w];
      if (y + 1 < h) degree += aDown[i];
      // Links to labelled neighbours count too. Four links of 0.5 and an aGamma of 0.1 give 2.1,
      // whichever neighbours are labelled.
      diagonal[i] = degree + aGamma;
    }
  return diagonal;
}

// Right-hand side and start of label aLabel in system aSystem of aSolver.
void setUpLabel(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aGiven,
                const float* aPrior, float aGamma, const float* aStart, int aLabel, int aSystem,
                CGridConjugateGradient& aSolver) {
  const int w = aSolver.xSize(), h = aSolver.ySize();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      if (aGiven[i] >= 0) {
        aSolver.value(aSystem, i) = aGiven[i] == aLabel ? 1.0f : 0.0f;
        continue;
      }
      // A labelled neighbour of another label has value 0 in this system and adds nothing. With a
      // prior term of 0.02 and one link of 0.5 to a pixel of aLabel, b is 0.52.
      float b = aGamma * aPrior[i];
      if (x > 0 && aGiven[i - 1] == aLabel) b += aRight[i - 1];
      if (x + 1 < w && aGiven[i + 1] == aLabel) b += aRight[i];
      if (y > 0 && aGiven[i - w] == aLabel) b += aDown[i - w];
      if (y + 1 < h && aGiven[i + w] == aLabel) b += aDown[i];
      aSolver.rhs(aSystem, i) = b;
      aSolver.value(aSystem, i) = aStart ? aStart[i] : aPrior[i];
    }
}

}  // namespace

int threadsFor(long long aPixels) {
  // The division rounds down, so a grid of two and a half times kPixelsPerThread gets at most 2
  // threads, and a small one still gets 1.
  return (int)std::max(1LL, std::min<long long>(omp_get_max_threads(), aPixels / kPixelsPerThread));
}

Grid halfGrid(const CQualityImage& aImage) {
  const int w = aImage.xSize(), h = aImage.ySize();
  Grid g;
  // Rounded up, so an odd last column or row gets a cell of its own: a width of 5 gives 3 cells,
  // over columns 0-1, 2-3 and 4.
  g.w = (w + 1) / 2;
  g.h = (h + 1) / 2;
  const long long m = (long long)g.w * g.h;
  g.right.assign((size_t)m, 0.0f);
  g.down.assign((size_t)m, 0.0f);
  g.segments.assign((size_t)m, 0);
  // The numbering is kept as it is, although a small segment that holds no upper left pixel of a 2
  // x 2 block has no cell here.
  g.segmentCount = aImage.segmentCount();
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++) {
      const long long c = (long long)y * g.w + x, i = (long long)2 * y * w + 2 * x;
      g.segments[c] = aImage.segments()[i];
      // Adds the two pixel links that cross the border between neighbouring blocks, from column 2x
      // + 1 to 2x + 2. In an odd last row only one of them exists.
      if (x + 1 < g.w) g.right[c] = aImage.right()[i + 1] + (2 * y + 1 < h ? aImage.right()[i + 1 + w] : 0.0f);
      if (y + 1 < g.h) g.down[c] = aImage.down()[i + w] + (2 * x + 1 < w ? aImage.down()[i + w + 1] : 0.0f);
    }
  return g;
}

int solveLabels(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aSegments,
                int aSegmentCount, const std::vector<int>& aGiven, const CTensor<float>& aPrior, float aGamma,
                const SolveSettings& aSettings, CGridConjugateGradient& aSolver) {
  // The solver decides the number of labels, so the prior and the start need at least that many
  // layers.
  const int w = aSolver.xSize(), h = aSolver.ySize(), K = aSolver.systems();
  const long long n = (long long)w * h;
  for (int k = 0; k < K; k++)
    setUpLabel(aRight, aDown, aGiven, aPrior.data() + (size_t)k * n, aGamma,
               aSettings.start ? aSettings.start->data() + (size_t)k * n : nullptr, k, k, aSolver);
  // The count is only ever lowered here, never raised above what the caller set.
  aSolver.setThreads(std::min(aSolver.threads(), threadsFor(n)));
  aSolver.setPreconditioner(aSettings.preconditioner);
  aSolver.setMatrix(aRight, aDown, diagonalOf(aRight, aDown, aGiven, aGamma, w, h));
  if (aSettings.start) return aSolver.solve(aSettings.tolerance, aSettings.maxIterations);
  return aSolver.solveFromGroups(aSegments, aSegmentCount, kSegmentTolerance, aSettings.tolerance,
                                 aSettings.maxIterations);
}

int solveEachLabel(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aSegments,
                   int aSegmentCount, int aW, int aH, const std::vector<int>& aGiven, CTensor<float>& aPrior,
                   float aGamma, const SolveSettings& aSettings, int& aThreads, CTensor<float>& aValues) {
  const int K = aPrior.zSize();
  const long long n = (long long)aW * aH;
  // A single system is reused for all labels, and the matrix is set once before the loop.
  CGridConjugateGradient solver(aW, aH, 1);
  solver.setThreads(std::min(aThreads, threadsFor(n)));
  solver.setPreconditioner(aSettings.preconditioner);
  solver.setMatrix(aRight, aDown, diagonalOf(aRight, aDown, aGiven, aGamma, aW, aH));
  int iterations = 0;
  for (int k = 0; k < K; k++) {
    // Each label reads only its own layer of the prior, which is why that layer can be overwritten
    // once its solve is done.
    float* layer = aPrior.data() + (size_t)k * n;
    setUpLabel(aRight, aDown, aGiven, layer, aGamma, aSettings.start ? aSettings.start->data() + (size_t)k * n : nullptr,
               k, 0, solver);
    const int it = aSettings.start ? solver.solve(aSettings.tolerance, aSettings.maxIterations)
                                   : solver.solveFromGroups(aSegments, aSegmentCount, kSegmentTolerance,
                                                            aSettings.tolerance, aSettings.maxIterations);
    iterations = std::max(iterations, it);
    // Label k's prior is used up: its layer takes the values.
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < n; i++) layer[i] = solver.value(0, i);
  }
  // The values reach the caller only after the last label. If a solve throws before that, aValues
  // is unchanged but aPrior may already hold values in some layers.
  aValues.swap(aPrior);
  aPrior = CTensor<float>();
  aThreads = solver.threads();
  return iterations;
}

// On a tie the lowest label wins: values 0.4, 0.4 and 0.2 give label 0.
int strongestLabel(const CGridConjugateGradient& aSolver, long long i) {
  int best = 0;
  for (int k = 1; k < aSolver.systems(); k++)
    if (aSolver.value(k, i) > aSolver.value(best, i)) best = k;
  return best;
}

}  // namespace NQualitySystem
