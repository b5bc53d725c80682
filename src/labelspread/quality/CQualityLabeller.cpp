#include "CQualityLabeller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "CColourConversion.h"
#include "CFilter.h"
#include "CGridConjugateGradient.h"
#include "CSegPyramid.h"

const float CQualityImage::kLinkSigma = 1.0f;
const float CQualityImage::kBeta = 2.0f;
const float CQualityImage::kSegmentBeta = 2.0f;
const float CQualityImage::kModelSigma = 2.0f;
const int CQualityImage::kBins = 8;
const int CQualityImage::kMadeSegmentations = 3;

const float CQualityLabeller::kModelSpread = 6.0f;
const float CQualityLabeller::kReach = 0.11f;
const std::vector<float> CQualityLabeller::kPriorFactors = {0.0f, 0.01f, 0.1f, 1.0f};
const float CQualityLabeller::kTolerance = 1e-3f;
const int CQualityLabeller::kMaxIterations = 3000;

namespace {

// The floor keeps every pixel linked, so each system has one solution.
const float kFloorWeight = 1e-6f;
// Tolerance of the solve on the segments that gives the start.
const float kSegmentTolerance = 1e-4f;

CTensor<float> smoothed(const CTensor<float>& aIn, float aSigma) {
  CTensor<float> out;
  NFilter::filterLayers(aIn, out, CGaussian<float>(aSigma));
  return out;
}

// Squared distance of every pixel's colour (all layers) to its right and
// lower neighbour's; 0 where there is no neighbour.
void squaredSteps(const CTensor<float>& aColour, std::vector<float>& aRight, std::vector<float>& aDown) {
  const int w = aColour.xSize(), h = aColour.ySize(), layers = aColour.zSize();
  const long long n = (long long)w * h;
  aRight.assign((size_t)n, 0.0f);
  aDown.assign((size_t)n, 0.0f);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      float right = 0.0f, down = 0.0f;
      for (int c = 0; c < layers; c++) {
        const float* p = aColour.data() + c * n;
        const float dr = x + 1 < w ? p[i + 1] - p[i] : 0.0f;
        const float dd = y + 1 < h ? p[i + w] - p[i] : 0.0f;
        right += dr * dr;
        down += dd * dd;
      }
      aRight[i] = right;
      aDown[i] = down;
    }
}

// Squared steps made into weights exp(-aBeta * d^2 / mean d^2), the mean over
// all links, or with aBordersOnly over the links with d^2 > 0 (row sums added
// in row order); 0 where there is no neighbour.
void contrastWeights(std::vector<float>& aRight, std::vector<float>& aDown, int w, int h, float aBeta,
                     bool aBordersOnly) {
  double total = 0.0;
  long long count = 0;
  for (int y = 0; y < h; y++) {
    double row = 0.0;
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      if (x + 1 < w && (!aBordersOnly || aRight[i] > 0.0f)) row += aRight[i], count++;
      if (y + 1 < h && (!aBordersOnly || aDown[i] > 0.0f)) row += aDown[i], count++;
    }
    total += row;
  }
  const double mean = count > 0 ? total / (double)count : 0.0;
  const float scale = mean > 0.0 ? (float)(aBeta / mean) : 0.0f;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      aRight[i] = x + 1 < w ? (float)std::exp(-(double)(scale * aRight[i])) : 0.0f;
      aDown[i] = y + 1 < h ? (float)std::exp(-(double)(scale * aDown[i])) : 0.0f;
    }
}

// Segment number of every pixel of a segmentation picture (pixels of one
// colour share a number, numbered in raster order of first appearance);
// aCount becomes the number of segments.
std::vector<int> segmentIds(const CTensor<float>& aPicture, int& aCount) {
  const long long n = (long long)aPicture.xSize() * aPicture.ySize();
  const int layers = aPicture.zSize();
  std::vector<int> ids((size_t)n);
  std::unordered_map<uint64_t, int> number;
  for (long long i = 0; i < n; i++) {
    // Up to three layers of whole numbers below 2^21 (colours, or segment
    // numbers in one layer) make one key.
    uint64_t key = 0;
    for (int c = 0; c < layers && c < 3; c++) {
      const float v = aPicture.data()[c * n + i];
      key = (key << 21) | (uint64_t)(v > 0.0f ? std::min(2097151.0f, v) : 0.0f);
    }
    const auto found = number.emplace(key, (int)number.size());
    ids[i] = found.first->second;
  }
  aCount = (int)number.size();
  return ids;
}

