// The choice of the quality mode's colour-model factor: the rule that turns
// held-out scores into a factor, and the distances it weighs them by.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CTensor.h"
#include "quality/CPriorFactorChoice.h"
#include "quality/CQualityLabeller.h"

namespace {

// Per stroke, weighted correct pixels at four candidate factors, ascending.
using Scores = std::vector<std::vector<double>>;

struct RuleCase {
  const char* what;
  Scores correct;
  double total;
  size_t expected;
};

class PriorFactorRule : public testing::TestWithParam<RuleCase> {};

TEST_P(PriorFactorRule, TakesTheSmallestFactorTheNoiseCannotTellFromTheBest) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(CPriorFactorChoice::pick(c.correct, c.total), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PriorFactorRule,
    testing::Values(
        // A thin ring in one gradient: every factor scores the same.
        RuleCase{"tie at every factor", {{253, 253, 253, 253}, {254, 254, 254, 254}}, 1036, 0},
        // Dots on a photograph: one pixel more for the loudest model.
        RuleCase{"near-tie of single dots",
                 {{13, 13, 12, 13}, {13, 13, 13, 13}, {13, 13, 12, 14}, {13, 13, 12, 13}, {13, 13, 13, 13},
                  {13, 13, 13, 13}, {13, 13, 12, 13}, {13, 13, 13, 13}, {13, 13, 13, 13}, {13, 13, 12, 13}},
                 135, 0},
        // One stroke of six gains much, the others lose a little: the gain
        // is one stroke's luck.
        RuleCase{"gain carried by one stroke",
                 {{0, 0, 0, 90}, {50, 50, 50, 45}, {50, 50, 50, 46}, {50, 50, 50, 47}, {50, 50, 50, 45}, {50, 50, 50, 48}},
                 390, 0},
        // Every stroke of nine is mostly wrong without the colour model and
        // right with a middle factor: the middle factor, not the loudest.
        RuleCase{"consistent gain",
                 {{10, 20, 40, 40}, {12, 25, 38, 39}, {8, 22, 40, 40}, {10, 18, 39, 40}, {11, 24, 40, 38},
                  {9, 21, 40, 40}, {10, 20, 37, 40}, {12, 26, 40, 39}, {10, 19, 40, 40}},
                 360, 2},
        RuleCase{"no held-out weight", {{0, 0, 0, 0}}, 0, 0}),
    [](const testing::TestParamInfo<RuleCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; c++) name += isalnum((unsigned char)*c) ? *c : '_';
      return name;
    });

TEST(PriorFactorChoice, DistanceToLabelsIsNearEuclideanAndFarWhereNoneAreGiven) {
  const int w = 21, h = 11;
  std::vector<int> given((size_t)w * h, -1);
  given[5 * w + 0] = 2;
  const std::vector<float> d = CPriorFactorChoice::distanceToLabels(given, w, h);
  EXPECT_EQ(d[5 * w + 0], 0.0f);
  EXPECT_FLOAT_EQ(d[5 * w + 20], 20.0f);
  EXPECT_NEAR(d[0 * w + 5], 7.07f, 0.5f);  // (5, 0) from (0, 5)
  const std::vector<float> none = CPriorFactorChoice::distanceToLabels(std::vector<int>((size_t)w * h, -1), w, h);
  EXPECT_GT(none[0], 1e6f);
}

// Two labels on an image of two colours, each label given as short
// vertical strokes in its own half: with one stroke a label nothing can be
// held out, and the factor is the untested one, not a candidate's.
TEST(PriorFactorChoice, FactorIsTheUntestedOneOnlyWhenNothingCanBeHeldOut) {
  const int w = 32, h = 16;
  CTensor<float> image(w, h, 3);
  for (int c = 0; c < 3; c++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) image.data()[((size_t)c * h + y) * w + x] = x < w / 2 ? 40.0f : 200.0f;
  const CQualityImage prepared(image, {});
  const std::vector<float>& factors = CQualityLabeller::kPriorFactors;
  for (int strokes : {1, 2}) {
    std::vector<int> given((size_t)w * h, -1);
    for (int s = 0; s < strokes; s++)
      for (int y = 4; y < 12; y++) {
        given[(size_t)y * w + 3 + 6 * s] = 0;
        given[(size_t)y * w + w - 4 - 6 * s] = 1;
      }
    const float f = CPriorFactorChoice::measure(prepared, given, 2, 0.01f, factors, 6.0f, 1e-3f, 3000);
    if (strokes == 1) {
      EXPECT_EQ(f, CPriorFactorChoice::kUntestedFactor);
    } else {
      EXPECT_NE(std::find(factors.begin(), factors.end(), f), factors.end()) << f;
    }
  }
  EXPECT_EQ(std::find(factors.begin(), factors.end(), CPriorFactorChoice::kUntestedFactor), factors.end());
}

}  // namespace
