// CGridConjugateGradient: a system small enough to solve by hand, pixels
// left out of the systems, and on a larger grid with weak links (a wall
// across the grid): the residual reached, the saving of a start on groups,
// the same bits for any thread count and a stopped solve.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "CGridConjugateGradient.h"

namespace {

// One row of three pixels linked with weight 1, diagonal (2, 3, 2):
//   [ 2 -1  0 ] [a]   [1]
//   [-1  3 -1 ] [c] = [0]   gives a = 3/4, c = 1/2 (by symmetry
//   [ 0 -1  2 ] [a]   [1]   2a - c = 1 and -2a + 3c = 0).
TEST(GridConjugateGradient, SolvesAThreePixelSystemByHandInThreeIterations) {
  CGridConjugateGradient cg(3, 1, 1);
  cg.setMatrix({1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {2.0f, 3.0f, 2.0f});
  cg.rhs(0, 0) = 1.0f;
  cg.rhs(0, 2) = 1.0f;
  const int iterations = cg.solve(1e-6f, 100);
  EXPECT_LE(iterations, 3);
  EXPECT_NEAR(cg.value(0, 0), 0.75f, 1e-6f);
  EXPECT_NEAR(cg.value(0, 1), 0.5f, 1e-6f);
  EXPECT_NEAR(cg.value(0, 2), 0.75f, 1e-6f);
}

// A pixel with diagonal 0 keeps its value and its links do not count: the
// two outer pixels become 2 u = 1 each.
TEST(GridConjugateGradient, LeftOutPixelsKeepTheirValuesAndCutTheirLinks) {
  CGridConjugateGradient cg(3, 1, 2);
  cg.setMatrix({1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 2.0f});
  for (int k = 0; k < 2; k++) {
    cg.value(k, 1) = 5.0f + k;
    cg.rhs(k, 0) = cg.rhs(k, 2) = 1.0f;
    cg.rhs(k, 1) = 100.0f;  // not read
  }
  cg.solve(1e-6f, 100);
  for (int k = 0; k < 2; k++) {
    EXPECT_NEAR(cg.value(k, 0), 0.5f, 1e-6f);
    EXPECT_EQ(cg.value(k, 1), 5.0f + k);
    EXPECT_NEAR(cg.value(k, 2), 0.5f, 1e-6f);
  }
}

// A 97 x 61 grid, links 1 except a wall of 1e-4 down column 40, diagonal the
// links plus 1e-6, a few pixels held fixed (left out) at 1 for system 0 and
// 0 for system 1 on the left of the wall, the other way round on the right:
// a random walker with two labels.
struct WallGrid {
  static const int kW = 97, kH = 61;
  std::vector<float> right, down, diagonal;
  WallGrid() : right(kW * kH, 1.0f), down(kW * kH, 1.0f), diagonal(kW * kH) {
    for (int y = 0; y < kH; y++) right[y * kW + 40] = 1e-4f;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const int i = y * kW + x;
        float d = 1e-6f;
        if (x > 0) d += right[i - 1];
        if (x + 1 < kW) d += right[i];
        if (y > 0) d += down[i - kW];
        if (y + 1 < kH) d += down[i];
        diagonal[i] = fixedSide(x, y) != 0 ? 0.0f : d;
      }
  }
  // -1 left of the wall, 1 right of it, 0 free.
  static int fixedSide(int x, int y) { return y == 30 && (x == 5 || x == 90) ? (x < 40 ? -1 : 1) : 0; }

  // Fills aCg's systems; the fixed pixels' values enter the right-hand
  // sides of their neighbours.
  void setUp(CGridConjugateGradient& aCg) const {
    aCg.setMatrix(right, down, diagonal);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const int i = y * kW + x, side = fixedSide(x, y);
        if (side == 0) continue;
        aCg.value(0, i) = side < 0 ? 1.0f : 0.0f;
        aCg.value(1, i) = side < 0 ? 0.0f : 1.0f;
        const int neighbour[4] = {i - 1, i + 1, i - kW, i + kW};
        for (int n : neighbour) {
          aCg.rhs(0, n) += aCg.value(0, i);
          aCg.rhs(1, n) += aCg.value(1, i);
        }
      }
  }

  // |b - A u| / |b| of system k, in double.
  double relativeResidual(const CGridConjugateGradient& aCg, int k) const {
    CGridConjugateGradient fresh(kW, kH, 2);
    setUp(fresh);
    double rr = 0.0, bb = 0.0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const int i = y * kW + x;
        if (diagonal[i] == 0.0f) continue;
        double au = (double)diagonal[i] * aCg.value(k, i);
        auto link = [&](int j, float w) { au -= diagonal[j] == 0.0f ? 0.0 : (double)w * aCg.value(k, j); };
        if (x > 0) link(i - 1, right[i - 1]);
        if (x + 1 < kW) link(i + 1, right[i]);
        if (y > 0) link(i - kW, down[i - kW]);
        if (y + 1 < kH) link(i + kW, down[i]);
        const double b = fresh.rhs(k, i);
        rr += (b - au) * (b - au);
        bb += b * b;
      }
    return std::sqrt(rr / bb);
  }
};

// Groups that follow the wall (its two sides) give a start from which few
// iterations are left.
std::vector<int> sidesOfTheWall() {
  std::vector<int> group(WallGrid::kW * WallGrid::kH);
  for (int i = 0; i < WallGrid::kW * WallGrid::kH; i++) group[i] = i % WallGrid::kW <= 40 ? 0 : 1;
  return group;
}

