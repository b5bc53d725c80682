#include "CQualityLabeller.h"

#include <algorithm>
#include <cmath>
#include <vector>

const float CQualityLabeller::kLinkSigma = 1.0f;
const float CQualityLabeller::kBeta = 2.0f;
const float CQualityLabeller::kModelSigma = 2.0f;
const int CQualityLabeller::kBins = 8;
const float CQualityLabeller::kModelSpread = 6.0f;
const float CQualityLabeller::kReach = 0.11f;
const float CQualityLabeller::kTolerance = 1e-3f;
const int CQualityLabeller::kMaxIterations = 3000;

namespace {

// Layers of one value per pixel, layer c of pixel i at c * n + i.
struct Planes {
  int w = 0, h = 0, layers = 0;
  std::vector<float> v;
  Planes() = default;
  Planes(int aW, int aH, int aLayers) : w(aW), h(aH), layers(aLayers), v((size_t)aW * aH * aLayers, 0.0f) {}
  long long n() const { return (long long)w * h; }
  float* layer(int c) { return v.data() + (size_t)c * (size_t)n(); }
  const float* layer(int c) const { return v.data() + (size_t)c * (size_t)n(); }
};

float labF(float t) {
  const float e = 216.0f / 24389.0f;
  return t > e ? std::cbrt(t) : (24389.0f / 27.0f * t + 16.0f) / 116.0f;
}

float linearRgb(float c) {
  const float s = std::min(1.0f, std::max(0.0f, c / 255.0f));
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}

// CIELAB (D65 white) of an sRGB image with values 0..255; a grey image is
// read as three equal channels.
Planes toLab(const CTensor<float>& aImage) {
  Planes lab(aImage.xSize(), aImage.ySize(), 3);
  const long long n = lab.n();
  const int z = aImage.zSize();
  const float* red = aImage.data();
  const float* green = aImage.data() + (z >= 3 ? n : 0);
  const float* blue = aImage.data() + (z >= 3 ? 2 * n : 0);
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < n; i++) {
    const float r = linearRgb(red[i]), g = linearRgb(green[i]), b = linearRgb(blue[i]);
    const float fx = labF((0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f);
    const float fy = labF(0.2126729f * r + 0.7151522f * g + 0.0721750f * b);
    const float fz = labF((0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f);
    lab.v[i] = 116.0f * fy - 16.0f;
    lab.v[n + i] = 500.0f * (fx - fy);
    lab.v[2 * n + i] = 200.0f * (fy - fz);
  }
  return lab;
}

// Every layer smoothed by a Gaussian of standard deviation aSigma (pixels),
// rows then columns, the image's edge values repeated outward.
Planes smooth(const Planes& aIn, float aSigma) {
  const int radius = std::max(1, (int)std::ceil(3.0f * aSigma));
  std::vector<float> kernel(2 * radius + 1);
  float total = 0.0f;
  for (int k = -radius; k <= radius; k++) {
    kernel[k + radius] = std::exp(-0.5f * (float)(k * k) / (aSigma * aSigma));
    total += kernel[k + radius];
  }
  for (float& k : kernel) k /= total;
  const int w = aIn.w, h = aIn.h;
  Planes across(w, h, aIn.layers), out(w, h, aIn.layers);
  for (int c = 0; c < aIn.layers; c++) {
    const float* src = aIn.layer(c);
    float* mid = across.layer(c);
    float* dst = out.layer(c);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        float s = 0.0f;
        for (int k = -radius; k <= radius; k++)
          s += kernel[k + radius] * src[(long long)y * w + std::min(w - 1, std::max(0, x + k))];
        mid[(long long)y * w + x] = s;
      }
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        float s = 0.0f;
        for (int k = -radius; k <= radius; k++)
          s += kernel[k + radius] * mid[(long long)std::min(h - 1, std::max(0, y + k)) * w + x];
        dst[(long long)y * w + x] = s;
      }
  }
  return out;
}

