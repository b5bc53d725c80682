#include "quality/CPriorFactorChoice.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "quality/internal/CColourModel.h"
#include "quality/CQualityLabeller.h"
#include "quality/internal/QualitySystem.h"

const double CPriorFactorChoice::kStandardErrors = 1.0;
const double CPriorFactorChoice::kMarginShare = 0.05;
const double CPriorFactorChoice::kModelAccuracy = 0.9;
const double CPriorFactorChoice::kModelAgreement = 0.8;
const float CPriorFactorChoice::kHeldFactor = 0.1f;
const float CPriorFactorChoice::kUntestedFactor = 0.01f;

namespace {

const int kDistanceClasses = 16;
// The held-out solves only need the strongest label of each block: they stop
// at this many times the labelling's tolerance.
const float kHeldOutLooser = 10.0f;

// Strongest label of the colour model at every pixel (the first on a tie);
// labels are below 256.
std::vector<unsigned char> strongestOfModel(const CTensor<float>& aPrior, int K, long long n) {
  std::vector<unsigned char> strongest((size_t)n, 0);
  for (int k = 1; k < K; k++)
    for (long long i = 0; i < n; i++)
      if (aPrior.data()[(size_t)k * n + i] > aPrior.data()[(size_t)strongest[i] * n + i])
        strongest[i] = (unsigned char)k;
  return strongest;
}

// Distance class of a distance d: 0 for d < 1, then 1 + floor(log2(d)).
int distanceClass(float aDistance) {
  if (!(aDistance >= 1.0f)) return 0;
  return std::min(kDistanceClasses - 1, 1 + (int)std::floor(std::log2(aDistance)));
}

// Strokes of the labelled pixels (8-connected groups of one label, numbered
// in raster order of their first pixel) in aStroke, and their halves in
// aHalf: the strokes of a label with two or more of them go to half 0 and 1
// in turn; -1 for the other pixels (those of a label with one stroke stay
// in both trainings).
void strokeHalves(const std::vector<int>& aGiven, int w, int h, int K, std::vector<int>& aStroke,
                  std::vector<signed char>& aHalf) {
  const long long n = (long long)w * h;
  aStroke.assign((size_t)n, -1);
  aHalf.assign((size_t)n, -1);
  std::vector<int> strokesOfLabel((size_t)K, 0), labelOfStroke, numberInLabel;
  std::vector<long long> stack;
  for (long long s = 0; s < n; s++) {
    if (aGiven[s] < 0 || aStroke[s] >= 0) continue;
    const int id = (int)labelOfStroke.size(), k = aGiven[s];
    labelOfStroke.push_back(k);
    numberInLabel.push_back(strokesOfLabel[k]++);
    aStroke[s] = id;
    stack.push_back(s);
    while (!stack.empty()) {
      const long long i = stack.back();
      stack.pop_back();
      const int x = (int)(i % w), y = (int)(i / w);
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const long long j = (long long)yy * w + xx;
          if (aGiven[j] == k && aStroke[j] < 0) aStroke[j] = id, stack.push_back(j);
        }
    }
  }
  for (long long i = 0; i < n; i++)
    if (aStroke[i] >= 0 && strokesOfLabel[labelOfStroke[aStroke[i]]] >= 2)
      aHalf[i] = (signed char)(numberInLabel[aStroke[i]] % 2);
}

}  // namespace

std::vector<float> CPriorFactorChoice::distanceToLabels(const std::vector<int>& aGiven, int aW, int aH) {
  const long long n = (long long)aW * aH;
  const int kFar = 1 << 28;
  std::vector<int> d((size_t)n);
  for (long long i = 0; i < n; i++) d[i] = aGiven[i] >= 0 ? 0 : kFar;
  auto relax = [&](long long i, int x, int y, int dx, int dy, int cost) {
    const int xx = x + dx, yy = y + dy;
    if (xx < 0 || yy < 0 || xx >= aW || yy >= aH) return;
    d[i] = std::min(d[i], d[(long long)yy * aW + xx] + cost);
  };
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++) {
      const long long i = (long long)y * aW + x;
      relax(i, x, y, -1, 0, 3), relax(i, x, y, 0, -1, 3), relax(i, x, y, -1, -1, 4), relax(i, x, y, 1, -1, 4);
    }
  for (int y = aH - 1; y >= 0; y--)
    for (int x = aW - 1; x >= 0; x--) {
      const long long i = (long long)y * aW + x;
      relax(i, x, y, 1, 0, 3), relax(i, x, y, 0, 1, 3), relax(i, x, y, 1, 1, 4), relax(i, x, y, -1, 1, 4);
    }
  std::vector<float> out((size_t)n);
  for (long long i = 0; i < n; i++) out[i] = d[i] / 3.0f;
  return out;
}

