#include "CUtility.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unordered_map>

#include "CTrackPoints.h"
#include "Palette.h"

namespace {

// Stands for "not reached" in the distance transform and bounds its envelope.
const float kInfinity = 1e21f;

// Finds the first entry of a label colour list that equals a pixel's three
// channels exactly, as a scan of the list in index order would, without
// scanning: the result does not depend on the number of labels.
class ColourIndex {
public:
  explicit ColourIndex(const std::vector<CVector<int>>& aList) {
    for (size_t i = 0; i < aList.size(); i++) add((float)aList[i](0), (float)aList[i](1), (float)aList[i](2), (int)i);
  }
  // Registers entry aIndex; an equal colour registered before keeps its index.
  void add(float r, float g, float b, int aIndex) {
    if (std::isnan(r) || std::isnan(g) || std::isnan(b)) return;
    mIndex.emplace(Key{bits(r), bits(g), bits(b)}, aIndex);
  }
  // Index of the first entry equal to (r, g, b), or -1.
  int find(float r, float g, float b) const {
    if (std::isnan(r) || std::isnan(g) || std::isnan(b)) return -1;
    const auto it = mIndex.find(Key{bits(r), bits(g), bits(b)});
    return it == mIndex.end() ? -1 : it->second;
  }

private:
  struct Key {
    uint32_t r, g, b;
    bool operator==(const Key& o) const { return r == o.r && g == o.g && b == o.b; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = k.r;
      h = h * 0x9E3779B97F4A7C15ULL ^ k.g;
      h = h * 0x9E3779B97F4A7C15ULL ^ k.b;
      return (size_t)(h ^ (h >> 29));
    }
  };
  // Bit pattern of a float with -0 folded onto +0, so that equal values give
  // equal keys.
  static uint32_t bits(float v) {
    v += 0.0f;
    uint32_t u;
    memcpy(&u, &v, sizeof(u));
    return u;
  }
  std::unordered_map<Key, int, KeyHash> mIndex;
};

inline bool isWhite(const CTensor<float>& aImage, int x, int y) {
  return aImage(x, y, 0) == 255.0f && aImage(x, y, 1) == 255.0f && aImage(x, y, 2) == 255.0f;
}

// A sample truncated toward zero, defined for every float (NaN gives 0,
// values beyond the int range the nearest int).
int truncToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return (int)v;
}

// Value used to compare segmentation samples: truncated toward zero, defined
// for every float.
long long segmentValue(float v) {
  if (!(v == v)) return LLONG_MIN;
  if (v >= 9.2e18f) return LLONG_MAX;
  if (v <= -9.2e18f) return LLONG_MIN + 1;
  return (long long)v;
}

}  // namespace

void CUtility::getEnding(const std::string* aIn, std::string* aEnd) {
  const size_t dot = aIn->rfind('.');
  *aEnd = dot == std::string::npos ? std::string() : aIn->substr(dot);
}

void CUtility::decomposeFileName(const std::string* aIn, std::string* aPath, std::string* aFileName,
                                 std::string* aEnd) {
  const std::string in = *aIn;
  const size_t slash = in.rfind('/');
  *aPath = slash == std::string::npos ? std::string("./") : in.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
  // The ending is taken from the last path component only: a path like
  // "a.b/pic" has no ending.
  const size_t dot = base.rfind('.');
  *aEnd = dot == std::string::npos ? std::string() : base.substr(dot);
  *aFileName = dot == std::string::npos ? base : base.substr(0, dot);
}

std::string CUtility::printable(const std::string& aText) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    const unsigned char u = (unsigned char)c;
    if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int CUtility::truncatedInt(const char* aText) {
  const double v = strtod(aText, nullptr);
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int)v;
}

bool CUtility::isDecimalNumber(const std::string& aText, double& aValue) {
  bool digit = false;
  for (const char c : aText) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  const double v = strtod(aText.c_str(), &end);
  if (end != aText.c_str() + aText.size() || !std::isfinite(v)) return false;
  aValue = v;
  return true;
}

bool CUtility::isWholeNumber(const std::string& aText) {
  if (aText.empty()) return false;
  for (const char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

void CUtility::toThreeChannels(const CTensor<float>& aIn, CTensor<float>& aOut) {
  aOut.setSize(aIn.xSize(), aIn.ySize(), 3);
  const long long n = (long long)aIn.xSize() * aIn.ySize();
  for (int c = 0; c < 3; c++) {
    const int z = c < aIn.zSize() ? c : aIn.zSize() - 1;
    float* dst = aOut.data() + c * n;
    const float* src = z >= 0 ? aIn.data() + z * n : nullptr;
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
    for (long long i = 0; i < n; i++) dst[i] = src != nullptr ? src[i] : 0.0f;
  }
}

void CUtility::downsample_fac(CTensor<float>& aImg, CTensor<float>& aImgO, int k) {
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

int CUtility::getNumberOfLabels(CTensor<float>& aInputColor, std::vector<CVector<int>>& mapLabelToColor) {
  ColourIndex index(mapLabelToColor);
  const int xSize = aInputColor.xSize();
  const int ySize = aInputColor.ySize();
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      if (isWhite(aInputColor, x, y)) continue;
      const float r = aInputColor(x, y, 0), g = aInputColor(x, y, 1), b = aInputColor(x, y, 2);
      if (index.find(r, g, b) >= 0) continue;
      CVector<int> colour(3);
      colour(0) = truncToInt(r);
      colour(1) = truncToInt(g);
      colour(2) = truncToInt(b);
      mapLabelToColor.push_back(colour);
      const int k = (int)mapLabelToColor.size() - 1;
      index.add((float)colour(0), (float)colour(1), (float)colour(2), k);
    }
  return (int)mapLabelToColor.size();
}

int CUtility::color2labelFunction(CTensor<float>& aLabelFunction, CTensor<float>& aInputColor,
                                  std::vector<CVector<int>>& mapLabelToColor) {
  const int xSize = aInputColor.xSize();
  const int ySize = aInputColor.ySize();
  const int count = getNumberOfLabels(aInputColor, mapLabelToColor);
  aLabelFunction.setSize(xSize, ySize, count);
  const ColourIndex index(mapLabelToColor);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      for (int k = 0; k < count; k++) aLabelFunction(x, y, k) = 0.0f;
      if (isWhite(aInputColor, x, y)) continue;
      const int k = index.find(aInputColor(x, y, 0), aInputColor(x, y, 1), aInputColor(x, y, 2));
      if (k >= 0 && k < count) aLabelFunction(x, y, k) = 1.0f;
    }
  return count;
}

bool CUtility::readTracks(const char* aFilename, int aFrame, CTensor<float>& aLabelColor) {
  CTrackPoints points;
  if (!points.read(aFilename, aFrame)) return false;
  points.drawFrame(aFrame, aLabelColor);
  return true;
}

void CUtility::labelFunction2confidenceMask(CTensor<float>& aLabelFunction, CMatrix<float>& aConfidenceMask) {
  const int layers = aLabelFunction.zSize();
  if (layers <= 0) return;
  const int xSize = std::min(aConfidenceMask.xSize(), aLabelFunction.xSize());
  const int ySize = std::min(aConfidenceMask.ySize(), aLabelFunction.ySize());
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      float c = 0.0f;
      for (int k = 0; k < layers; k++)
        if (aLabelFunction(x, y, k) == 1.0f) {
          c = 1.0f;
          break;
        }
      aConfidenceMask(x, y) = c;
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
