#ifndef CSUPERPIXELLAYER_H
#define CSUPERPIXELLAYER_H

#include <cmath>
#include <cstring>
#include <vector>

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

// The scalar formulas behind diffusivity() and CSuperpixelLayer::normalize(),
// on n values spaced aStride floats apart, so that code working on flat
// arrays forms exactly the same floats as the node-based code.
//
// 1 / sqrt(sum over k < n of (aVec1[k] - aVec2[k])^2 + mEpsilon): squares
// summed in single precision in increasing k, root and reciprocal in double.
inline float diffusivityOf(const float* aVec1, const float* aVec2, int n, long long aStride) {
  float sum = 0.0f;
  for (int k = 0; k < n; k++) {
    const float d = aVec1[k * aStride] - aVec2[k * aStride];
    sum += d * d;
  }
  sum += mEpsilon;
  return (float)(1.0 / std::sqrt((double)sum));
}

// Euclidean projection onto the probability simplex in place: starting from
// mu = -1e10, n passes of mu = (sum of the values above mu - 1) / their
// count (fewer when mu stops changing), then every value v becomes
// max(0, v - mu). Nothing for n < 1.
// Lanes vectors side by side (Lanes 1, 2 or 4): value k of vector j at
// aValues[k * aStride + j]; each lane performs the same float operations.
// (Adding 0 for a value not above mu leaves the sum as it is: the sum starts
// at +0 and so is never -0.)
// Lane types: Vec holds Lanes floats, Count Lanes ints (plain float and int
// for one lane).
template <int Lanes>
struct SimplexLanes;
template <>
struct SimplexLanes<1> {
  typedef float Vec;
  typedef int Count;
  static Vec toFloat(Count c) { return (float)c; }
};
template <>
struct SimplexLanes<2> {
  typedef float Vec __attribute__((vector_size(8)));
  typedef int Count __attribute__((vector_size(8)));
  static Vec toFloat(Count c) { return __builtin_convertvector(c, Vec); }
};
template <>
struct SimplexLanes<4> {
  typedef float Vec __attribute__((vector_size(16)));
  typedef int Count __attribute__((vector_size(16)));
  static Vec toFloat(Count c) { return __builtin_convertvector(c, Vec); }
};

// Blocks groups of Lanes vectors, group b starting at aValues + b * Lanes,
// are handled side by side; their chains of operations are independent.
template <int Lanes, int Blocks = 1>
inline void projectOntoSimplexLanes(float* aValues, int n, long long aStride) {
  typedef typename SimplexLanes<Lanes>::Vec Vec;
  typedef typename SimplexLanes<Lanes>::Count Count;
  if (n < 1) return;
  const Vec zero = {};
  const Count none = {};
  const Count one = none + 1;
  Vec mu[Blocks];
#pragma GCC unroll 4
  for (int b = 0; b < Blocks; b++) mu[b] = zero - 1e10f;
  for (int pass = 0; pass < n; pass++) {
    Vec a[Blocks];
    Count count[Blocks];
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; b++) {
      a[b] = zero;
      count[b] = none;
    }
    for (int k = 0; k < n; k++) {
#pragma GCC unroll 4
      for (int b = 0; b < Blocks; b++) {
        Vec v;
        std::memcpy(&v, aValues + k * aStride + b * Lanes, sizeof v);
        const auto above = v > mu[b];
        a[b] = a[b] + (above ? v : zero);
        count[b] = count[b] + (above ? one : none);
      }
    }
    // mu is a function of the previous mu alone: once it repeats bit for
    // bit, the remaining passes would repeat it too.
    bool same = true;
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; b++) {
      const Vec next = (a[b] - 1.0f) / SimplexLanes<Lanes>::toFloat(count[b]);
      same = same && std::memcmp(&next, &mu[b], sizeof next) == 0;
      mu[b] = next;
    }
    if (same) break;
  }
  for (int k = 0; k < n; k++) {
#pragma GCC unroll 4
    for (int b = 0; b < Blocks; b++) {
      Vec v;
      std::memcpy(&v, aValues + k * aStride + b * Lanes, sizeof v);
      v = v - mu[b];
      v = v > zero ? v : zero;
      std::memcpy(aValues + k * aStride + b * Lanes, &v, sizeof v);
    }
  }
}

// One vector: value k at aValues[k * aStride].
inline void projectOntoSimplex(float* aValues, int n, long long aStride) {
  projectOntoSimplexLanes<1>(aValues, n, aStride);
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
  // 1 / sqrt(aValue + mEpsilon).
  static float diffusivity_fl(float aValue);
  // diffusivity_fl of each of the aCount values, in place (two at a time in
  // packed double precision; square root and division are exact to the
  // rounding, so the bits are those of diffusivity_fl).
  static void diffusivities_fl(float* aValues, int aCount);
  // Link maps: aResultX(x, y) weighs the link (x, y)-(x+1, y), aResultY(x, y)
  // the link (x, y)-(x, y+1). Both must have aTensor's width and height.
  static void diffusivities_fl(const CTensor<float>& aTensor, CMatrix<float>& aResultX, CMatrix<float>& aResultY);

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

#endif
