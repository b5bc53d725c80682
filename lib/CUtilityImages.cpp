#include "CUtility.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// Stands for "not reached" in the distance transform and bounds its envelope.
const float kInfinity = 1e21f;

// Value used to compare segmentation samples: truncated toward zero, defined
// for every float.
long long segmentValue(float v) {
  if (!(v == v)) return LLONG_MIN;
  if (v >= 9.2e18f) return LLONG_MAX;
  if (v <= -9.2e18f) return LLONG_MIN + 1;
  return (long long)v;
}

}  // namespace

void CUtility::downsample_fac(CTensor<float>& aImg, const CTensor<float>& aImgO, int k) {
  if (aImgO.xSize() <= 0 || aImgO.ySize() <= 0 || aImgO.zSize() <= 0) return;
#pragma omp parallel for schedule(static) if (aImg.size() >= kParallelCopyMin)
  for (int iy = 0; iy < aImg.ySize(); iy++) {
    const long long sy = k > 0 ? (long long)k * iy : 0;
    const int y = sy < aImgO.ySize() ? (int)sy : aImgO.ySize() - 1;
    for (int ix = 0; ix < aImg.xSize(); ix++) {
      const long long sx = k > 0 ? (long long)k * ix : 0;
      const int x = sx < aImgO.xSize() ? (int)sx : aImgO.xSize() - 1;
      for (int iz = 0; iz < aImg.zSize(); iz++) {
        const int z = iz < aImgO.zSize() ? iz : aImgO.zSize() - 1;
        aImg(ix, iy, iz) = aImgO(x, y, z);
      }
    }
  }
}

void CUtility::euclideanDistanceTransform(const CTensor<float>& aTensor, CMatrix<float>& aComputed) {
  const int xSize = aTensor.xSize();
  const int ySize = aTensor.ySize();
  aComputed.setSize(xSize, ySize);
  aComputed.fill(kInfinity);
  // Both loops stop one short of the last row and column, so a pair of
  // pixels lying wholly in the last row (horizontal neighbours) or wholly in
  // the last column (vertical neighbours) is never compared: a segment edge
  // that meets the bottom or right border leaves its last pixel unmarked, and
  // a one-row or one-column image has no boundary at all. This is the
  // boundary map the data weight is defined on, not an oversight: marking
  // those pairs too changes the data weights near the two borders and with
  // them the result pictures of a default run (the pinned regression
  // pictures no longer match).
  //
  // Every pixel is decided on its own (rows over the threads): it is marked
  // when one of the compared pairs it belongs to differs in some layer.
  const int zSize = aTensor.zSize();
  const bool parallel = (long long)xSize * ySize >= kParallelCopyMin;
#pragma omp parallel for schedule(static) if (parallel)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      bool edge = false;
      for (int k = 0; k < zSize && !edge; k++) {
        auto differs = [&aTensor, k](int xa, int ya, int xb, int yb) {
          return segmentValue(aTensor(xa, ya, k)) != segmentValue(aTensor(xb, yb, k));
        };
        if (y < ySize - 1) {
          // Pairs (x, y)-(x + 1, y) and (x, y)-(x, y + 1) from x, and
          // (x - 1, y)-(x, y).
          if (x < xSize - 1) edge = differs(x, y, x + 1, y) || differs(x, y, x, y + 1);
          if (!edge && x > 0) edge = differs(x - 1, y, x, y);
        }
        // Pair (x, y - 1)-(x, y).
        if (!edge && y > 0 && x < xSize - 1) edge = differs(x, y - 1, x, y);
      }
      if (edge) aComputed(x, y) = 0.0f;
    }
  // Columns, then rows, each one independent of the others.