std::vector<int> segmentIds(const CMatrix<int>& aLabels) {
  return std::vector<int>(aLabels.data(), aLabels.data() + aLabels.size());
}

// Every pixel's colour replaced by the mean colour of its segment.
CTensor<float> segmentMeans(const std::vector<int>& aIds, int aCount, const CTensor<float>& aColour) {
  const long long n = (long long)aColour.xSize() * aColour.ySize();
  const int layers = aColour.zSize();
  std::vector<double> sum((size_t)aCount * layers, 0.0), count((size_t)aCount, 0.0);
  for (long long i = 0; i < n; i++) {
    count[aIds[i]] += 1.0;
    for (int c = 0; c < layers; c++) sum[(size_t)aIds[i] * layers + c] += aColour.data()[c * n + i];
  }
  CTensor<float> means(aColour.xSize(), aColour.ySize(), layers);
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < n; i++)
    for (int c = 0; c < layers; c++)
      means.data()[c * n + i] = (float)(sum[(size_t)aIds[i] * layers + c] / count[aIds[i]]);
  return means;
}

// Cell of every pixel in the colour histogram: per layer aBins bins whose
// edges split the image's pixels into equal counts.
std::vector<int> histogramCells(const CTensor<float>& aColour, int aBins) {
  const long long n = (long long)aColour.xSize() * aColour.ySize();
  std::vector<int> cell((size_t)n, 0);
  std::vector<float> sorted;
  for (int c = 0; c < aColour.zSize(); c++) {
    const float* f = aColour.data() + c * n;
    sorted.assign(f, f + n);
    std::vector<float> edge((size_t)aBins - 1);
    for (int b = 1; b < aBins; b++) {
      const auto at = sorted.begin() + (long long)b * n / aBins;
      std::nth_element(sorted.begin(), at, sorted.end());
      edge[b - 1] = *at;
    }
    for (long long i = 0; i < n; i++)
      cell[i] = cell[i] * aBins + (int)(std::upper_bound(edge.begin(), edge.end(), f[i]) - edge.begin());
  }
  return cell;
}

// The label of every labelled pixel (its layer holding 1), -1 elsewhere.
std::vector<int> givenLabels(const CTensor<float>& aLabels, const CMatrix<float>& aConf, int K) {
  const long long n = (long long)aLabels.xSize() * aLabels.ySize();
  std::vector<int> label((size_t)n, -1);
  for (long long i = 0; i < n; i++) {
    if (aConf.data()[i] != 1.0f) continue;
    for (int k = 0; k < K; k++)
      if (aLabels.data()[(long long)k * n + i] == 1.0f) {
        label[i] = k;
        break;
      }
  }
  return label;
}

