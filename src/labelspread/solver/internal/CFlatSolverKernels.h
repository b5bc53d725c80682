#ifndef LABELSPREAD_CFLATSOLVERKERNELS_H
#define LABELSPREAD_CFLATSOLVERKERNELS_H

// The kernels of CFlatSolver: what a node's values, a link's weight and a
// node's step become, written once for the schedule to call on any node in
// any order it needs. Every kernel performs exactly the float operations of
// the node-based code for its labels; a vector lane holds one label.

#include <xmmintrin.h>

#include <cstring>

#include "solver/CFlatSolver.h"
#include "CProjection.h"
#include "CSuperpixelLayer.h"
#include "solver/internal/SORUpdate.h"

typedef float FlatVec __attribute__((vector_size(sizeof(float) * 4)));

// The functions of the schedule that run the kernels are compiled twice:
// for the processors of the build's baseline and for those with AVX2, the
// first chosen at run time on a processor that has it. Both perform the same
// float operations lane by lane (no contraction into fused multiply-adds:
// the build forbids it), so the results are the same bits; the second
// merely takes fewer instructions (three-operand forms). GCC only: other
// compilers (the fuzz targets' clang) build the baseline alone. The tests
// build the solver twice more, each with one variant forced
// (FLAT_SOLVER_VARIANT_BASELINE, FLAT_SOLVER_VARIANT_AVX2), to check both
// on any machine that runs them.
#if defined(FLAT_SOLVER_VARIANT_BASELINE)
#define FLAT_SOLVER_CLONES
#elif defined(FLAT_SOLVER_VARIANT_AVX2)
#define FLAT_SOLVER_CLONES __attribute__((target("avx2")))
#elif defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define FLAT_SOLVER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FLAT_SOLVER_CLONES
#endif

