#ifndef CSUPERPIXELLAYER_H
#define CSUPERPIXELLAYER_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CFilter.h"
#include "CMatrix.h"
#include "CSuperpixel.h"
#include "CTensor.h"
#include "CVector.h"

// Added under every square root of a diffusivity.
constexpr float mEpsilon = 0.00001f;

// Scale of the distance weighting of superpixel neighbour links: 0.2 times
// the larger side of the last layer constructed with a size (0 until then).
extern float mDistRelaxationFac;

// vec becomes the channel vector of aTensor at pixel (ix, iy).
void getZVector(const CTensor<float>& aTensor, int ix, int iy, CVector<float>& vec);
// 1 / sqrt(sum over k < size of aVec1 of (aVec1(k) - aVec2(k))^2 + mEpsilon).
// Where aVec2 is shorter than aVec1 its last entry stands for the missing
// ones (a one-channel image read as grey), and 0 when it is empty.
float diffusivity(const CVector<float>& aVec1, const CVector<float>& aVec2);
// exp(-dist^2 / mDistRelaxationFac).
float distFCT(float dist);
// exp(-dist^2 / aFactor): the distance weighting of distFCT for a given
// scale.
float distanceWeight(float aDistance, float aFactor);
// The scale of the distance weighting for a layer of aXSize x aYSize
// pixels: 0.2 times the larger side.
float distanceScale(int aXSize, int aYSize);
// The segment colour of aSeg at (x, y) as a 24-bit key: each of three
// components truncated toward zero and held to 0 .. 255 (NaN reads as 0);
// a segmentation with fewer than three channels repeats its last channel
// (grey), one without channels reads as black. Nodes of a layer below
// whose first leaf pixels have the same key share their superpixel.
std::uint32_t segmentColourKey(const CTensor<float>& aSeg, int x, int y);

// The formulas behind diffusivity() and the link weights, written once for
// the node-based code and the code working on flat arrays, so that both
// form exactly the same floats.
//
// 1 / sqrt(aSum + mEpsilon): the weight of a link whose two ends lie the
// squared distance aSum apart; root and reciprocal in double precision.
inline float reciprocalRoot(float aSum) {
  const float s = aSum + mEpsilon;
  return (float)(1.0 / std::sqrt((double)s));
}

// 0 + the squares of aDifference(k) for k = 0 .. n-1, in this order, in
// single precision.
template <class Difference>
inline float squaredDistance(int n, Difference aDifference) {
  float sum = 0.0f;
  for (int k = 0; k < n; k++) {
    const float d = aDifference(k);
    sum += d * d;
  }
  return sum;
}

// 1 / sqrt(sum over k < n of (aVec1[k] - aVec2[k])^2 + mEpsilon), on n
// values spaced aStride floats apart.
inline float diffusivityOf(const float* aVec1, const float* aVec2, int n, long long aStride) {
  return reciprocalRoot(squaredDistance(n, [=](int k) { return aVec1[k * aStride] - aVec2[k * aStride]; }));
}

// One layer of the hierarchy: an ordered list of nodes that it owns. The
// node at position i has label i. Layer 0 (pixel layer, operations ending
// in _fl) holds one node per pixel in raster order; higher layers hold the
// superpixels of one segmentation.
class CSuperpixelLayer {
public:
  CSuperpixelLayer() = default;
  // Also sets mDistRelaxationFac from the larger of the two sizes.
  CSuperpixelLayer(int aXSize, int aYSize);
  ~CSuperpixelLayer();
  CSuperpixelLayer(const CSuperpixelLayer&) = delete;
  CSuperpixelLayer& operator=(const CSuperpixelLayer&) = delete;

  // Pixel layer: one node per pixel of aTensor, values = its channels.
  void createSP_fl(const CTensor<float>& aTensor);
  // Pixel layer: grid links up, left, down, right (only aTensor's width and
  // height are read; they must be those the nodes were made from).
  void setSPNeighbours_fl(const CTensor<float>& aTensor);
  // Pixel layer weights from an image: constant ones from the colour image,
  // varying ones from the label functions. aIImage must have the pixel
  // grid's width and height (ETensorIncompatibleSize otherwise).
  void computeConstDiffusivitiesNeighbours_fl(const CTensor<float>& aIImage);
  void computeDiffusivitiesNeighbours_fl(const CTensor<float>& aIImage);
  // 1 / sqrt(aValue + mEpsilon) (reciprocalRoot).
  static float diffusivity_fl(float aValue);
  // diffusivity_fl of each of the aCount values, in place (two at a time in
  // packed double precision; square root and division are exact to the
  // rounding, so the bits are those of diffusivity_fl).
  static void diffusivities_fl(float* aValues, int aCount);
  // Link maps: aResultX(x, y) weighs the link (x, y)-(x+1, y), aResultY(x, y)
  // the link (x, y)-(x, y+1). Both must have aTensor's width and height.
  // Every entry is diffusivity_fl of the sum over the channels, in channel
  // order, of pixelLinkTerms' term.
  static void diffusivities_fl(const CTensor<float>& aTensor, CMatrix<float>& aResultX, CMatrix<float>& aResultY);

