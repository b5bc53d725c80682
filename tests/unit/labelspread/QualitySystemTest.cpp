// The quality mode's second solve: the colour model speaks where the
// labelling is in doubt, and only for the labels the links leave possible.

#include <gtest/gtest.h>

#include <vector>

#include "CGridConjugateGradient.h"
#include "CTensor.h"
#include "QualitySystem.h"

namespace {

// A strip of nine pixels with equal links, label 0 held at its left end and
// label 1 at its right end; every free pixel's colour model is aPrior.
struct Strip {
  static const int kW = 9;
  std::vector<float> right = std::vector<float>(kW, 1.0f), down = std::vector<float>(kW, 0.0f);
  std::vector<int> segments = std::vector<int>(kW, 0), given = std::vector<int>(kW, -1);
  CTensor<float> prior;
  CGridConjugateGradient solver;

  explicit Strip(const std::vector<float>& aPrior) : solver(kW, 1, (int)aPrior.size()) {
    right[kW - 1] = 0.0f;
    given[0] = 0;
    given[kW - 1] = 1;
    prior.setSize(kW, 1, (int)aPrior.size());
    for (size_t k = 0; k < aPrior.size(); k++)
      for (int x = 0; x < kW; x++) prior.data()[k * kW + x] = aPrior[k];
    solver.setThreads(1);
  }
  // The walker alone, then the solve where it is in doubt at factor 0.
  void label(float aGamma) {
    NQualitySystem::solveLabels(right, down, segments, 1, given, prior, 0.0f, nullptr, 1e-6f, 200, solver);
    NQualitySystem::solveWhereInDoubt(right, down, given, prior, aGamma, 0.0f, 1e-6f, 200, solver);
  }
};

TEST(QualitySystem, ColourDecidesWhereTheWalkerIsLevelAndNotWhereItIsSure) {
  Strip strip({0.2f, 0.8f});
  strip.label(0.5f);
  // The walker alone is level at the middle pixel and sure next to label
  // 0's end; the colour model says label 1 everywhere.
  EXPECT_EQ(NQualitySystem::strongestLabel(strip.solver, 4), 1);
  EXPECT_EQ(NQualitySystem::strongestLabel(strip.solver, 1), 0);
  EXPECT_EQ(NQualitySystem::strongestLabel(strip.solver, 7), 1);
}

TEST(QualitySystem, ColourCannotBringInALabelTheLinksRuleOut) {
  // Label 2 has no labelled pixel on the strip, so the links give it
  // nothing; a colour model for it alone must not take the level middle.
  Strip strip({0.05f, 0.05f, 0.9f});
  strip.label(0.5f);
  for (int x = 1; x < Strip::kW - 1; x++) {
    SCOPED_TRACE(x);
    EXPECT_NE(NQualitySystem::strongestLabel(strip.solver, x), 2);
    EXPECT_LT(strip.solver.value(2, x), 0.01f);
  }
}

}  // namespace
