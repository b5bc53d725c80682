// The multigrid preconditioner of CGridConjugateGradient against the
// diagonal one: the same systems solved to the same tolerance on grids of
// many shapes (odd sizes, strips, grids small enough for the direct solve
// alone), a wall one pixel thin that coarsening must keep, and the same
// bits for any thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "CGridConjugateGradient.h"

namespace {

using Preconditioner = CGridConjugateGradient::Preconditioner;

// A random walker with two labels on a w x h grid: links from aLink(x, y,
// right?), a data term aGamma at every free pixel (0: none), pixels fixed
// at label 0 or 1 by aFixed(x, y) (-1: free), their values folded into the
// neighbours' right-hand sides as the quality mode does.
struct Walker {
  int w, h;
  std::vector<float> right, down, diagonal;
  std::vector<int> fixed;

  template <class Link, class Fixed>
  Walker(int aW, int aH, Link aLink, Fixed aFixed, float aGamma)
      : w(aW), h(aH), right(aW * aH, 0.0f), down(aW * aH, 0.0f), diagonal(aW * aH, 0.0f), fixed(aW * aH, -1) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int i = y * w + x;
        fixed[i] = aFixed(x, y);
        if (x + 1 < w) right[i] = aLink(x, y, true);
        if (y + 1 < h) down[i] = aLink(x, y, false);
      }
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int i = y * w + x;
        if (fixed[i] >= 0) continue;
        float d = aGamma;
        for (int t = 0; t < 4; t++) d += linkTo(x, y, t);
        diagonal[i] = d;
      }
  }

  // Weight of the link from (x, y) to its neighbour t (left, right, up,
  // down); 0 past the edge.
  float linkTo(int x, int y, int t) const {
    const int i = y * w + x;
    switch (t) {
      case 0: return x > 0 ? right[i - 1] : 0.0f;
      case 1: return x + 1 < w ? right[i] : 0.0f;
      case 2: return y > 0 ? down[i - w] : 0.0f;
      default: return y + 1 < h ? down[i] : 0.0f;
    }
  }
  int neighbour(int i, int t) const { return t == 0 ? i - 1 : t == 1 ? i + 1 : t == 2 ? i - w : i + w; }

  // Right-hand side of system k at free pixel i: the links to pixels fixed
  // at label k (and the data term's prior, 1/2 for both labels).
  double rhs(int k, int i, float aGamma) const {
    double b = 0.5 * aGamma;
    for (int t = 0; t < 4; t++) {
      const float l = linkTo(i % w, i / w, t);
      if (l > 0.0f && fixed[neighbour(i, t)] == k) b += l;
    }
    return b;
  }

  void setUp(CGridConjugateGradient& aCg, float aGamma) const {
    aCg.setMatrix(right, down, diagonal);
    for (int i = 0; i < w * h; i++)
      for (int k = 0; k < 2; k++) {
        if (fixed[i] >= 0)
          aCg.value(k, i) = fixed[i] == k ? 1.0f : 0.0f;
        else
          aCg.rhs(k, i) = (float)rhs(k, i, aGamma);
      }
  }

  // |b - A u| / |b| of system k over the free pixels, in double.
  double relativeResidual(const CGridConjugateGradient& aCg, int k, float aGamma) const {
    double rr = 0.0, bb = 0.0;
    for (int i = 0; i < w * h; i++) {
      if (fixed[i] >= 0) continue;
      double au = (double)diagonal[i] * aCg.value(k, i);
      for (int t = 0; t < 4; t++) {
        const float l = linkTo(i % w, i / w, t);
        if (l > 0.0f && fixed[neighbour(i, t)] < 0) au -= (double)l * aCg.value(k, neighbour(i, t));
      }
      const double b = rhs(k, i, aGamma);
      rr += (b - au) * (b - au);
      bb += b * b;
    }
    return bb > 0.0 ? std::sqrt(rr / bb) : std::sqrt(rr);
  }
};

// Link weights between 1e-2 and 1, spread evenly in the logarithm (a
// fixed hash of the position, so every run sees the same field).
float hashedLink(int x, int y, bool aRight) {
  uint32_t v = (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (aRight ? 83492791u : 0u);
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return (float)std::pow(10.0, -2.0 * (double)(v % 10000u) / 10000.0);
}

struct Solved {
  std::vector<float> values;
  int iterations;
  double residual[2];
};

Solved solve(const Walker& aWalker, Preconditioner aPreconditioner, float aGamma, float aTolerance) {
  CGridConjugateGradient cg(aWalker.w, aWalker.h, 2);
  cg.setPreconditioner(aPreconditioner);
  aWalker.setUp(cg, aGamma);
  Solved out;
  out.iterations = cg.solve(aTolerance, 20000);
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < aWalker.w * aWalker.h; i++) out.values.push_back(cg.value(k, i));
  for (int k = 0; k < 2; k++) out.residual[k] = aWalker.relativeResidual(cg, k, aGamma);
  return out;
}