  // The squared gradient behind the link-map entries of row y of an n x m
  // grid, before the sum over the channels: aAddX(x, term) for every
  // x < n - 1 (link (x, y)-(x+1, y)) and, when y < m - 1, aAddY(x, term) for
  // every x < n (link (x, y)-(x, y+1)). aValue(x, y) is the value at a pixel:
  // of one channel (T = float), or of several side by side (T a vector of
  // floats, every lane performing the float operations of its channel).
  // Derivatives across the link are aDerivative, the three-tap derivative
  // filter (taps applied in the order -1, 0, +1 to a sum starting at 0,
  // borders mirrored), averaged over the link's two ends; along the link,
  // the difference of its ends.
  template <class T, class Value, class AddX, class AddY>
  static void pixelLinkTerms(int y, int n, int m, const CFilter<float>& aDerivative, Value aValue, AddX aAddX,
                             AddY aAddY);

  // The link-map entry that weighs the pixel link from (x1, y1) to (x2, y2):
  // 1 for aResultX(aX, aY) of diffusivities_fl, 2 for aResultY(aX, aY), 0
  // for none (the same pixel). A link that changes both coordinates reads
  // aResultY.
  static int pixelLinkEntry(int x1, int y1, int x2, int y2, int& aX, int& aY) {
    int map = 0;
    if (x1 != x2) {
      map = 1;
      aX = x1 < x2 ? x1 : x2;
      aY = y1;
    }
    if (y1 != y2) {
      map = 2;
      aX = x1;
      aY = y1 < y2 ? y1 : y2;
    }
    return map;
  }

  // Superpixel layers.
  void computeCoordinatesSP();
  // Builds the nodes of this empty layer over SLayer2 (the layer below) from
  // the segmentation aSeg; aImg gives the number of labels (channels).
  void createSPLayer(CSuperpixelLayer& SLayer2, const CTensor<float>& aSeg, const CTensor<float>& aImg);
  // Links two nodes of this layer when a child of one is linked to a child
  // of the other.
  void setSPNeighbours(CSuperpixelLayer& SLayer2);
  // Links every node to its neighbours' neighbours (not made unique).
  void addNonLocalSPNeighbours();
  void computeConstDiffusivitiesNeighbours(const CTensor<float>& aIImage);
  void computeConstDiffusivitiesChildren(const CTensor<float>& aIImage, const CTensor<float>& aIImage1);
  void computeDiffusivitiesNeighbours();
  void computeDiffusivitiesChildren();
  void computeDiffusivities();
  // Projects every node's values onto the probability simplex.
  void normalize();

  // Every node's values painted onto its pixels (channels of result only).
  void convertToImage(CTensor<float>& result) const;
  std::vector<CSuperpixel*>& getSP() { return sLayer; }
  const std::vector<CSuperpixel*>& getSP() const { return sLayer; }
  int size() const { return (int)sLayer.size(); }
  // Every pixel value v becomes (v - 1) / mean of the values over its node;
  // a node whose values average to 0 gets 0 at its pixels.
  void distanceFunction(CMatrix<float>& aDistance) const;

private:
  void addSP(CSuperpixel* sp) { sLayer.push_back(sp); }
  // Throws ETensorIncompatibleSize unless the pixel nodes cover aTensor's
  // grid exactly.
  void checkPixelGrid(const CTensor<float>& aTensor) const;
  // Shared by both pixel-layer weight computations.
  void setPixelLinks(const CTensor<float>& aIImage, bool aConstant);

  std::vector<CSuperpixel*> sLayer;
};

template <class T, class Value, class AddX, class AddY>
void CSuperpixelLayer::pixelLinkTerms(int y, int n, int m, const CFilter<float>& aDerivative, Value aValue, AddX aAddX,
                                      AddY aAddY) {
  if (n < 1 || m < 1) return;
  const float fm = aDerivative(-1), f0 = aDerivative(0), fp = aDerivative(1);
  const int up = NFilter::mirror(y - 1, m);
  const int down = NFilter::mirror(y + 1, m);
  // Derivative along y at (x, y).
  auto alongY = [&](int x) {
    T sum = T();
    sum += fm * aValue(x, up);
    sum += f0 * aValue(x, y);
    sum += fp * aValue(x, down);
    return sum;
  };
  T left = alongY(0);
  for (int x = 0; x < n - 1; x++) {
    const T right = alongY(x + 1);
    const T gradX = aValue(x + 1, y) - aValue(x, y);
    const T gradY = 0.5f * (left + right);
    aAddX(x, gradX * gradX + gradY * gradY);
    left = right;
  }
  if (y >= m - 1) return;
  // Derivative along x at (x, r).
  auto alongX = [&](int r, int x) {
    T sum = T();
    sum += fm * aValue(x > 0 ? x - 1 : NFilter::mirror(x - 1, n), r);
    sum += f0 * aValue(x, r);
    sum += fp * aValue(x < n - 1 ? x + 1 : NFilter::mirror(x + 1, n), r);
    return sum;
  };
  for (int x = 0; x < n; x++) {
    const T gradX = 0.5f * (alongX(y, x) + alongX(y + 1, x));
    const T gradY = aValue(x, y + 1) - aValue(x, y);
    aAddY(x, gradX * gradX + gradY * gradY);
  }
}

#endif