size_t CPriorFactorChoice::pick(const std::vector<std::vector<double>>& aCorrect, double aTotal) {
  if (aCorrect.empty()) return 0;
  const size_t factors = aCorrect[0].size();
  std::vector<double> score(factors, 0.0);
  for (const std::vector<double>& unit : aCorrect)
    for (size_t f = 0; f < factors; f++) score[f] += unit[f];
  size_t best = 0;
  for (size_t f = 1; f < factors; f++)
    if (score[f] > score[best]) best = f;
  for (size_t f = 0; f < best; f++) {
    double squares = 0.0;
    for (const std::vector<double>& unit : aCorrect) squares += (unit[best] - unit[f]) * (unit[best] - unit[f]);
    if (score[best] - score[f] <= kStandardErrors * std::sqrt(squares) + kMarginShare * aTotal) return f;
  }
  return best;
}

bool CPriorFactorChoice::modelHolds(double aAccuracy, double aAgreement) {
  return aAccuracy >= kModelAccuracy && aAgreement >= kModelAgreement;
}

float CPriorFactorChoice::measure(const CQualityImage& aImage, const std::vector<int>& aGiven, int K, float aGamma,
                                  const std::vector<float>& aFactors, float aModelSpread, float aTolerance,
                                  int aMaxIterations, int* aThreads) {
  using namespace NQualitySystem;
  const int w = aImage.xSize(), h = aImage.ySize(), bins = CQualityImage::kBins;
  const long long n = (long long)w * h;
  std::vector<int> stroke;
  std::vector<signed char> half;
  strokeHalves(aGiven, w, h, K, stroke, half);
  const int strokes = stroke.empty() ? 0 : 1 + *std::max_element(stroke.begin(), stroke.end());
  if (std::none_of(half.begin(), half.end(), [](int v) { return v >= 0; })) return kUntestedFactor;

  // Distance classes of the unlabelled pixels (to the nearest labelled
  // pixel) and of the held-out pixels (to the nearest training pixel).
  std::vector<double> unlabelledShare(kDistanceClasses, 0.0), heldShare(kDistanceClasses, 0.0);
  {
    const std::vector<float> d = distanceToLabels(aGiven, w, h);
    for (long long i = 0; i < n; i++)
      if (aGiven[i] < 0) unlabelledShare[distanceClass(d[i])] += 1.0;
  }
  std::vector<signed char> heldClass((size_t)n, -1);
  // The labelled pixels less half aHeld (made when needed: at full size
  // every pixel's array counts).
  auto trainingOf = [&](int aHeld) {
    std::vector<int> training = aGiven;
    for (long long i = 0; i < n; i++)
      if (half[i] == aHeld) training[i] = -1;
    return training;
  };
  for (int held = 0; held < 2; held++) {
    const std::vector<float> d = distanceToLabels(trainingOf(held), w, h);
    for (long long i = 0; i < n; i++)
      if (half[i] == held) heldClass[i] = (signed char)distanceClass(d[i]), heldShare[heldClass[i]] += 1.0;
  }
  std::vector<double> weightOfClass(kDistanceClasses, 0.0);
  double unlabelled = 0.0, heldPixels = 0.0;
  for (int c = 0; c < kDistanceClasses; c++) unlabelled += unlabelledShare[c], heldPixels += heldShare[c];
  for (int c = 0; c < kDistanceClasses; c++)
    if (heldShare[c] > 0.0 && unlabelled > 0.0)
      weightOfClass[c] = (unlabelledShare[c] / unlabelled) / (heldShare[c] / heldPixels);

  // The held-out solves run on the grid of half the resolution (a block is
  // labelled with the label of its first labelled pixel in raster order,
  // its prior is the mean of its pixels' and its data term 4 gamma, the sum
  // of its pixels'); a held-out pixel takes its block's label.
  std::vector<std::vector<double>> correct((size_t)strokes, std::vector<double>(aFactors.size(), 0.0));
  double total = 0.0;
  // The colour model alone: the held-out weight of its right pixels, and
  // its strongest labels of the first half's training (compared with the
  // second's on the unlabelled pixels).
  double modelRight = 0.0, agreeing = 0.0, compared = 0.0;
  std::vector<unsigned char> firstStrongest;
  const Grid coarse = halfGrid(aImage);
  const long long m = (long long)coarse.w * coarse.h;
  // Each half's full-size prior is gone before its solver is made, and each
  // solver before the next prior: the two largest arrays of the stage never
  // take memory side by side. The thread count goes from solver to solver.
  int threads = omp_get_max_threads();
  for (int held = 0; held < 2; held++) {
    if (std::none_of(half.begin(), half.end(), [&](int v) { return v == held; })) continue;
    const std::vector<int> training = trainingOf(held);
    CTensor<float> coarsePrior(coarse.w, coarse.h, K);
    std::vector<int> coarseTraining((size_t)m, -1);
    std::vector<float> pixelsInBlock((size_t)m, 0.0f);
    coarsePrior.fill(0.0f);
    for (long long i = 0; i < n; i++)
      if (half[i] == held) total += weightOfClass[heldClass[i]];
    {
      const CTensor<float> prior = NColourModel::probabilities(aImage.cells(), training, bins, K, w, h, aModelSpread);
      for (long long i = 0; i < n; i++) {
        const long long c = blockOf(i, w, coarse.w);
        pixelsInBlock[c] += 1.0f;
        for (int k = 0; k < K; k++) coarsePrior.data()[(size_t)k * m + c] += prior.data()[(size_t)k * n + i];
        if (coarseTraining[c] < 0) coarseTraining[c] = training[i];
      }
      std::vector<unsigned char> strongest = strongestOfModel(prior, K, n);
      for (long long i = 0; i < n; i++)
        if (half[i] == held && strongest[i] == aGiven[i]) modelRight += weightOfClass[heldClass[i]];
      if (firstStrongest.empty()) {
        firstStrongest.swap(strongest);
      } else {
        for (long long i = 0; i < n; i++)
          if (aGiven[i] < 0) compared += 1.0, agreeing += strongest[i] == firstStrongest[i] ? 1.0 : 0.0;
      }
    }
    for (long long c = 0; c < m; c++)
      for (int k = 0; k < K; k++) coarsePrior.data()[(size_t)k * m + c] /= pixelsInBlock[c];
    CGridConjugateGradient coarseSolver(coarse.w, coarse.h, K);
    coarseSolver.setThreads(threads);
    for (size_t f = 0; f < aFactors.size(); f++) {
      SolveSettings settings;
      settings.tolerance = aTolerance * kHeldOutLooser;
      settings.maxIterations = aMaxIterations;
      solveLabels(coarse.right, coarse.down, coarse.segments, coarse.segmentCount, coarseTraining, coarsePrior,
                  4.0f * aGamma * aFactors[f], settings, coarseSolver);
      for (long long i = 0; i < n; i++)
        if (half[i] == held && strongestLabel(coarseSolver, blockOf(i, w, coarse.w)) == aGiven[i])
          correct[stroke[i]][f] += weightOfClass[heldClass[i]];
    }
    threads = coarseSolver.threads();
  }
  if (aThreads) *aThreads = threads;
  float factor = aFactors[pick(correct, total)];
  if (total > 0.0 && compared > 0.0 && modelHolds(modelRight / total, agreeing / compared)) {
    const auto held = std::lower_bound(aFactors.begin(), aFactors.end(), kHeldFactor);
    if (held != aFactors.end()) factor = std::max(factor, *held);
  }
  return factor;
}