// Squared colour distance of every pixel to its right (aRight) and lower
// (aDown) neighbour made into the link weight exp(-aBeta * d^2 / mean d^2);
// 0 where there is no neighbour.
void linkWeights(const Planes& aColour, float aBeta, std::vector<float>& aRight, std::vector<float>& aDown) {
  const int w = aColour.w, h = aColour.h;
  const long long n = aColour.n();
  aRight.assign((size_t)n, 0.0f);
  aDown.assign((size_t)n, 0.0f);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      float right = 0.0f, down = 0.0f;
      for (int c = 0; c < aColour.layers; c++) {
        const float* p = aColour.layer(c);
        const float dr = x + 1 < w ? p[i + 1] - p[i] : 0.0f;
        const float dd = y + 1 < h ? p[i + w] - p[i] : 0.0f;
        right += dr * dr;
        down += dd * dd;
      }
      aRight[i] = right;
      aDown[i] = down;
    }
  // Mean over all links, row sums added in row order.
  double total = 0.0;
  for (int y = 0; y < h; y++) {
    double row = 0.0;
    for (int x = 0; x < w; x++) row += (double)aRight[(long long)y * w + x] + (double)aDown[(long long)y * w + x];
    total += row;
  }
  const long long links = (long long)(w - 1) * h + (long long)w * (h - 1);
  const double mean = links > 0 ? total / (double)links : 0.0;
  const float scale = mean > 0.0 ? (float)(aBeta / mean) : 0.0f;
  // The floor keeps every pixel linked, so each system has one solution.
  const float floorWeight = 1e-6f;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      aRight[i] = x + 1 < w ? std::max(floorWeight, std::exp(-scale * aRight[i])) : 0.0f;
      aDown[i] = y + 1 < h ? std::max(floorWeight, std::exp(-scale * aDown[i])) : 0.0f;
    }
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