// Probability of every label at every pixel from the colours under the
// labelled pixels. Each labelled pixel adds to its label's histogram in its
// own cell and the cells around it (weight 2 per coordinate kept, 1 per
// coordinate moved by one bin); each histogram is divided by its label's
// pixel count. A pixel's probability of label k is label k's share of the
// values in the pixel's cell (1/K where no label has any), smoothed over the
// image at aSpread.
CTensor<float> colourModel(const std::vector<int>& aCell, const std::vector<int>& aGiven, int aBins, int K, int w,
                           int h, float aSpread) {
  const int dims = 3;
  const int cells = aBins * aBins * aBins, offsets = 27;
  std::vector<double> hist((size_t)K * cells, 0.0);
  std::vector<double> count((size_t)K, 0.0);
  int digit[dims];
  const long long n = (long long)w * h;
  for (long long i = 0; i < n; i++) {
    const int k = aGiven[i];
    if (k < 0) continue;
    count[k] += 1.0;
    int rest = aCell[i];
    for (int c = dims - 1; c >= 0; c--) {
      digit[c] = rest % aBins;
      rest /= aBins;
    }
    for (int o = 0; o < offsets; o++) {
      int code = o, target = 0;
      double weight = 1.0;
      bool inside = true;
      for (int c = 0; c < dims; c++) {
        const int step = code % 3 - 1;
        code /= 3;
        const int v = digit[c] + step;
        inside = inside && v >= 0 && v < aBins;
        target = target * aBins + v;
        if (step == 0) weight *= 2.0;
      }
      if (inside) hist[(size_t)k * cells + target] += weight;
    }
  }
  std::vector<float> table((size_t)cells * K);
  for (int c = 0; c < cells; c++) {
    double total = 0.0;
    for (int k = 0; k < K; k++) total += count[k] > 0.0 ? hist[(size_t)k * cells + c] / count[k] : 0.0;
    for (int k = 0; k < K; k++) {
      const double v = count[k] > 0.0 ? hist[(size_t)k * cells + c] / count[k] : 0.0;
      table[(size_t)c * K + k] = total > 0.0 ? (float)(v / total) : 1.0f / (float)K;
    }
  }
  CTensor<float> prob(w, h, K);
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < n; i++)
    for (int k = 0; k < K; k++) prob.data()[(size_t)k * n + i] = table[(size_t)aCell[i] * K + k];
  NFilter::filterLayers(prob, prob, CGaussian<float>(aSpread));
  return prob;
}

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

// Block of the half-resolution grid that holds pixel i.
long long blockOf(long long i, int w, int aHalfW) { return (i / w / 2) * aHalfW + (i % w) / 2; }

// The K systems of the labelling: the links between free pixels, the
// diagonal (all links of a free pixel plus aGamma), the right-hand sides
// aGamma * prior plus the links to labelled neighbours of the label. Values
// start from aStart (when given) or the prior at free pixels and from the
// label at labelled ones. Returns the iterations; aSolver holds the values.
int solveLabels(const std::vector<float>& right, const std::vector<float>& down, const std::vector<int>& aSegments,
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
      if (x > 0) weight[m] = right[i - 1], neighbour[m++] = i - 1;
      if (x + 1 < w) weight[m] = right[i], neighbour[m++] = i + 1;
      if (y > 0) weight[m] = down[i - w], neighbour[m++] = i - w;
      if (y + 1 < h) weight[m] = down[i], neighbour[m++] = i + w;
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
  aSolver.setMatrix(right, down, diagonal);
  if (aStart) return aSolver.solve(aTolerance, aMaxIterations);
  return aSolver.solveFromGroups(aSegments, aSegmentCount, kSegmentTolerance, aTolerance,
                                 aMaxIterations);
}

// Two halves of the labelled pixels for testing the colour model: the
// strokes (8-connected groups of one label) of every label with two or more
// of them, numbered in raster order of their first pixel, go to half 0 and
// 1 in turn; -1 for the other pixels (those of a label with one stroke stay
// in both trainings).
std::vector<int> strokeHalves(const std::vector<int>& aGiven, int w, int h, int K) {
  const long long n = (long long)w * h;
  std::vector<int> stroke((size_t)n, -1), half((size_t)n, -1);
  std::vector<int> strokesOfLabel((size_t)K, 0), labelOfStroke, numberInLabel;
  std::vector<long long> stack;
  for (long long s = 0; s < n; s++) {
    if (aGiven[s] < 0 || stroke[s] >= 0) continue;
    const int id = (int)labelOfStroke.size(), k = aGiven[s];
    labelOfStroke.push_back(k);
    numberInLabel.push_back(strokesOfLabel[k]++);
    stroke[s] = id;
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
          if (aGiven[j] == k && stroke[j] < 0) stroke[j] = id, stack.push_back(j);
        }
    }
  }
  for (long long i = 0; i < n; i++)
    if (stroke[i] >= 0 && strokesOfLabel[labelOfStroke[stroke[i]]] >= 2) half[i] = numberInLabel[stroke[i]] % 2;
  return half;
}

// Label of every pixel with the largest value (the first on a tie).
int strongestLabel(const CGridConjugateGradient& aSolver, long long i) {
  int best = 0;
  for (int k = 1; k < aSolver.systems(); k++)
    if (aSolver.value(k, i) > aSolver.value(best, i)) best = k;
  return best;
}

}  // namespace

