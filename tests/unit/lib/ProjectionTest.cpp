/*
 * Checks the two projections of label memberships: clamping a value to an interval, and turning
 * each pixel's memberships into a single 1 for the strongest label and 0 for the rest. Single
 * pixels cover ties, NaN and values too low to win. A larger image is compared with a plain serial
 * loop under several thread counts.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CProjection.h"

namespace {

TEST(ProjectionInterval, ClampsOnlyOutsideValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in, expected;
  } cases[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {1.5f, 1.0f},
               {-std::numeric_limits<float>::infinity(), 0.0f}, {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const Case& c : cases) {
    float v = c.in;
    CProjection::interval(&v, 0.0f, 1.0f);
    EXPECT_EQ(v, c.expected) << "input " << c.in;
  }
  // NaN compares unequal to itself, so it can't go through the table's EXPECT_EQ; the clamp must
  // let it pass.
  float v = nan;
  CProjection::interval(&v, 0.0f, 1.0f);
  EXPECT_TRUE(std::isnan(v));
}

// One pixel with the given memberships, projected.
std::vector<float> binaryOf(const std::vector<float>& aValues) {
  CTensor<float> t(1, 1, (int)aValues.size());
  for (size_t k = 0; k < aValues.size(); k++) t(0, 0, (int)k) = aValues[k];
  CProjection::binary(t);
  std::vector<float> out;
  for (size_t k = 0; k < aValues.size(); k++) out.push_back(t(0, 0, (int)k));
  return out;
}

TEST(ProjectionBinary, StrongestLabelWinsFirstOfEqualMaxima) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in, expected;
  } cases[] = {
      {{0.2f, 0.5f, 0.3f}, {0, 1, 0}},
      {{0.5f, 0.5f}, {1, 0}},
      {{0.1f, 0.4f, 0.4f}, {0, 1, 0}},
      {{0.7f}, {1}},
      {{0.0f, 0.0f, 0.0f}, {1, 0, 0}},
      // No value above -1: nothing wins.
      {{-1.0f, -3.0f}, {0, 0}},
      {{nan, nan}, {0, 0}},
      {{nan, 0.2f}, {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(binaryOf(c.in), c.expected);
}

TEST(ProjectionBinary, NoLabelsAndEmptyImagesAreLeftAlone) {
  // One tensor has pixels but no labels, the other has labels but no pixels; neither has an
  // element to read or write.
  CTensor<float> none(3, 2, 0);
  CProjection::binary(none);
  CTensor<float> empty(0, 4, 2);
  CProjection::binary(empty);
  EXPECT_EQ(none.size(), 0);
}

TEST(ProjectionBinary, SameResultForEveryThreadCount) {
  // Odd width so that the column blocks differ between thread counts.
  const int w = 37, h = 5, labels = 3;
  CTensor<float> start(w, h, labels);
  for (long long i = 0; i < start.size(); i++) start.data()[i] = (float)((i * 7919) % 101) / 100.0f;
  CTensor<float> expected(start);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Starting at label 0 is enough because all values lie in 0 .. 1; the strict > keeps the
      // first of equal maxima.
      int best = 0;
      for (int k = 1; k < labels; k++)
        if (start(x, y, k) > start(x, y, best)) best = k;
      for (int k = 0; k < labels; k++) expected(x, y, k) = k == best ? 1.0f : 0.0f;
    }
  // 64 threads are more than the 37 columns, so some threads may be left without work.
  for (int threads : {1, 2, 3, 8, 64}) {
    omp_set_num_threads(threads);
    CTensor<float> t(start);
    CProjection::binary(t);
    for (long long i = 0; i < t.size(); i++) ASSERT_EQ(t.data()[i], expected.data()[i]) << threads << " threads";
  }
}

}  // namespace
