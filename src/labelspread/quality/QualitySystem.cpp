#include "QualitySystem.h"

#include "CQualityLabeller.h"
#include <cstdlib>
#include <omp.h>
#include <algorithm>

namespace NQualitySystem {

namespace {

// Tolerance of the solve on the segments that gives the start.
const float kSegmentTolerance = 1e-4f;

}  // namespace

int threadsFor(long long aPixels) {
  return (int)std::max(1LL, std::min<long long>(omp_get_max_threads(), aPixels / kPixelsPerThread));
}

Grid halfGrid(const CQualityImage& aImage) {
  const int w = aImage.xSize(), h = aImage.ySize();
  Grid g;
  g.w = (w + 1) / 2;
  g.h = (h + 1) / 2;
  const long long m = (long long)g.w * g.h;
  g.right.assign((size_t)m, 0.0f);
  g.down.assign((size_t)m, 0.0f);
  g.segments.assign((size_t)m, 0);
  g.segmentCount = aImage.segmentCount();
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++) {
      const long long c = (long long)y * g.w + x, i = (long long)2 * y * w + 2 * x;
      g.segments[c] = aImage.segments()[i];
      if (x + 1 < g.w) g.right[c] = aImage.right()[i + 1] + (2 * y + 1 < h ? aImage.right()[i + 1 + w] : 0.0f);
      if (y + 1 < g.h) g.down[c] = aImage.down()[i + w] + (2 * x + 1 < w ? aImage.down()[i + w + 1] : 0.0f);
    }
  return g;
}

int solveLabels(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aSegments,
                int aSegmentCount, const std::vector<int>& aGiven, const CTensor<float>& aPrior, float aGamma,
                const CTensor<float>* aStart, float aTolerance, int aMaxIterations, CGridConjugateGradient& aSolver) {
  const int w = aSolver.xSize(), h = aSolver.ySize(), K = aSolver.systems();
  const long long n = (long long)w * h;
  std::vector<float> diagonal((size_t)n, 0.0f);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      if (aGiven[i] >= 0) {
        for (int k = 0; k < K; k++) aSolver.value(k, i) = aGiven[i] == k ? 1.0f : 0.0f;
        continue;
      }
      float weight[4];
      long long neighbour[4];
      int m = 0;
      if (x > 0) weight[m] = aRight[i - 1], neighbour[m++] = i - 1;
      if (x + 1 < w) weight[m] = aRight[i], neighbour[m++] = i + 1;
      if (y > 0) weight[m] = aDown[i - w], neighbour[m++] = i - w;
      if (y + 1 < h) weight[m] = aDown[i], neighbour[m++] = i + w;
      float degree = 0.0f;
      for (int t = 0; t < m; t++) degree += weight[t];
      diagonal[i] = degree + aGamma;
      for (int k = 0; k < K; k++) {
        const float p = aPrior.data()[(size_t)k * n + i];
        float b = aGamma * p;
        for (int t = 0; t < m; t++)
          if (aGiven[neighbour[t]] == k) b += weight[t];
        aSolver.rhs(k, i) = b;
        aSolver.value(k, i) = aStart ? aStart->data()[(size_t)k * n + i] : p;
      }
    }
  aSolver.setPreconditioner(getenv("LS_JACOBI") ? CGridConjugateGradient::Preconditioner::kJacobi
                                                : CGridConjugateGradient::Preconditioner::kMultigrid);
  aSolver.setThreads(std::min(aSolver.threads(), threadsFor(n)));
  aSolver.setMatrix(aRight, aDown, diagonal);
  if (getenv("LS_NOGROUPS")) return aSolver.solve(aTolerance, aMaxIterations);
  if (aStart) return aSolver.solve(aTolerance, aMaxIterations);
  return aSolver.solveFromGroups(aSegments, aSegmentCount, kSegmentTolerance, aTolerance,
                                 aMaxIterations);
}

int strongestLabel(const CGridConjugateGradient& aSolver, long long i) {
  int best = 0;
  for (int k = 1; k < aSolver.systems(); k++)
    if (aSolver.value(k, i) > aSolver.value(best, i)) best = k;
  return best;
}

}  // namespace NQualitySystem