CQualityImage::CQualityImage(const CTensor<float>& aImage, const std::vector<const CTensor<float>*>& aSegmentations)
    : mXSize(aImage.xSize()), mYSize(aImage.ySize()) {
  if (mXSize < 1 || mYSize < 1 || aImage.zSize() < 1) throw std::invalid_argument("quality mode: empty image");
  for (const CTensor<float>* picture : aSegmentations)
    if (!picture || picture->xSize() != mXSize || picture->ySize() != mYSize || picture->zSize() < 1)
      throw std::invalid_argument("quality mode: a segmentation picture differs in size from the image");
  CTensor<float> lab;
  CColourConversion::rgbToLab(aImage, lab);
  squaredSteps(smoothed(lab, kLinkSigma), mRight, mDown);
  contrastWeights(mRight, mDown, mXSize, mYSize, kBeta, false);

  // Segment numbers of every segmentation, given or made.
  std::vector<std::vector<int>> ids;
  std::vector<int> counts;
  if (aSegmentations.empty()) {
    CSegPyramid pyramid;
    pyramid.build(aImage, kMadeSegmentations, CSegPyramid::defaultFinestSegments(mXSize, mYSize));
    for (int l = 0; l < pyramid.levels(); l++) {
      ids.push_back(segmentIds(pyramid.labels(l)));
      counts.push_back(pyramid.segments(l));
    }
  } else {
    for (const CTensor<float>* picture : aSegmentations) {
      int count = 0;
      ids.push_back(segmentIds(*picture, count));
      counts.push_back(count);
    }
  }
  std::vector<float> right, down;
  for (size_t s = 0; s < ids.size(); s++) {
    squaredSteps(segmentMeans(ids[s], counts[s], lab), right, down);
    contrastWeights(right, down, mXSize, mYSize, kSegmentBeta, true);
    for (size_t i = 0; i < mRight.size(); i++) mRight[i] *= right[i], mDown[i] *= down[i];
  }
  const long long n = (long long)mXSize * mYSize;
  for (long long i = 0; i < n; i++) {
    if (i % mXSize + 1 < mXSize) mRight[i] = std::max(kFloorWeight, mRight[i]);
    if (i / mXSize + 1 < mYSize) mDown[i] = std::max(kFloorWeight, mDown[i]);
  }
  mCells = histogramCells(smoothed(lab, kModelSigma), kBins);
  for (size_t s = 0; s < ids.size(); s++)
    if (counts[s] > mSegmentCount) mSegmentCount = counts[s], mSegments = ids[s];
}

