/*
 * Prepares an image once as a grid of weighted links, colour cells and segment numbers, then turns
 * sets of labelled pixels into soft labellings on that grid. The links are a contrast weight
 * multiplied by one border weight per segmentation, so the steps between colours and the averages
 * over segments both feed the same two arrays. A labelling settles the colour model's factor
 * first, then builds the prior from the cells, solves, and normalises the values. The prepared
 * image is only read while labelling, whereas the labeller keeps the factor and iteration count of
 * its last call.
 */
#include "quality/CQualityLabeller.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "CColourConversion.h"
#include "quality/internal/CColourModel.h"
#include "CFilter.h"
#include "CGridConjugateGradient.h"
#include "quality/CPriorFactorChoice.h"
#include "segmentation/CSegPyramid.h"
#include "quality/internal/QualitySystem.h"

const float CQualityImage::kLinkSigma = 1.0f;
const float CQualityImage::kBeta = 2.0f;
const float CQualityImage::kSegmentBeta = 2.0f;
const float CQualityImage::kModelSigma = 2.0f;
const int CQualityImage::kBins = 8;
const int CQualityImage::kMadeSegmentations = 3;

const float CQualityLabeller::kModelSpread = 6.0f;
const float CQualityLabeller::kReach = 0.11f;
// Keep these ascending: the factor measurement expects that order, and label() takes the last
// entry as the largest when there are examples from other pictures.
const std::vector<float> CQualityLabeller::kPriorFactors = {0.0f, 0.1f, 1.0f};
const float CQualityLabeller::kTolerance = 1e-3f;
const int CQualityLabeller::kMaxIterations = 3000;

namespace {

// The floor keeps every pixel linked, so each system has one solution.
const float kFloorWeight = 1e-6f;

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
  // Each step is stored at the left or upper pixel of its pair, so a row writes only its own
  // entries and the threads never share one.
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
  // The sum runs on one thread in a fixed order, because floating-point addition depends on order
  // and the weights must not change with the thread count.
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
  // With no step to average (a flat image, or no segment border between different colours) the
  // scale is 0 and each existing link gets weight exp(0) = 1. Otherwise, with aBeta = 2, a step
  // equal to the mean gets exp(-2), about 0.135, and a step of 0 keeps 1.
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
      // Values are cut to whole numbers from 0 to 2097151, so 12.2 and 12.7 count as one colour
      // and negative values as 0. Each layer has 21 bits of its own, so different triples cannot
      // give the same key: two layers holding 1 and 2 make 1 * 2^21 + 2 = 2097154.
      key = (key << 21) | (uint64_t)(v > 0.0f ? std::min(2097151.0f, v) : 0.0f);
    }
    // The map's size is read before the insertion, so a new colour gets the next free number; for
    // a known colour emplace inserts nothing and returns the number it already has.
    const auto found = number.emplace(key, (int)number.size());
    ids[i] = found.first->second;
  }
  aCount = (int)number.size();
  return ids;
}

std::vector<int> segmentIds(const CMatrix<int>& aLabels) {
  // The numbers are copied unchanged, so they must already lie in 0 .. count - 1: segmentMeans
  // uses them as indices into its sums.
  return std::vector<int>(aLabels.data(), aLabels.data() + aLabels.size());
}

// Every pixel's colour replaced by the mean colour of its segment.
CTensor<float> segmentMeans(const std::vector<int>& aIds, int aCount, const CTensor<float>& aColour) {
  const long long n = (long long)aColour.xSize() * aColour.ySize();
  const int layers = aColour.zSize();
  // Filled on one thread, since pixels of one segment may lie in different rows and would write to
  // the same sum. A number that no pixel carries keeps count 0 but is never divided by, because
  // the means are looked up through pixels.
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

}  // namespace

