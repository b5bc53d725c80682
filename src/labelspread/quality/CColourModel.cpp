/*
 * Estimates, for every pixel of a picture, how well its colour fits each label. histogramCells
 * gives each pixel a colour cell, addToHistograms collects the labelled pixels' cells per label,
 * and probabilities turns these counts into one share per cell and label, looks it up for every
 * pixel and filters the resulting layers. The histograms assume three colour coordinates and the
 * same aBins throughout.
 */
#include "quality/internal/CColourModel.h"

#include <algorithm>

#include "CFilter.h"

namespace NColourModel {

// Each coordinate is cut at its own quantiles, so the bins hold about equally many pixels. For the
// values 0 to 7 and 4 bins the edges are 2, 4 and 6, and 5 falls into bin 2; a value equal to an
// edge goes to the upper bin. The bins form a number in base aBins, first coordinate leading.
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

namespace {

// Adds the labelled pixels of aCell/aGiven (aWeight pixels each, or 1) to
// the label histograms: each to its label's histogram in its own cell and
// the 26 cells around it (2 per coordinate kept, 1 per coordinate moved by
// one bin, times its weight).
void addToHistograms(const std::vector<int>& aCell, const std::vector<int>& aGiven, const std::vector<double>* aWeight,
                     int aBins, std::vector<double>& aHist, std::vector<double>& aCount) {
  const int dims = 3;
  const int cells = aBins * aBins * aBins, offsets = 27;
  int digit[dims];
  for (size_t i = 0; i < aGiven.size(); i++) {
    const int k = aGiven[i];
    if (k < 0) continue;
    const double pixels = aWeight != nullptr ? (*aWeight)[i] : 1.0;
    aCount[k] += pixels;
    int rest = aCell[i];
    for (int c = dims - 1; c >= 0; c--) {
      digit[c] = rest % aBins;
      rest /= aBins;
    }
    for (int o = 0; o < offsets; o++) {
      int code = o, target = 0;
      double weight = pixels;
      bool inside = true;
      for (int c = 0; c < dims; c++) {
        const int step = code % 3 - 1;
        code /= 3;
        const int v = digit[c] + step;
        inside = inside && v >= 0 && v < aBins;
        target = target * aBins + v;
        if (step == 0) weight *= 2.0;
      }
      // Past the border of the colour range target is no valid cell, so it is used only when
      // inside held for all three coordinates.
      if (inside) aHist[(size_t)k * cells + target] += weight;
    }
  }
}

}  // namespace

CTensor<float> probabilities(const std::vector<int>& aCell, const std::vector<int>& aGiven, int aBins, int K, int w,
                             int h, float aSpread, const CColourExamples* aMore) {
  const int cells = aBins * aBins * aBins;
  std::vector<double> hist((size_t)K * cells, 0.0);
  std::vector<double> count((size_t)K, 0.0);
  const long long n = (long long)w * h;
  addToHistograms(aCell, aGiven, nullptr, aBins, hist, count);
  if (aMore != nullptr) addToHistograms(aMore->cells, aMore->labels, &aMore->weights, aBins, hist, count);
  std::vector<float> table((size_t)cells * K);
  // Dividing by count keeps a heavily painted label from winning by its size: 80 from 10 pixels is
  // 8, 200 from 100 pixels is 2, giving shares of 0.8 and 0.2. A cell no label reached gets 1 / K
  // for each.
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

}  // namespace NColourModel
