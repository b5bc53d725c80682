// The choice of the quality mode's colour-model factor: the rule that turns
// held-out scores into a factor, and the distances it weighs them by.

#include <gtest/gtest.h>

#include <vector>

#include "quality/CPriorFactorChoice.h"

namespace {

// Per stroke, weighted correct pixels at factors 0, 0.01, 0.1, 1.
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

}  // namespace