CQualityImage::CQualityImage(const CTensor<float>& aImage, const std::vector<const CTensor<float>*>& aSegmentations)
    : mXSize(aImage.xSize()), mYSize(aImage.ySize()) {
  if (mXSize < 1 || mYSize < 1 || aImage.zSize() < 1) throw std::invalid_argument("quality mode: empty image");
  for (const CTensor<float>* picture : aSegmentations)
    if (!picture || picture->xSize() != mXSize || picture->ySize() != mYSize || picture->zSize() < 1)
      throw std::invalid_argument("quality mode: a segmentation picture differs in size from the image");
  CTensor<float> lab;
  CColourConversion::rgbToLab(aImage, lab);
  // Only the links use this smoothing; the segmentations and their mean colours below work on the
  // unsmoothed lab.
  squaredSteps(smoothed(lab, kLinkSigma), mRight, mDown);
  contrastWeights(mRight, mDown, mXSize, mYSize, kBeta, false);

  // Segment numbers of every segmentation, given or made.
  std::vector<std::vector<int>> ids;
  std::vector<int> counts;
  if (aSegmentations.empty()) {
    CSegPyramid pyramid;
    pyramid.buildFromLab(lab, kMadeSegmentations, CSegPyramid::defaultFinestSegments(mXSize, mYSize));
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
    // Two pixels of one segment read the same mean, so their step is exactly 0. That is how the
    // border-only average recognises links inside a segment, and why their weight stays 1 and
    // leaves the product unchanged.
    squaredSteps(segmentMeans(ids[s], counts[s], lab), right, down);
    contrastWeights(right, down, mXSize, mYSize, kSegmentBeta, true);
    for (size_t i = 0; i < mRight.size(); i++) mRight[i] *= right[i], mDown[i] *= down[i];
  }
  const long long n = (long long)mXSize * mYSize;
  // The floor comes after all factors are multiplied, since a product of several small weights can
  // sink far below each of them. Links that would leave the image keep their 0: with a width of 4,
  // pixel 3 has 3 + 1 = 4 and is skipped for the right link.
  for (long long i = 0; i < n; i++) {
    if (i % mXSize + 1 < mXSize) mRight[i] = std::max(kFloorWeight, mRight[i]);
    if (i / mXSize + 1 < mYSize) mDown[i] = std::max(kFloorWeight, mDown[i]);
  }
  mCells = NColourModel::histogramCells(smoothed(lab, kModelSigma), kBins);
  // The comparison is strict, so of two segmentations with equally many segments the earlier one
  // is kept.
  for (size_t s = 0; s < ids.size(); s++)
    if (counts[s] > mSegmentCount) mSegmentCount = counts[s], mSegments = ids[s];
}

// Takes the same conversion, smoothing and bin count as the constructor does for its cells. Change
// both together, or cells of examples and cells of a prepared image no longer mean the same thing.
std::vector<int> CQualityImage::colourCells(const CTensor<float>& aImage) {
  CTensor<float> lab;
  CColourConversion::rgbToLab(aImage, lab);
  return NColourModel::histogramCells(smoothed(lab, kModelSigma), kBins);
}

std::vector<int> CQualityLabeller::givenLabels(const CTensor<float>& aLabels, const CMatrix<float>& aConf, int K) {
  const long long n = (long long)aLabels.xSize() * aLabels.ySize();
  std::vector<int> label((size_t)n, -1);
  for (long long i = 0; i < n; i++) {
    // Both tests ask for exactly 1, so a confidence of 0.99 leaves the pixel unlabelled, as does a
    // confidence of 1 with no layer at 1.
    if (aConf.data()[i] != 1.0f) continue;
    for (int k = 0; k < K; k++)
      if (aLabels.data()[(long long)k * n + i] == 1.0f) {
        label[i] = k;
        // The lowest layer holding 1 wins when several do.
        break;
      }
  }
  return label;
}

void CQualityLabeller::label(const CQualityImage& aImage, const CTensor<float>& aLabels, const CMatrix<float>& aConf,
                             int aLabelCount, CTensor<float>& aLab, const CTensor<float>* aStart,
                             const float* aPriorFactor) {
  const int w = aImage.xSize(), h = aImage.ySize(), K = aLabelCount;
  // The sizes are checked before givenLabels indexes the arrays without checks of its own. More
  // than K layers are accepted, and those beyond K are ignored.
  if (K < 1 || aLabels.xSize() != w || aLabels.ySize() != h || aLabels.zSize() < K || aConf.xSize() != w ||
      aConf.ySize() != h)
    throw std::invalid_argument("quality mode: labels or confidence differ in size from the image");
  label(aImage, givenLabels(aLabels, aConf, K), K, aLab, aStart, aPriorFactor);
}

