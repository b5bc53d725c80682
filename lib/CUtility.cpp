#include "CUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "video/CTrackPoints.h"

namespace {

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

}  // namespace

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

bool CUtility::readTracks(const char* aFilename, int aFrame, CTensor<float>& aLabelColor, CReporter& aReporter,
                          const std::vector<long long>* aColours) {
  CTrackPoints points;
  points.read(aFilename, aFrame);
  points.drawFrame(aFrame, aLabelColor, aReporter, aColours);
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