#pragma omp parallel if (parallel)
  {
    CVector<float> f(std::max(xSize, ySize));
    CVector<float> d;
#pragma omp for schedule(static)
    for (int x = 0; x < xSize; x++) {
      for (int y = 0; y < ySize; y++) f(y) = aComputed(x, y);
      dt(f, d, ySize);
      for (int y = 0; y < ySize; y++) aComputed(x, y) = d(y);
    }
#pragma omp for schedule(static)
    for (int y = 0; y < ySize; y++) {
      for (int x = 0; x < xSize; x++) f(x) = aComputed(x, y);
      dt(f, d, xSize);
      for (int x = 0; x < xSize; x++) aComputed(x, y) = d(x);
    }
  }
  const long long n = aComputed.size();
  float* data = aComputed.data();
#pragma omp parallel for schedule(static) if (parallel)
  for (long long i = 0; i < n; i++) data[i] = (float)(std::sqrt((double)data[i]) + 1.0);
}

void CUtility::dt(CVector<float>& f, CVector<float>& d, int n) {
  d.setSize(n > 0 ? n : 0);
  if (n < 1) return;
  std::vector<int> v(n);
  std::vector<float> z((size_t)n + 1);
  // Intersection of the parabola rooted at q with the one rooted at vk.
  auto intersect = [&f](int q, int vk) {
    const float num = (f(q) + (float)((long long)q * q)) - (f(vk) + (float)((long long)vk * vk));
    return num / (float)(2 * ((long long)q - vk));
  };
  int k = 0;
  v[0] = 0;
  z[0] = -kInfinity;
  z[1] = kInfinity;
  for (int q = 1; q < n; q++) {
    float s = intersect(q, v[k]);
    while (k > 0 && s <= z[k]) {
      k--;
      s = intersect(q, v[k]);
    }
    k++;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kInfinity;
  }
  k = 0;
  for (int q = 0; q < n; q++) {
    while (z[k + 1] < (float)q) k++;
    const long long dq = (long long)q - v[k];
    d(q) = (float)(dq * dq) + f(v[k]);
  }
}

namespace {

// The label colours at pixel (x, y) weighted by its memberships, summed in
// label order.
inline void mixLabelColours(const CTensor<float>& aLabelFunction, const CVector<int>* aColours, int aLayers, int x,
                            int y, float& r, float& g, float& b) {
  r = g = b = 0.0f;
  for (int k = 0; k < aLayers; k++) {
    const float u = aLabelFunction(x, y, k);
    r += (float)aColours[k](0) * u;
    g += (float)aColours[k](1) * u;
    b += (float)aColours[k](2) * u;
  }
}

}  // namespace

void CUtility::plotSparseLabels(CTensor<float>& aInOut, CTensor<float>& aLabelFunction,
                                CMatrix<float>& aConfidenceMask, std::vector<CVector<int>>& mapLabelToColor) {
  const int xSize = aInOut.xSize();
  const int ySize = aInOut.ySize();
  const int layers = aLabelFunction.zSize();
  const CVector<int>* colours = mapLabelToColor.data();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      if (aConfidenceMask(x, y) != 1.0f) continue;
      float r, g, b;
      mixLabelColours(aLabelFunction, colours, layers, x, y, r, g, b);
      aInOut(x, y, 0) = r;
      aInOut(x, y, 1) = g;
      aInOut(x, y, 2) = b;
    }
}

void CUtility::plotOverlayColor(CTensor<float>& aInOut, CTensor<float>& aLabelFunction,
                                std::vector<CVector<int>>& mapLabelToColor, float ratio) {
  const int xSize = aInOut.xSize();
  const int ySize = aInOut.ySize();
  const int layers = aLabelFunction.zSize();
  const CVector<int>* colours = mapLabelToColor.data();
  const float ratio1 = 1.0f - ratio;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      float r, g, b;
      mixLabelColours(aLabelFunction, colours, layers, x, y, r, g, b);
      const float lr = r * ratio, lg = g * ratio, lb = b * ratio;
      aInOut(x, y, 0) = aInOut(x, y, 0) * ratio1 + lr;
      aInOut(x, y, 1) = aInOut(x, y, 1) * ratio1 + lg;
      aInOut(x, y, 2) = aInOut(x, y, 2) * ratio1 + lb;
    }
}
