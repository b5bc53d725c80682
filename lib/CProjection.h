#ifndef CPROJECTION_H
#define CPROJECTION_H

#include <cstring>

#include "CTensor.h"

// Stateless projections of label values.
class CProjection {
public:
  // Clamps *val to [a, b]; a value inside the interval (or NaN) is left as is.
  static void interval(float* val, float a, float b) {
    if (*val < a)
      *val = a;
    else if (*val > b)
      *val = b;
  }

  // Hard labelling in place: at every pixel the label with the largest
  // membership (the lowest index among equal maxima) becomes 1, all others 0.
  // A pixel where no membership exceeds -1 (no labels, NaN) becomes all 0.
  // Every pixel is decided on its own (rows over the threads).
  static void binary(CTensor<float>& aLabelFunction);
};

// Euclidean projection onto the probability simplex in place: starting from
// mu = -1e10, n passes of mu = (sum of the values above mu - 1) / their
// count (fewer when mu stops changing), then every value v becomes
// max(0, v - mu). Nothing for n < 1.
// Lanes vectors side by side (Lanes 1 or 4): value k of vector j at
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

#endif