inline FlatVec loadFlatVec(const float* p) {
  FlatVec x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// aSum + the lanes 0 .. aLabels-1 of aTerms, in lane (label) order.
inline float addLanes(float aSum, FlatVec aTerms, int aLabels) {
  for (int k = 0; k < aLabels; k++) aSum += aTerms[k];
  return aSum;
}

// 0 + the lanes 0 .. aLabels-1 of aTerms, in lane (label) order.
inline float sumOfLanes(FlatVec aTerms, int aLabels) { return addLanes(0.0f, aTerms, aLabels); }

// The node updates of one label group (node stride kLanes floats).
struct CFlatSolver::NodeUpdate {
  float* v;
  const float* rhs;
  const int* row;
  int first;
  const int* target;
  const float* weight;
  const float* step;
  const unsigned char* flags;
  const int* parent;
  const GridRecord* grid;
  float oneMinusAlpha, oneMinusOmega;
  int width, height;

  NodeUpdate(CFlatSolver& s, int aGroup)
      : v(s.mValues.data() + (size_t)aGroup * s.mNodes * kLanes),
        rhs(s.mRhs.data() + (size_t)aGroup * s.mPixels * kLanes), row(s.mLinks.row.data()), first(s.mLinks.first),
        target(s.mLinks.target.data()), weight(s.mLinks.weight.data()), step(s.mStep.data()),
        flags(s.mNodeFlags.data()), parent(s.mLinks.parent.data()), grid(s.mGridRecords.data()),
        oneMinusAlpha(s.mOneMinusAlpha), oneMinusOmega(s.mOneMinusOmega), width(s.mWidth), height(s.mHeight) {}

  FlatVec at(int i) const { return loadFlatVec(v + (size_t)i * kLanes); }
  // -(sum over the node's links of weight * linked value), in link order.
  FlatVec flow(int i) const {
    FlatVec o = {};
    const int end = row[i - first + 1];
    for (int j = row[i - first]; j < end; j++) o = o - weight[j] * at(target[j]);
    return o;
  }
  // relaxedValue with the pull alpha W d f - (1 - alpha) flow.
  __attribute__((always_inline)) void pixel(int i) const {
    const unsigned char f = flags[i];
    if (f & kFrozen) return;
    FlatVec o;
    float stepI;
    if (f & kCompactPixel) {
      // The same sum, the weights down and right kept by the pixels there.
      const GridRecord& r = grid[i];
      o = FlatVec{} - r.up * at(i - width);
      o = o - r.left * at(i - 1);
      o = o - grid[i + width].up * at(i + width);
      o = o - grid[i + 1].left * at(i + 1);
      o = o - r.parent * at(parent[i]);
      stepI = r.step;
    } else if (f & kBorderPixel) {
      // The same sum over the links the pixel has.
      const GridRecord& r = grid[i];
      const int x = i % width, y = i / width;
      o = FlatVec{};
      if (y > 0) o = o - r.up * at(i - width);
      if (x > 0) o = o - r.left * at(i - 1);
      if (y < height - 1) o = o - grid[i + width].up * at(i + width);
      if (x < width - 1) o = o - grid[i + 1].left * at(i + 1);
      if (parent[i] >= 0) o = o - r.parent * at(parent[i]);
      stepI = r.step;
    } else if (f & kGridPixel) {
      // The same sum as flow(i), the linked nodes known.
      const float* w = weight + row[i - first];
      o = FlatVec{} - w[0] * at(i - width);
      o = o - w[1] * at(i - 1);
      o = o - w[2] * at(i + width);
      o = o - w[3] * at(i + 1);
      o = o - w[4] * at(parent[i]);
      stepI = step[i - first];
    } else {
      o = flow(i);
      stepI = step[i - first];
    }
    const FlatVec out = o * oneMinusAlpha;
    float* u = v + (size_t)i * kLanes;
    FlatVec data = {};
    if (f & kReadRhs) data = loadFlatVec(rhs + (size_t)i * kLanes);
    const FlatVec result = relaxedValue(loadFlatVec(u), oneMinusOmega, stepI, data - out);
    std::memcpy(u, &result, sizeof result);
  }
  // relaxedValue with the pull 0 - flow.
  __attribute__((always_inline)) void superpixel(int i) const {
    if (flags[i] & kFrozen) return;
    const FlatVec zero = {};
    const FlatVec o = flow(i);
    float* u = v + (size_t)i * kLanes;
    const FlatVec result = relaxedValue(loadFlatVec(u), oneMinusOmega, step[i - first], zero - o);
    std::memcpy(u, &result, sizeof result);
  }
};

// Row y of the pixel link maps mGX, mGY, read from the label groups in
// place: the labels of a pixel are the lanes of one vector per group, and
// the terms are added up in label order (group by group, lane by lane) as
// CSuperpixelLayer::diffusivities_fl adds up its channels.
inline void CFlatSolver::pixelLinkRow(int y) {
  const int n = mWidth, m = mHeight;
  float* const outX = mGX.data() + (size_t)y * n;
  float* const outY = mGY.data() + (size_t)y * n;
  static const CDerivative<float> derivative(3);
  for (int g = 0; g < mGroups; g++) {
    const float* const values = mValues.data() + (size_t)g * mNodes * kLanes;
    const int lanes = mLabels - g * kLanes < kLanes ? mLabels - g * kLanes : kLanes;
    auto value = [values, n](int x, int r) { return loadFlatVec(values + ((size_t)r * n + x) * kLanes); };
    if (g == 0)
      CSuperpixelLayer::pixelLinkTerms<FlatVec>(
          y, n, m, derivative, value, [outX, lanes](int x, FlatVec terms) { outX[x] = sumOfLanes(terms, lanes); },
          [outY, lanes](int x, FlatVec terms) { outY[x] = sumOfLanes(terms, lanes); });
    else
      CSuperpixelLayer::pixelLinkTerms<FlatVec>(
          y, n, m, derivative, value,
          [outX, lanes](int x, FlatVec terms) { outX[x] = addLanes(outX[x], terms, lanes); },
          [outY, lanes](int x, FlatVec terms) { outY[x] = addLanes(outY[x], terms, lanes); });
  }
  outX[n - 1] = 0.0f;
  if (y == m - 1)
    for (int x = 0; x < n; x++) outY[x] = 0.0f;
  CSuperpixelLayer::diffusivities_fl(outX, n);
  CSuperpixelLayer::diffusivities_fl(outY, n);
}

// Varying weights of superpixel i's neighbour and child links: the labels
// of a node are one vector per group, the squared distance is summed in
// label order (group by group, lane by lane), then the reciprocal roots of
// the row. A child's parent weight equals its parent's weight towards it.
inline void CFlatSolver::superpixelLinks(int i) {
  const float* const values = mValues.data();
  const size_t groupSize = (size_t)mNodes * kLanes;
  Links& l = mLinks;
  for (int s = l.begin(i); s < l.parentAt(i); s++) {
    const size_t t = (size_t)l.target[s];
    float sum = 0.0f;
    for (int g = 0, left = mLabels; g < mGroups; g++, left -= kLanes) {
      const float* const group = values + g * groupSize;
      const FlatVec d = loadFlatVec(group + (size_t)i * kLanes) - loadFlatVec(group + t * kLanes);
      sum = addLanes(sum, d * d, left < kLanes ? left : kLanes);
    }
    l.varying[s] = sum;
  }
  CSuperpixelLayer::diffusivities_fl(l.varying.data() + l.begin(i), l.parentAt(i) - l.begin(i));
  for (int s = l.childBegin(i); s < l.parentAt(i); s++) l.varyingParent[l.target[s]] = l.varying[s];
}

// Node i's step omega / aTotalWeight for this outer iteration; a total
// weight of 0 freezes the node (it keeps its value).
inline float CFlatSolver::relaxationStep(int i, float aTotalWeight) {
  mNodeFlags[i] = (unsigned char)((mNodeFlags[i] & ~kFrozen) | (aTotalWeight == 0.0f ? kFrozen : 0));
  return mParameters.omega / aTotalWeight;
}

// Node i's link weights, total weight and step for this outer iteration.
inline void CFlatSolver::nodeWeights(int i) {
  Links& l = mLinks;
  float sum = 0.0f;
  for (int s = l.begin(i); s < l.parentAt(i); s++) {
    const float a = l.constant[s] * l.varying[s];
    l.weight[s] = a;
    sum += a;
  }
  const float a = l.constParent[i] * l.varyingParent[i];
  if (l.parent[i] >= 0) l.weight[l.parentAt(i)] = a;
  sum += a;
  const float md = i < mPixels ? pixelTotalWeight(mDataWeight[i], mOneMinusAlpha, sum) : sum;
  mStep[(size_t)(i - l.first)] = relaxationStep(i, md);
  if (i < mPixels && !mGridRecords.empty()) {
    GridRecord& record = mGridRecords[i];
    record.up = record.left = 0.0f;
    for (int s = l.begin(i); s < l.childBegin(i); s++) {
      if (l.target[s] == i - mWidth) record.up = l.weight[s];
      if (l.target[s] == i - 1) record.left = l.weight[s];
    }
    record.parent = a;
    record.step = mStep[(size_t)(i - l.first)];
  }
}

// The link weights, total weights and steps of the pixels of row y for this
// outer iteration in the layout from images: each pixel's links up, left,
// down and right that it has, each weight the constant times the varying
// weight of its map place, summed in this order, then the parent's.
inline void CFlatSolver::gridRowWeights(int y) {
  const int w = mWidth;
  const float* cx = mConstX.data();
  const float* cy = mConstY.data();
  const float* vx = mGX.data();
  const float* vy = mGY.data();
  for (int x = 0, i = y * w; x < w; x++, i++) {
    GridRecord& record = mGridRecords[i];
    float sum = 0.0f;
    record.up = record.left = 0.0f;
    if (y > 0) {
      const float a = cy[i - w] * vy[i - w];
      record.up = a;
      sum += a;
    }
    if (x > 0) {
      const float a = cx[i - 1] * vx[i - 1];
      record.left = a;
      sum += a;
    }
    if (y < mHeight - 1) sum += cy[i] * vy[i];
    if (x < w - 1) sum += cx[i] * vx[i];
    const float a = mLinks.constParent[i] * mLinks.varyingParent[i];
    sum += a;
    record.parent = a;
    record.step = relaxationStep(i, pixelTotalWeight(mDataWeight[i], mOneMinusAlpha, sum));
  }
}

// The values of kBlockNodes nodes of one label group (node by node, four
// labels each) as four rows of kBlockNodes (label by label), by four-by-four
// transposes, and back.
inline void CFlatSolver::blockFromGroup(const float* aGroup, float* aRows) {
  for (int q = 0; q < kBlockNodes / 4; q++) {
    const float* in = aGroup + q * 4 * kLanes;
    __m128 r0 = _mm_loadu_ps(in), r1 = _mm_loadu_ps(in + 4), r2 = _mm_loadu_ps(in + 8), r3 = _mm_loadu_ps(in + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(aRows + 0 * kBlockNodes + q * 4, r0);
    _mm_storeu_ps(aRows + 1 * kBlockNodes + q * 4, r1);
    _mm_storeu_ps(aRows + 2 * kBlockNodes + q * 4, r2);
    _mm_storeu_ps(aRows + 3 * kBlockNodes + q * 4, r3);
  }
}

inline void CFlatSolver::groupFromBlock(const float* aRows, float* aGroup) {
  for (int q = 0; q < kBlockNodes / 4; q++) {
    __m128 r0 = _mm_loadu_ps(aRows + 0 * kBlockNodes + q * 4);
    __m128 r1 = _mm_loadu_ps(aRows + 1 * kBlockNodes + q * 4);
    __m128 r2 = _mm_loadu_ps(aRows + 2 * kBlockNodes + q * 4);
    __m128 r3 = _mm_loadu_ps(aRows + 3 * kBlockNodes + q * 4);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    float* out = aGroup + q * 4 * kLanes;
    _mm_storeu_ps(out, r0);
    _mm_storeu_ps(out + 4, r1);
    _mm_storeu_ps(out + 8, r2);
    _mm_storeu_ps(out + 12, r3);
  }
}

// The simplex projection of the nodes [kBlockNodes b, kBlockNodes (b + 1)):
// aBlock (mGroups * kLanes * kBlockNodes floats) receives their values label
// by label, the block's nodes side by side, and three vectors of four nodes
// are projected at once. A group's lanes beyond the labels pass through
// unchanged.
inline void CFlatSolver::projectBlock(int b, float* aBlock) {
  const int L = mLabels;
  const size_t N = (size_t)mNodes;
  float* const values = mValues.data();
  const int firstNode = b * kBlockNodes;
  const int count = mNodes - firstNode < kBlockNodes ? mNodes - firstNode : kBlockNodes;
  if (count == kBlockNodes) {
    for (int g = 0; g < mGroups; g++)
      blockFromGroup(values + ((size_t)g * N + firstNode) * kLanes, aBlock + (size_t)g * kLanes * kBlockNodes);
    projectOntoSimplexLanes<4, kBlockNodes / 4>(aBlock, L, kBlockNodes);
    for (int g = 0; g < mGroups; g++)
      groupFromBlock(aBlock + (size_t)g * kLanes * kBlockNodes, values + ((size_t)g * N + firstNode) * kLanes);
    return;
  }
  for (int k = 0; k < L; k++) {
    const float* src = values + valueIndex(k, firstNode, N);
    for (int j = 0; j < count; j++) aBlock[(size_t)k * kBlockNodes + j] = src[(size_t)j * kLanes];
  }
  for (int j = 0; j < count; j++) projectOntoSimplex(aBlock + j, L, kBlockNodes);
  for (int k = 0; k < L; k++) {
    float* dst = values + valueIndex(k, firstNode, N);
    for (int j = 0; j < count; j++) dst[(size_t)j * kLanes] = aBlock[(size_t)k * kBlockNodes + j];
  }
}

#endif