// Cell of every pixel in the colour histogram: per layer aBins bins whose
// edges split the image's pixels into equal counts.
std::vector<int> histogramCells(const Planes& aColour, int aBins) {
  const long long n = aColour.n();
  std::vector<int> cell((size_t)n, 0);
  std::vector<float> sorted;
  for (int c = 0; c < aColour.layers; c++) {
    const float* f = aColour.layer(c);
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

// Probability of every label at every pixel from the colours under the
// labelled pixels. Each labelled pixel adds to its label's histogram in its
// own cell and the cells around it (weight 2 per coordinate kept, 1 per
// coordinate moved by one bin); each histogram is divided by its label's
// pixel count. A pixel's probability of label k is label k's share of the
// values in the pixel's cell (1/K where no label has any).
Planes colourModel(const std::vector<int>& aCell, const std::vector<int>& aGiven, int aBins, int aDims, int K, int w,
                   int h) {
  int cells = 1;
  for (int c = 0; c < aDims; c++) cells *= aBins;
  int offsets = 1;
  for (int c = 0; c < aDims; c++) offsets *= 3;
  std::vector<double> hist((size_t)K * cells, 0.0);
  std::vector<double> count((size_t)K, 0.0);
  std::vector<int> digit((size_t)aDims);
  const long long n = (long long)w * h;
  for (long long i = 0; i < n; i++) {
    const int k = aGiven[i];
    if (k < 0) continue;
    count[k] += 1.0;
    int rest = aCell[i];
    for (int c = aDims - 1; c >= 0; c--) {
      digit[c] = rest % aBins;
      rest /= aBins;
    }
    for (int o = 0; o < offsets; o++) {
      int code = o, target = 0;
      double weight = 1.0;
      bool inside = true;
      for (int c = 0; c < aDims; c++) {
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
  Planes prob(w, h, K);
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < n; i++)
    for (int k = 0; k < K; k++) prob.v[(size_t)k * n + i] = table[(size_t)aCell[i] * K + k];
  return prob;
}

// The K systems (one per label, the same matrix) and their conjugate-gradient
// solution. Vectors are stored with aPad zeros before and after the pixels,
// so that the neighbours of edge pixels can be read without tests (their
// link weights are 0).
class LabelSystems {
public:
  LabelSystems(int aW, int aH, int aK) : w(aW), h(aH), K(aK), n((long long)aW * aH), pad((long long)aW + 1) {
    stride = n + 2 * pad;
    rowsPerBlock = std::max(1, 4096 / std::max(1, w));
    blocks = (h + rowsPerBlock - 1) / rowsPerBlock;
  }

  // Matrix and right-hand sides: the links between free pixels, the
  // diagonal (all links of a free pixel plus gamma), gamma * prior plus the
  // links to labelled neighbours times their values. The start is the prior
  // at free pixels and the label at labelled ones.
  void assemble(const std::vector<float>& aRight, const std::vector<float>& aDown, const std::vector<int>& aGiven,
                const Planes& aPrior, float aGamma) {
    right.assign((size_t)stride, 0.0f);
    down.assign((size_t)stride, 0.0f);
    diag.assign((size_t)n, 0.0f);
    inv.assign((size_t)n, 0.0f);
    for (std::vector<float>* v : {&x, &r, &z, &p, &q, &b}) v->assign((size_t)(K * stride), 0.0f);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; y++)
      for (int xx = 0; xx < w; xx++) {
        const long long i = (long long)y * w + xx;
        const bool free = aGiven[i] < 0;
        if (xx + 1 < w && free && aGiven[i + 1] < 0) right[pad + i] = aRight[i];
        if (y + 1 < h && free && aGiven[i + w] < 0) down[pad + i] = aDown[i];
        if (!free) {
          for (int k = 0; k < K; k++) x[k * stride + pad + i] = aGiven[i] == k ? 1.0f : 0.0f;
          continue;
        }
        float degree = 0.0f;
        float toGiven[4];
        long long neighbour[4];
        int m = 0;
        if (xx > 0) degree += toGiven[m] = aRight[i - 1], neighbour[m++] = i - 1;
        if (xx + 1 < w) degree += toGiven[m] = aRight[i], neighbour[m++] = i + 1;
        if (y > 0) degree += toGiven[m] = aDown[i - w], neighbour[m++] = i - w;
        if (y + 1 < h) degree += toGiven[m] = aDown[i], neighbour[m++] = i + w;
        diag[i] = degree + aGamma;
        inv[i] = 1.0f / diag[i];
        for (int k = 0; k < K; k++) {
          float s = aGamma * aPrior.v[(size_t)k * n + i];
          for (int t = 0; t < m; t++)
            if (aGiven[neighbour[t]] == k) s += toGiven[t];
          b[k * stride + pad + i] = s;
          x[k * stride + pad + i] = aPrior.v[(size_t)k * n + i];
        }
      }
  }

  // Jacobi-preconditioned conjugate gradients, all labels in step; returns
  // the number of iterations.
  int solve(float aTolerance, int aMaxIterations) {
    std::vector<double> partA((size_t)blocks * K), partB((size_t)blocks * K), partC((size_t)blocks * K);
    int iterations = 0;
#pragma omp parallel
    {
      // Every thread keeps the scalars of the iteration, formed from the
      // block sums in block order, so all threads take the same path.
      std::vector<double> rz(K), rr(K), bb(K);
      std::vector<float> alpha(K), beta(K);
      std::vector<char> active(K, 1);
#pragma omp for schedule(static)
      for (int bl = 0; bl < blocks; bl++)
        for (int k = 0; k < K; k++) {
          const long long o = k * stride + pad;
          applyRows(bl, &x[o], &q[o]);
          double sRZ = 0.0, sRR = 0.0, sBB = 0.0;
          for (long long i = begin(bl); i < end(bl); i++) {
            const float res = inv[i] == 0.0f ? 0.0f : b[o + i] - q[o + i];
            r[o + i] = res;
            z[o + i] = inv[i] * res;
            p[o + i] = z[o + i];
            sRZ += (double)res * (double)z[o + i];
            sRR += (double)res * (double)res;
            sBB += (double)b[o + i] * (double)b[o + i];
          }
          partA[(size_t)bl * K + k] = sRZ;
          partB[(size_t)bl * K + k] = sRR;
          partC[(size_t)bl * K + k] = sBB;
        }
      sumBlocks(partA, rz);
      sumBlocks(partB, rr);
      sumBlocks(partC, bb);
      // The first iteration writes partA again.
#pragma omp barrier
      int it = 0;
      for (;; it++) {
        bool any = false;
        for (int k = 0; k < K; k++) {
          if (active[k] && !(rr[k] > (double)aTolerance * (double)aTolerance * bb[k])) active[k] = 0;
          any = any || active[k];
        }
        if (!any || it >= aMaxIterations) break;
#pragma omp for schedule(static)
        for (int bl = 0; bl < blocks; bl++)
          for (int k = 0; k < K; k++) {
            if (!active[k]) continue;
            const long long o = k * stride + pad;
            applyRows(bl, &p[o], &q[o]);
            double s = 0.0;
            for (long long i = begin(bl); i < end(bl); i++) s += (double)p[o + i] * (double)q[o + i];
            partA[(size_t)bl * K + k] = s;
          }
        std::vector<double> pq(K);
        sumBlocks(partA, pq);
        for (int k = 0; k < K; k++) {
          if (active[k] && !(pq[k] > 0.0)) active[k] = 0;
          alpha[k] = active[k] ? (float)(rz[k] / pq[k]) : 0.0f;
        }
#pragma omp for schedule(static)
        for (int bl = 0; bl < blocks; bl++)
          for (int k = 0; k < K; k++) {
            if (!active[k]) continue;
            const long long o = k * stride + pad;
            const float a = alpha[k];
            double sRZ = 0.0, sRR = 0.0;
            for (long long i = begin(bl); i < end(bl); i++) {
              x[o + i] += a * p[o + i];
              r[o + i] -= a * q[o + i];
              z[o + i] = inv[i] * r[o + i];
              sRZ += (double)r[o + i] * (double)z[o + i];
              sRR += (double)r[o + i] * (double)r[o + i];
            }
            partB[(size_t)bl * K + k] = sRZ;
            partC[(size_t)bl * K + k] = sRR;
          }
        std::vector<double> rzNew(K);
        sumBlocks(partB, rzNew);
        sumBlocks(partC, rr);
        for (int k = 0; k < K; k++) {
          beta[k] = active[k] && rz[k] > 0.0 ? (float)(rzNew[k] / rz[k]) : 0.0f;
          rz[k] = rzNew[k];
        }
#pragma omp for schedule(static)
        for (int bl = 0; bl < blocks; bl++)
          for (int k = 0; k < K; k++) {
            if (!active[k]) continue;
            const long long o = k * stride + pad;
            const float be = beta[k];
            for (long long i = begin(bl); i < end(bl); i++) p[o + i] = z[o + i] + be * p[o + i];
          }
      }
#pragma omp single
      iterations = it;
    }
    return iterations;
  }

  // The values clamped to [0, 1] and divided by their sum (1/K each where
  // all are 0) into aLab.
  void result(CTensor<float>& aLab) const {
    aLab.setSize(w, h, K);
    float* out = aLab.data();
#pragma omp parallel for schedule(static)
    for (long long i = 0; i < n; i++) {
      float s = 0.0f;
      for (int k = 0; k < K; k++) {
        const float v = std::min(1.0f, std::max(0.0f, x[k * stride + pad + i]));
        out[(long long)k * n + i] = v;
        s += v;
      }
      for (int k = 0; k < K; k++) out[(long long)k * n + i] = s > 0.0f ? out[(long long)k * n + i] / s : 1.0f / (float)K;
    }
  }

private:
  long long begin(int aBlock) const { return (long long)aBlock * rowsPerBlock * w; }
  long long end(int aBlock) const { return std::min(n, (long long)(aBlock + 1) * rowsPerBlock * w); }

  // aOut = A aIn on the rows of one block (0 at labelled pixels).
  void applyRows(int aBlock, const float* aIn, float* aOut) const {
    const float* rw = right.data() + pad;
    const float* dw = down.data() + pad;
    for (long long i = begin(aBlock); i < end(aBlock); i++)
      aOut[i] = diag[i] * aIn[i] - rw[i - 1] * aIn[i - 1] - rw[i] * aIn[i + 1] - dw[i - w] * aIn[i - w] -
                dw[i] * aIn[i + w];
  }

  // aSum[k] = block sums of label k added in block order.
  void sumBlocks(const std::vector<double>& aParts, std::vector<double>& aSum) const {
    for (int k = 0; k < K; k++) {
      double s = 0.0;
      for (int bl = 0; bl < blocks; bl++) s += aParts[(size_t)bl * K + k];
      aSum[k] = s;
    }
  }

  int w, h, K;
  long long n, pad, stride;
  int rowsPerBlock, blocks;
  // Links between free pixels to the right and down (index pad + i).
  std::vector<float> right, down;
  std::vector<float> diag, inv;
  // Per label, at k * stride + pad + i.
  std::vector<float> x, r, z, p, q, b;
};

}  // namespace

void CQualityLabeller::label(const CTensor<float>& aImage, const CTensor<float>& aLabels, const CMatrix<float>& aConf,
                             int aLabelCount, CTensor<float>& aLab) {
  const int w = aImage.xSize(), h = aImage.ySize(), K = aLabelCount;
  mIterations = 0;
  const Planes lab = toLab(aImage);
  std::vector<float> right, down;
  linkWeights(smooth(lab, kLinkSigma), kBeta, right, down);
  const std::vector<int> given = givenLabels(aLabels, aConf, K);
  const Planes prior =
      smooth(colourModel(histogramCells(smooth(lab, kModelSigma), kBins), given, kBins, 3, K, w, h), kModelSpread);

  const double reach = (double)kReach * std::sqrt((double)w * (double)h);
  const float gamma = (float)(1.0 / std::max(1.0, reach * reach));
  LabelSystems systems(w, h, K);
  systems.assemble(right, down, given, prior, gamma);
  mIterations = systems.solve(kTolerance, kMaxIterations);
  systems.result(aLab);
}