namespace {

// The colour model's say, measured: each half of the strokes labelled from
// the other half with every factor of kPriorFactors; the factor with the
// most correct held-out pixels wins (the largest on a tie).
float measuredPriorFactor(const CQualityImage& aImage, const std::vector<int>& given, int K, float gamma) {
  const std::vector<float>& kPriorFactors = CQualityLabeller::kPriorFactors;
  const float kModelSpread = CQualityLabeller::kModelSpread, kTolerance = CQualityLabeller::kTolerance;
  const int kMaxIterations = CQualityLabeller::kMaxIterations, bins = CQualityImage::kBins;
  const int w = aImage.xSize(), h = aImage.ySize();
  const long long n = (long long)w * h;
  // The held-out solves run on the grid of half the resolution (a
  // block is labelled with the label of its first labelled pixel in raster
  // order, its prior is the mean of its pixels' and its data term 4 gamma,
  // the sum of its pixels'); a held-out pixel takes its block's label.
  const std::vector<int> half = strokeHalves(given, w, h, K);
  std::vector<long long> correct(kPriorFactors.size(), 0);
  bool anyHeld = false;
  Grid coarse;
  for (int held = 0; held < 2; held++) {
    std::vector<int> training(given);
    bool any = false;
    for (long long i = 0; i < n; i++)
      if (half[i] == held) training[i] = -1, any = true;
    if (!any) continue;
    if (!anyHeld) coarse = halfGrid(aImage);
    anyHeld = true;
    const long long m = (long long)coarse.w * coarse.h;
    CGridConjugateGradient coarseSolver(coarse.w, coarse.h, K);
    const CTensor<float> prior = colourModel(aImage.cells(), training, bins, K, w, h, kModelSpread);
    CTensor<float> coarsePrior(coarse.w, coarse.h, K);
    std::vector<int> coarseTraining((size_t)m, -1);
    std::vector<float> pixelsInBlock((size_t)m, 0.0f);
    coarsePrior.fill(0.0f);
    for (long long i = 0; i < n; i++) {
      const long long c = blockOf(i, w, coarse.w);
      pixelsInBlock[c] += 1.0f;
      for (int k = 0; k < K; k++) coarsePrior.data()[(size_t)k * m + c] += prior.data()[(size_t)k * n + i];
    }
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const long long i = (long long)y * w + x, c = blockOf(i, w, coarse.w);
        if (coarseTraining[c] < 0) coarseTraining[c] = training[i];
      }
    for (long long c = 0; c < m; c++)
      for (int k = 0; k < K; k++) coarsePrior.data()[(size_t)k * m + c] /= pixelsInBlock[c];
    for (size_t f = 0; f < kPriorFactors.size(); f++) {
      solveLabels(coarse.right, coarse.down, coarse.segments, coarse.segmentCount, coarseTraining, coarsePrior,
                  4.0f * gamma * kPriorFactors[f], nullptr, kTolerance, kMaxIterations, coarseSolver);
      for (long long i = 0; i < n; i++)
        if (half[i] == held && strongestLabel(coarseSolver, blockOf(i, w, coarse.w)) == given[i]) correct[f]++;
    }
  }
  // With no stroke to hold out, the colour model decides only where no
  // stroke reaches (the smallest factor above 0).
  size_t chosen = anyHeld ? 0 : 1;
  for (size_t f = 1; anyHeld && f < kPriorFactors.size(); f++)
    if (correct[f] >= correct[chosen]) chosen = f;
  return kPriorFactors[chosen];
}

}  // namespace

void CQualityLabeller::label(const CQualityImage& aImage, const CTensor<float>& aLabels, const CMatrix<float>& aConf,
                             int aLabelCount, CTensor<float>& aLab, const CTensor<float>* aStart,
                             const float* aPriorFactor) {
  const int w = aImage.xSize(), h = aImage.ySize(), K = aLabelCount;
  const long long n = (long long)w * h;
  const int bins = CQualityImage::kBins;
  if (K < 1 || aLabels.xSize() != w || aLabels.ySize() != h || aLabels.zSize() < K || aConf.xSize() != w ||
      aConf.ySize() != h)
    throw std::invalid_argument("quality mode: labels or confidence differ in size from the image");
  if (aStart && (aStart->xSize() != w || aStart->ySize() != h || aStart->zSize() != K)) aStart = nullptr;
  const std::vector<int> given = givenLabels(aLabels, aConf, K);
  const double reach = (double)kReach * std::sqrt((double)w * (double)h);
  const float gamma = (float)(1.0 / std::max(1.0, reach * reach));

  mPriorFactor = aPriorFactor ? *aPriorFactor : measuredPriorFactor(aImage, given, K, gamma);

  const CTensor<float> prior = colourModel(aImage.cells(), given, bins, K, w, h, kModelSpread);
  CGridConjugateGradient solver(w, h, K);
  mIterations = solveLabels(aImage.right(), aImage.down(), aImage.segments(), aImage.segmentCount(), given, prior,
                            gamma * mPriorFactor, aStart, kTolerance, kMaxIterations, solver);

  // The values clamped to [0, 1] and divided by their sum (1/K each where
  // all are 0).
  aLab.setSize(w, h, K);
  float* out = aLab.data();
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < n; i++) {
    float s = 0.0f;
    for (int k = 0; k < K; k++) {
      const float v = std::min(1.0f, std::max(0.0f, solver.value(k, i)));
      out[(long long)k * n + i] = v;
      s += v;
    }
    for (int k = 0; k < K; k++) out[(long long)k * n + i] = s > 0.0f ? out[(long long)k * n + i] / s : 1.0f / (float)K;
  }
}
