/*
 * Builds node hierarchies from small synthetic stripe scenes, runs the SOR solver on them and
 * checks what must hold for the node values afterwards. makeLevel turns a scene into the solver's
 * inputs, a CHierarchy is built from the starting values and segmentations, and the solver changes
 * that hierarchy in place. Results are read back either node by node or as an image of the pixel
 * layer. makeLevel also sets process-wide values, so it has to run before the hierarchy of its
 * level is built and solved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CHierarchy.h"
#include "CSuperpixel.h"
#include "CUtility.h"
#include "run/RunRecord.h"
#include "solver/Solver.h"
#include "StripeScene.h"

namespace {

// Inputs of one level built from a stripe scene, as the level loop makes
// them: label functions, confidence, starting labelling, image and
// segmentations; the run's process-wide values set as a run sets them.
struct Level {
  CTensor<float> labels;
  CMatrix<float> conf;
  CTensor<float> start;
  // The image comes first and the segmentations follow, the order in which CHierarchy is given
  // them.
  std::vector<CTensor<float>> segs;
};

// Fills every starting value with aStart, so the start lies on the simplex only when aStart is 1 /
// label count. The label count is found from the stroke colours, which is why the label functions
// are made before the process values and the starting tensor that depend on it.
Level makeLevel(const stripescene::Scene& aScene, float aStart) {
  Level l;
  std::vector<CVector<int>> colours;
  const int labelCount = CUtility::color2labelFunction(l.labels, const_cast<CTensor<float>&>(aScene.sparse), colours);
  setProcessValues(RunRecord(), aScene.image, labelCount);
  l.conf.setSize(aScene.w, aScene.h);
  l.conf.fill(0.0f);
  CUtility::labelFunction2confidenceMask(l.labels, l.conf);
  l.start.setSize(aScene.w, aScene.h, labelCount);
  l.start.fill(aStart);
  l.segs.push_back(aScene.image);
  for (const CTensor<float>& s : aScene.segs) l.segs.push_back(s);
  return l;
}

// Lists values by layer, then node, then label, so two lists can be compared only for hierarchies
// built from the same level.
std::vector<float> allValues(const CHierarchy& h) {
  std::vector<float> v;
  for (int il = 0; il < h.size(); il++)
    for (const CSuperpixel* n : h.getLayer(il)->getSP())
      for (int k = 0; k < n->getValues().size(); k++) v.push_back(n->getValue(k));
  return v;
}

struct Fixture {
  int labels, segFiles;
};
// Pairs of label count and segmentation count, including a scene with no segmentation besides the
// image.
const Fixture kFixtures[] = {{2, 0}, {2, 2}, {3, 1}, {3, 3}};

TEST(Solver, NoIterationsLeaveEveryValueAsItCame) {
  for (const Fixture& f : kFixtures) {
    // With 0.7 for each label the values of a node sum to 1.4 or 2.1, so even a lone projection
    // onto the simplex would show up as a change.
    Level l = makeLevel(stripescene::make(48, 40, f.labels, f.segFiles), 0.7f);  // not on the simplex
    CHierarchy h(l.start, l.segs);
    const std::vector<float> before = allValues(h);
    for (int maxiter : {0, -3}) {
      solveSegmentation_SOR(h, l.conf, l.labels, 0.3f, 1.9f, maxiter);
      ASSERT_EQ(allValues(h), before) << f.labels << " labels, " << f.segFiles << " segmentations";
    }
  }
}

TEST(Solver, EveryNodeEndsOnTheSimplex) {
  for (const Fixture& f : kFixtures) {
    Level l = makeLevel(stripescene::make(48, 40, f.labels, f.segFiles), 1.0f / f.labels);
    CHierarchy h(l.start, l.segs);
    solveSegmentation_SOR(h, l.conf, l.labels, 0.3f, 1.9f, 3);
    for (int il = 0; il < h.size(); il++)
      for (const CSuperpixel* n : h.getLayer(il)->getSP()) {
        float sum = 0.0f;
        ASSERT_EQ(n->getValues().size(), f.labels);
        for (int k = 0; k < f.labels; k++) {
          // Negative values are refused outright, while the sum may be off by rounding.
          ASSERT_GE(n->getValue(k), 0.0f);
          sum += n->getValue(k);
        }
        ASSERT_NEAR(sum, 1.0f, 1e-5f) << "layer " << il << " node " << n->getLabel();
      }
  }
}

TEST(Solver, StrokesPullTheirStripesAndKeepTheirLabel) {
  for (const Fixture& f : kFixtures) {
    stripescene::Scene s = stripescene::make(48, 40, f.labels, f.segFiles);
    Level l = makeLevel(s, 1.0f / f.labels);
    CHierarchy h(l.start, l.segs);
    solveSegmentation_SOR(h, l.conf, l.labels, 0.3f, 1.9f, 20);
    CTensor<float> result(48, 40, f.labels);
    h.getLayer(0)->convertToImage(result);
    // Label k is the colour of stripe k's stroke (strokes are met in raster
    // order from left to right because they share their rows).
    for (int k = 0; k < f.labels; k++)
      for (const auto& p : s.stroke(k)) {
        // The comparison is strict, so a tie goes to the lower label.
        int best = 0;
        for (int j = 1; j < f.labels; j++)
          if (result(p.first, p.second, j) > result(p.first, p.second, best)) best = j;
        EXPECT_EQ(best, k) << "stroke pixel " << p.first << "," << p.second;
      }
    // Stripe centres far from any stroke lean toward their stripe's label.
    for (int k = 0; k < f.labels; k++) {
      // The centre column of stripe k: with three labels 8, 24 and 40, with two 12 and 36.
      const int x = (2 * k + 1) * 48 / (2 * f.labels);
      EXPECT_GT(result(x, 2, k), 1.0f / f.labels) << "stripe " << k;
    }
  }
}

TEST(Solver, HalfConfidenceCountsAsNoLabel) {
  stripescene::Scene s = stripescene::make(48, 40, 2, 1);
  Level l = makeLevel(s, 0.5f);
  CMatrix<float> half(l.conf);
  CMatrix<float> none(l.conf);
  for (long long i = 0; i < half.size(); i++) {
    if (half.data()[i] == 1.0f) half.data()[i] = 0.5f;
    none.data()[i] = 0.0f;
  }
  // Each run gets its own hierarchy because solving overwrites the node values; both start from
  // the same level, so only the confidence differs.
  CHierarchy a(l.start, l.segs);
  solveSegmentation_SOR(a, half, l.labels, 0.3f, 1.9f, 2);
  CHierarchy b(l.start, l.segs);
  solveSegmentation_SOR(b, none, l.labels, 0.3f, 1.9f, 2);
  EXPECT_EQ(allValues(a), allValues(b));
}

TEST(Solver, NodesWithoutAnyWeightKeepTheirValues) {
  // With alpha 1 the unlabelled pixels have no weight at all; they must
  // stay as they are instead of turning into NaN.
  stripescene::Scene s = stripescene::make(48, 40, 2, 0);
  // Two labels at 0.5 already sum to 1, so the kept values can be compared exactly.
  Level l = makeLevel(s, 0.5f);
  CHierarchy h(l.start, l.segs);
  solveSegmentation_SOR(h, l.conf, l.labels, 1.0f, 1.9f, 2);
  CTensor<float> result(48, 40, 2);
  h.getLayer(0)->convertToImage(result);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 48; x++) {
      if (l.conf(x, y) == 1.0f) continue;
      ASSERT_EQ(result(x, y, 0), 0.5f) << x << "," << y;
      ASSERT_EQ(result(x, y, 1), 0.5f) << x << "," << y;
    }
  // A labelled pixel still has its data term, which takes it all the way to its label.
  EXPECT_EQ(result(s.stroke(0)[0].first, s.stroke(0)[0].second, 0), 1.0f);
}

TEST(Solver, OnePixelLevelWorks) {
  CTensor<float> labels(1, 1, 2, 0.0f);
  labels(0, 0, 1) = 1.0f;
  CMatrix<float> conf(1, 1, 1.0f);
  CTensor<float> start(1, 1, 2, 0.5f);
  CTensor<float> image(1, 1, 3, 100.0f);
  CTensor<float> seg(1, 1, 3, 7.0f);
  std::vector<CTensor<float>> segs = {image, seg};
  setProcessValues(RunRecord(), image, 2);
  CHierarchy h(start, segs);
  solveSegmentation_SOR(h, conf, labels, 0.3f, 1.9f, 5);
  const CSuperpixel* p = h.getLayer(0)->getSP()[0];
  // A single pixel has no neighbours, so only its label and its superpixel act on it.
  EXPECT_EQ(p->getValue(0) + p->getValue(1), 1.0f);
  EXPECT_GT(p->getValue(1), p->getValue(0));
}

}  // namespace