void CQualityLabeller::label(const CQualityImage& aImage, const std::vector<int>& aGiven, int aLabelCount,
                             CTensor<float>& aLab, const CTensor<float>* aStart, const float* aPriorFactor) {
  const int w = aImage.xSize(), h = aImage.ySize(), K = aLabelCount;
  const long long n = (long long)w * h;
  const int bins = CQualityImage::kBins;
  if (K < 1 || (long long)aGiven.size() != n)
    throw std::invalid_argument("quality mode: labels differ in size from the image");
  // A start of another shape is dropped rather than refused: after going from 3 labels to 4, the
  // old labelling no longer fits and the solver finds its start on the segments.
  if (aStart && (aStart->xSize() != w || aStart->ySize() != h || aStart->zSize() != K)) aStart = nullptr;
  const double reach = (double)kReach * std::sqrt((double)w * (double)h);
  // An image of 1000 x 1000 has a reach of 110 pixels and so a gamma of 1 / 12100. The lower bound
  // of 1 keeps gamma from exceeding 1 on tiny images, such as 9 x 9 with a reach of 0.99.
  const float gamma = (float)(1.0 / std::max(1.0, reach * reach));
  // Lives until the function returns, so the stop question covers both the held-out solves and the
  // final one.
  const CGridConjugateGradient::StopScope stopScope(mOptions.stop);

  // The measurement may change this count, and the final solve then begins with what it left.
  int threads = omp_get_max_threads();
  // With examples from other pictures the held-out strokes, which do not
  // see them, cannot weigh the model: it takes the largest factor.
  if (aPriorFactor)
    mPriorFactor = *aPriorFactor;
  else if (mOptions.examples != nullptr && !mOptions.examples->empty())
    mPriorFactor = kPriorFactors.back();
  else
    mPriorFactor = CPriorFactorChoice::measure(aImage, aGiven, K, gamma, kPriorFactors, kModelSpread, kTolerance,
                                               kMaxIterations, &threads);

  // Needed even at factor 0, where it drops out of the equations: its layers also supply initial
  // values when there is no start, and the memory for the result.
  CTensor<float> prior =
      NColourModel::probabilities(aImage.cells(), aGiven, bins, K, w, h, kModelSpread, mOptions.examples);
  NQualitySystem::SolveSettings settings;
  settings.tolerance = mOptions.tolerance > 0.0f ? mOptions.tolerance : kTolerance;
  settings.maxIterations = kMaxIterations;
  settings.preconditioner = mOptions.preconditioner;
  settings.start = aStart;
  // The values, made the soft labelling in place, become aLab only once
  // the solves are done (a stopped labelling leaves aLab as it was).
  CTensor<float> values;
  // Uses up the prior, which is empty afterwards.
  mIterations = NQualitySystem::solveEachLabel(aImage.right(), aImage.down(), aImage.segments(), aImage.segmentCount(),
                                               w, h, aGiven, prior, gamma * mPriorFactor, settings, threads, values);

  // The values clamped to [0, 1] and divided by their sum (1/K each where
  // all are 0).
  float* out = values.data();
#pragma omp parallel for schedule(static)
  // The solver stops at a tolerance, so values can stray a little outside [0, 1] or miss a sum of
  // 1. For example 0.6, 0.6 and -0.1 become 0.6, 0.6 and 0, and after division by 1.2 they are
  // 0.5, 0.5 and 0.
  for (long long i = 0; i < n; i++) {
    float s = 0.0f;
    for (int k = 0; k < K; k++) {
      const float v = std::min(1.0f, std::max(0.0f, out[(long long)k * n + i]));
      out[(long long)k * n + i] = v;
      s += v;
    }
    for (int k = 0; k < K; k++) out[(long long)k * n + i] = s > 0.0f ? out[(long long)k * n + i] / s : 1.0f / (float)K;
  }
  // Nothing writes aLab before this point, so aStart may point to the same tensor.
  aLab.swap(values);
}