// Random link fields with a few fixed pixels of each label, on grids of
// many shapes: both preconditioners reach the tolerance, and their values
// agree as closely as the tolerance lets two solutions agree.
TEST(GridMultigrid, SolvesTheSameSystemsAsTheDiagonalPreconditioner) {
  struct Shape {
    int w, h;
    float gamma;
  };
  const Shape shapes[] = {{1, 1, 0.01f}, {5, 3, 0.0f},    {1, 70, 0.0f},  {70, 1, 0.01f},
                          {9, 11, 0.0f}, {97, 61, 0.0f},  {64, 64, 1e-3f}, {131, 67, 1e-5f}};
  const float tolerance = 1e-5f;
  for (const Shape& s : shapes) {
    const Walker walker(s.w, s.h, hashedLink, [&](int x, int y) {
      if (x == 0 && y == 0) return 0;
      if (x == s.w - 1 && y == s.h - 1 && s.w * s.h > 1) return 1;
      if (x == s.w / 2 && y == s.h / 3 && s.w * s.h > 4) return 0;
      return -1;
    }, s.gamma);
    const Solved plain = solve(walker, Preconditioner::kJacobi, s.gamma, tolerance);
    const Solved multigrid = solve(walker, Preconditioner::kMultigrid, s.gamma, tolerance);
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    for (int k = 0; k < 2; k++) {
      EXPECT_LT(multigrid.residual[k], 10.0 * tolerance) << k;
      EXPECT_LT(plain.residual[k], 10.0 * tolerance) << k;
    }
    double largest = 0.0;
    for (size_t i = 0; i < plain.values.size(); i++)
      largest = std::max(largest, (double)std::fabs(plain.values[i] - multigrid.values[i]));
    EXPECT_LT(largest, 2e-3) << "largest difference";
    if (s.w * s.h >= 64 * 64) {
      EXPECT_LT(3 * multigrid.iterations, plain.iterations);
    }
  }
}

// A wall of pixels one pixel wide (weak links on both of its sides) parts
// two labels. Blocks of 2 x 2 pixels straddle it when it lies in an odd
// column; either way the coarse levels must keep it, or the multigrid
// solve would pull one label across. Each side takes its own label, as in
// the plain solve.
TEST(GridMultigrid, KeepsAOnePixelWallThroughCoarsening) {
  const int w = 96, h = 70;
  for (int wall : {47, 48}) {
    SCOPED_TRACE(testing::Message() << "wall in column " << wall);
    const Walker walker(w, h,
                        [&](int x, int, bool aRight) {
                          const bool crosses = aRight && (x == wall - 1 || x == wall);
                          return crosses ? 1e-5f : 1.0f;
                        },
                        [&](int x, int y) { return y == h / 2 && x == 3 ? 0 : y == h / 2 && x == w - 4 ? 1 : -1; },
                        0.0f);
    const Solved plain = solve(walker, Preconditioner::kJacobi, 0.0f, 1e-4f);
    const Solved multigrid = solve(walker, Preconditioner::kMultigrid, 0.0f, 1e-4f);
    // A coarse level that lost the wall would drag values across it and
    // cost the multigrid solve its lead.
    EXPECT_LT(3 * multigrid.iterations, plain.iterations);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (x == wall) continue;
        const int i = y * w + x, side = x < wall ? 0 : 1;
        ASSERT_GT(multigrid.values[side * w * h + i], 0.9f) << x << ", " << y;
        ASSERT_EQ(plain.values[side * w * h + i] > plain.values[(1 - side) * w * h + i],
                  multigrid.values[side * w * h + i] > multigrid.values[(1 - side) * w * h + i])
            << x << ", " << y;
      }
  }
}

// Above the size where the finest level's rows are shared among threads:
// the same bits on 1, 2 and 3 threads.
TEST(GridMultigrid, SameBitsForAnyThreadCount) {
  const int w = 260, h = 170;
  const Walker walker(w, h, hashedLink, [&](int x, int y) { return x == 10 && y == 10 ? 0 : x == 200 && y == 150 ? 1 : -1; },
                      1e-4f);
  const int processors = omp_get_max_threads();
  std::vector<std::vector<float>> results;
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    results.push_back(solve(walker, Preconditioner::kMultigrid, 1e-4f, 1e-5f).values);
  }
  omp_set_num_threads(processors);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

}  // namespace