TEST(GridConjugateGradient, WeakWallReachesTheToleranceSoonerFromGroups) {
  const WallGrid grid;
  CGridConjugateGradient flat(WallGrid::kW, WallGrid::kH, 2), grouped(WallGrid::kW, WallGrid::kH, 2);
  grid.setUp(flat);
  grid.setUp(grouped);
  const int flatIterations = flat.solve(1e-4f, 5000);
  const int groupedIterations = grouped.solveFromGroups(sidesOfTheWall(), 2, 1e-6f, 1e-4f, 5000);
  EXPECT_LT(groupedIterations, flatIterations);
  for (const CGridConjugateGradient* cg : {&flat, &grouped})
    for (int k = 0; k < 2; k++) {
      EXPECT_LT(grid.relativeResidual(*cg, k), 2e-4) << k;
      // The wall parts the labels: each side follows its own fixed pixel.
      EXPECT_GT(cg->value(k, 30 * WallGrid::kW + (k == 0 ? 20 : 70)), 0.9f);
      EXPECT_LT(cg->value(k, 30 * WallGrid::kW + (k == 0 ? 70 : 20)), 0.1f);
    }
}

// The stop check of the thread's scope is asked before a solve and before
// every later iteration: a yes after 13 noes ends the solve with Stopped
// and the values of a solve limited to 13 iterations (inside the second
// round); once the scope has ended nothing is asked.
TEST(GridConjugateGradient, StopCheckEndsASolveWithTheValuesOfTheIterationsDone) {
  const WallGrid grid;
  const int noes = 13;
  CGridConjugateGradient stopped(WallGrid::kW, WallGrid::kH, 2), limited(WallGrid::kW, WallGrid::kH, 2);
  grid.setUp(stopped);
  grid.setUp(limited);
  int asked = 0;
  {
    const CGridConjugateGradient::StopScope scope([&]() { return ++asked > noes; });
    EXPECT_THROW(stopped.solve(1e-8f, 5000), CGridConjugateGradient::Stopped);
  }
  EXPECT_EQ(asked, noes + 1);
  limited.solve(1e-8f, noes);
  EXPECT_EQ(asked, noes + 1);
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < WallGrid::kW * WallGrid::kH; i++) ASSERT_EQ(stopped.value(k, i), limited.value(k, i)) << k << " " << i;
}

TEST(GridConjugateGradient, SameBitsForAnyThreadCount) {
  const WallGrid grid;
  std::vector<std::vector<float>> results;
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    CGridConjugateGradient cg(WallGrid::kW, WallGrid::kH, 2);
    grid.setUp(cg);
    cg.solveFromGroups(sidesOfTheWall(), 2, 1e-6f, 1e-4f, 5000);
    std::vector<float> values;
    for (int k = 0; k < 2; k++)
      for (int i = 0; i < WallGrid::kW * WallGrid::kH; i++) values.push_back(cg.value(k, i));
    results.push_back(values);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// Five systems solved side by side (their sums formed four at a time, then
// one) from starts that make them stop at different iterations: each gets
// the bits it gets solved alone.
TEST(GridConjugateGradient, SystemsSolvedTogetherMatchEachSolvedAlone) {
  const WallGrid grid;
  const int K = 5, n = WallGrid::kW * WallGrid::kH;
  CGridConjugateGradient two(WallGrid::kW, WallGrid::kH, 2);
  grid.setUp(two);
  // System k: the walker's label k % 2 scaled by k + 1, from a start of k / 4
  // (system 0 from 0 and system 4 from 1 reach the tolerance first).
  auto fill = [&](CGridConjugateGradient& aCg, int aSystem, int k) {
    for (int i = 0; i < n; i++) {
      aCg.rhs(aSystem, i) = (float)(k + 1) * two.rhs(k % 2, i);
      aCg.value(aSystem, i) = grid.diagonal[i] == 0.0f ? (float)(k + 1) * two.value(k % 2, i) : 0.25f * (float)k;
    }
  };
  CGridConjugateGradient together(WallGrid::kW, WallGrid::kH, K);
  together.setMatrix(grid.right, grid.down, grid.diagonal);
  for (int k = 0; k < K; k++) fill(together, k, k);
  together.solve(1e-5f, 5000);
  std::vector<int> iterations;
  for (int k = 0; k < K; k++) {
    CGridConjugateGradient alone(WallGrid::kW, WallGrid::kH, 1);
    alone.setMatrix(grid.right, grid.down, grid.diagonal);
    fill(alone, 0, k);
    iterations.push_back(alone.solve(1e-5f, 5000));
    for (int i = 0; i < n; i++) ASSERT_EQ(together.value(k, i), alone.value(0, i)) << k << " " << i;
  }
  EXPECT_NE(*std::min_element(iterations.begin(), iterations.end()),
            *std::max_element(iterations.begin(), iterations.end()));
}

// Four times as many threads as processors keep waiting for one another:
// the solve goes on on one thread, with the same bits as a solve on one
// thread from the start, and the solver's later solves stay there.
TEST(GridConjugateGradient, ThreadsThatKeepWaitingFallBackToOneWithTheSameBits) {
  const WallGrid grid;
  const int processors = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<float>> results;
  std::vector<int> threadsAfter;
  for (int threads : {1, 4 * processors}) {
    omp_set_num_threads(threads);
    CGridConjugateGradient cg(WallGrid::kW, WallGrid::kH, 2);
    grid.setUp(cg);
    cg.solve(1e-5f, 5000);
    std::vector<float> values;
    for (int k = 0; k < 2; k++)
      for (int i = 0; i < WallGrid::kW * WallGrid::kH; i++) values.push_back(cg.value(k, i));
    results.push_back(values);
    threadsAfter.push_back(cg.threads());
  }
  omp_set_num_threads(processors);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(threadsAfter[1], 1);
}

}  // namespace
