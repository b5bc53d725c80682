/*
 * Builds layers of pixel and superpixel nodes and checks their numbering, links, weights and
 * values. A pixel layer is made from label functions; a superpixel layer is made from the layer
 * below and a segmentation image, which ties parents and children together by pointers, so both
 * layers must live while those links are followed. Link weights are 1 until a compute call fills
 * them. The distance relaxation used for the constant neighbour weights is shared by all layers
 * and set by the sized constructor, so the layer built last decides it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "CMatrix.h"
#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "CTensor.h"
#include "ETensorIncompatibleSize.h"
#include "ThrownMessage.h"

namespace {

using Layer = std::unique_ptr<CSuperpixelLayer>;

// Label functions with a distinct value at every pixel and channel.
CTensor<float> labelFunctions(int w, int h, int labels) {
  CTensor<float> t(w, h, labels);
  for (int k = 0; k < labels; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) t(x, y, k) = (float)(x + 10 * y + 100 * k);
  return t;
}

// A segmentation painted from segment ids given row by row; each id has its
// own colour.
CTensor<float> segmentation(int w, int h, const std::vector<int>& ids) {
  CTensor<float> t(w, h, 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int id = ids[x + y * w];
      // The first channel alone keeps the colours apart: ids 0 to 255 each give another value, all
      // within the range of a colour component.
      t(x, y, 0) = (float)id;
      t(x, y, 1) = (float)((id * 7) % 256);
      t(x, y, 2) = (float)(255 - id);
    }
  return t;
}

Layer pixelLayer(const CTensor<float>& labels) {
  Layer layer(new CSuperpixelLayer(labels.xSize(), labels.ySize()));
  // Nodes must exist before they can be linked, hence the order of the two calls.
  layer->createSP_fl(labels);
  layer->setSPNeighbours_fl(labels);
  return layer;
}

Layer superpixelLayer(CSuperpixelLayer& below, const CTensor<float>& seg, const CTensor<float>& labels) {
  Layer layer(new CSuperpixelLayer(seg.xSize(), seg.ySize()));
  layer->createSPLayer(below, seg, labels);
  layer->setSPNeighbours(below);
  return layer;
}

// The order is kept, so comparisons check the order of the links as well as their targets.
std::vector<int> labelsOf(const std::vector<CSuperpixel*>& nodes) {
  std::vector<int> result;
  for (const CSuperpixel* n : nodes) result.push_back(n->getLabel());
  return result;
}

// The weight of a link whose ends differ by the squared distance s. mEpsilon keeps it finite at s
// = 0, where it is about 316.23; the root is taken in double and the quotient rounded to float
// once at the end, since callers compare exactly.
float inverseRoot(float s) { return (float)(1.0 / std::sqrt((double)(s + mEpsilon))); }

}  // namespace

TEST(SuperpixelLayer, SizeSetsDistanceRelaxation) {
  // The relaxation is a fifth of the longer side, whichever that is: 12 / 5 = 2.4 and 100 / 5 =
  // 20. The value isn't read through the layer, so it is checked right after each construction.
  struct Case {
    int w, h;
    float expected;
  } cases[] = {{12, 7, 2.4f}, {100, 60, 20.0f}, {60, 100, 20.0f}, {7, 12, 2.4f}};
  for (const Case& c : cases) {
    CSuperpixelLayer layer(c.w, c.h);
    EXPECT_EQ(mDistRelaxationFac, c.expected) << c.w << "x" << c.h;
  }
  CSuperpixelLayer unsized;
  EXPECT_EQ(mDistRelaxationFac, 2.4f);
}

TEST(SuperpixelLayer, PixelNodesInRasterOrderWithGridNeighbours) {
  CTensor<float> labels = labelFunctions(3, 3, 2);
  Layer layer = pixelLayer(labels);
  ASSERT_EQ(layer->size(), 9);
  for (int i = 0; i < 9; i++) {
    const CSuperpixel* n = layer->getSP()[i];
    EXPECT_EQ(n->getLabel(), i);
    EXPECT_EQ(n->getX(), (float)(i % 3));
    EXPECT_EQ(n->getY(), (float)(i / 3));
    ASSERT_EQ(n->getValues().size(), 2);
    EXPECT_EQ(n->getValue(0), labels(i % 3, i / 3, 0));
    EXPECT_EQ(n->getValue(1), labels(i % 3, i / 3, 1));
    for (float d : n->getDistance()) EXPECT_EQ(d, 1.0f);
  }
  // up, left, down, right
  EXPECT_EQ(labelsOf(layer->getSP()[4]->getNeighbours()), (std::vector<int>{1, 3, 7, 5}));
  // Directions that leave the image are skipped and the rest keep their order: node 0 has only
  // down (3) and right (1), node 5 lacks right.
  EXPECT_EQ(labelsOf(layer->getSP()[0]->getNeighbours()), (std::vector<int>{3, 1}));
  EXPECT_EQ(labelsOf(layer->getSP()[8]->getNeighbours()), (std::vector<int>{5, 7}));
  EXPECT_EQ(labelsOf(layer->getSP()[5]->getNeighbours()), (std::vector<int>{2, 4, 8}));

  Layer row = pixelLayer(labelFunctions(3, 1, 1));
  EXPECT_EQ(labelsOf(row->getSP()[0]->getNeighbours()), (std::vector<int>{1}));
  EXPECT_EQ(labelsOf(row->getSP()[1]->getNeighbours()), (std::vector<int>{0, 2}));
  EXPECT_EQ(labelsOf(row->getSP()[2]->getNeighbours()), (std::vector<int>{1}));

  Layer single = pixelLayer(labelFunctions(1, 1, 1));
  ASSERT_EQ(single->size(), 1);
  EXPECT_TRUE(single->getSP()[0]->getNeighbours().empty());
}

TEST(SuperpixelLayer, OneColourSegmentationGivesOneNode) {
  CTensor<float> labels = labelFunctions(3, 2, 3);
  Layer pixels = pixelLayer(labels);
  Layer layer = superpixelLayer(*pixels, segmentation(3, 2, {4, 4, 4, 4, 4, 4}), labels);
  // With one node there is nothing to link, and the call must cope with that.
  layer->addNonLocalSPNeighbours();
  ASSERT_EQ(layer->size(), 1);
  const CSuperpixel* s = layer->getSP()[0];
  EXPECT_EQ(s->getLabel(), 0);
  EXPECT_EQ(s->getChildren(), pixels->getSP());
  EXPECT_TRUE(s->getNeighbours().empty());
  ASSERT_EQ(s->getValues().size(), 3);
  // A new superpixel starts with equal shares of all labels, 1 / 3 each, not with the mean of its
  // pixels' label values.
  for (int k = 0; k < 3; k++) EXPECT_EQ(s->getValue(k), 1.0f / 3.0f);
  EXPECT_EQ(s->getX(), 1.0f);
  EXPECT_EQ(s->getY(), 0.5f);
  for (const CSuperpixel* p : pixels->getSP()) {
    EXPECT_EQ(p->getParent(), s);
    EXPECT_EQ(p->getDiffusivityParent(), 1.0f);
    EXPECT_EQ(p->getConstDiffusivityParent(), 1.0f);
  }
}

TEST(SuperpixelLayer, PerPixelSegmentationRepeatsThePixelGrid) {
  CTensor<float> labels = labelFunctions(3, 3, 2);
  Layer pixels = pixelLayer(labels);
  // Ids not in raster order: numbering follows the first pixel, not the id.
  Layer layer = superpixelLayer(*pixels, segmentation(3, 3, {9, 3, 7, 1, 8, 2, 6, 5, 4}), labels);
  ASSERT_EQ(layer->size(), 9);
  for (int i = 0; i < 9; i++) {
    const CSuperpixel* s = layer->getSP()[i];
    EXPECT_EQ(s->getLabel(), i);
    ASSERT_EQ(s->getChildren().size(), 1u);
    EXPECT_EQ(s->getChildren()[0], pixels->getSP()[i]);
    // With one pixel per superpixel the links must come out like those of the grid, order
    // included.
    EXPECT_EQ(labelsOf(s->getNeighbours()), labelsOf(pixels->getSP()[i]->getNeighbours())) << i;
  }
}

TEST(SuperpixelLayer, OneColourInTwoRegionsIsOneSuperpixel) {
  // Row A B A C C: A covers pixels 0 and 2 and touches both B and C.
  CTensor<float> labels = labelFunctions(5, 1, 1);
  Layer pixels = pixelLayer(labels);
  Layer layer = superpixelLayer(*pixels, segmentation(5, 1, {1, 2, 1, 3, 3}), labels);
  ASSERT_EQ(layer->size(), 3);
  const CSuperpixel* a = layer->getSP()[0];
  EXPECT_EQ(labelsOf(a->getChildren()), (std::vector<int>{0, 2}));
  EXPECT_EQ(a->getX(), 1.0f);
  // A meets B on both sides, at pixels 0-1 and 1-2, yet gets one link to it. Numbers follow the
  // first pixels, so B is 1 and C is 2.
  EXPECT_EQ(labelsOf(a->getNeighbours()), (std::vector<int>{1, 2}));
  EXPECT_EQ(labelsOf(layer->getSP()[1]->getNeighbours()), (std::vector<int>{0}));
  EXPECT_EQ(labelsOf(layer->getSP()[2]->getNeighbours()), (std::vector<int>{0}));

  // A segment of pixels (0, 0), (1, 0), (2, 1) sits at (1, 1/3).
  CTensor<float> labels2 = labelFunctions(3, 2, 1);
  Layer pixels2 = pixelLayer(labels2);
  Layer layer2 = superpixelLayer(*pixels2, segmentation(3, 2, {0, 0, 1, 1, 1, 0}), labels2);
  EXPECT_EQ(layer2->getSP()[0]->getX(), 1.0f);
  EXPECT_EQ(layer2->getSP()[0]->getY(), 1.0f / 3.0f);
}

TEST(SuperpixelLayer, AdjacentSegmentsShareExactlyOneLinkEachWay) {
  CTensor<float> labels = labelFunctions(4, 4, 1);
  Layer pixels = pixelLayer(labels);
  // The two halves touch along four rows, so four pixel links cross the border and must collapse
  // into one link per direction.
  Layer layer = superpixelLayer(*pixels, segmentation(4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}), labels);
  ASSERT_EQ(layer->size(), 2);
  EXPECT_EQ(labelsOf(layer->getSP()[0]->getNeighbours()), (std::vector<int>{1}));
  EXPECT_EQ(labelsOf(layer->getSP()[1]->getNeighbours()), (std::vector<int>{0}));
  layer->addNonLocalSPNeighbours();  // everyone already linked: nothing new
  EXPECT_EQ(layer->getSP()[0]->getNeighbours().size(), 1u);
  EXPECT_EQ(layer->getSP()[1]->getNeighbours().size(), 1u);
}

TEST(SuperpixelLayer, NonNestedSegmentationFollowsTheFirstPixel) {
  // Layer 1: two 2 x 2 blocks. Segmentation 2 paints the right block's first
  // pixel (2, 0) in colour 6 and the rest of it in colour 7: the block goes
  // wholly to 6, and 7 gets no node.
  CTensor<float> labels = labelFunctions(4, 2, 2);
  Layer pixels = pixelLayer(labels);
  Layer layer1 = superpixelLayer(*pixels, segmentation(4, 2, {0, 0, 1, 1, 0, 0, 1, 1}), labels);
  Layer layer2 = superpixelLayer(*layer1, segmentation(4, 2, {5, 5, 6, 7, 5, 5, 7, 7}), labels);
  ASSERT_EQ(layer2->size(), 2);
  EXPECT_EQ(layer1->getSP()[0]->getParent(), layer2->getSP()[0]);
  EXPECT_EQ(layer1->getSP()[1]->getParent(), layer2->getSP()[1]);
  EXPECT_EQ(layer2->getSP()[1]->getChildren(), (std::vector<CSuperpixel*>{layer1->getSP()[1]}));
  // The leaf is a pixel that stands for the whole node, here the block's first one at x = 2, whose
  // colour decided the parent.
  EXPECT_EQ(layer2->getSP()[1]->getLeafX(), 2.0f);
  EXPECT_EQ(labelsOf(layer2->getSP()[0]->getNeighbours()), (std::vector<int>{1}));
}

TEST(SuperpixelLayer, ColoursOutsideTheTableAndGreySegmentations) {
  // Components are held to 0 .. 255 (so 300 reads as 255, -4 and NaN as 0);
  // a one-channel segmentation is read as grey.
  CTensor<float> labels = labelFunctions(4, 1, 1);
  Layer pixels = pixelLayer(labels);
  // Components not set below are 0, so pixels 0 and 1 both read as (255, 0, 0) and pixels 2 and 3
  // both as black.
  CTensor<float> seg(4, 1, 3, 0.0f);
  seg(0, 0, 0) = 300.0f;
  seg(1, 0, 0) = 255.0f;
  seg(2, 0, 1) = -4.0f;
  seg(3, 0, 1) = std::nanf("");
  Layer layer = superpixelLayer(*pixels, seg, labels);
  ASSERT_EQ(layer->size(), 2);
  EXPECT_EQ(labelsOf(layer->getSP()[0]->getChildren()), (std::vector<int>{0, 1}));
  EXPECT_EQ(labelsOf(layer->getSP()[1]->getChildren()), (std::vector<int>{2, 3}));

  CTensor<float> grey(4, 1, 1);
  grey(0, 0, 0) = 10.0f;
  grey(1, 0, 0) = 20.0f;
  grey(2, 0, 0) = 10.0f;
  grey(3, 0, 0) = 10.5f;  // truncated to 10
  Layer greyLayer = superpixelLayer(*pixels, grey, labels);
  ASSERT_EQ(greyLayer->size(), 2);
  EXPECT_EQ(labelsOf(greyLayer->getSP()[0]->getChildren()), (std::vector<int>{0, 2, 3}));
}

TEST(SuperpixelLayer, NonLocalLinksOfARowOfThree) {
  // Three 2 x 2 blocks in a row, at x = 0.5, 2.5 and 4.5.
  CTensor<float> labels = labelFunctions(6, 2, 1);
  Layer pixels = pixelLayer(labels);
  Layer layer = superpixelLayer(*pixels, segmentation(6, 2, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2}), labels);
  layer->addNonLocalSPNeighbours();
  const CSuperpixel* a = layer->getSP()[0];
  const CSuperpixel* b = layer->getSP()[1];
  const CSuperpixel* c = layer->getSP()[2];
  EXPECT_EQ(labelsOf(a->getNeighbours()), (std::vector<int>{1, 2}));
  // Touching nodes keep length 1 although their centres are 2 apart; a and c, which share only the
  // neighbour b, are linked at their centre distance 4.5 - 0.5 = 4.
  EXPECT_EQ(a->getDistance(), (std::vector<float>{1.0f, 4.0f}));
  EXPECT_EQ(labelsOf(c->getNeighbours()), (std::vector<int>{1, 0}));
  EXPECT_EQ(c->getDistance(), (std::vector<float>{1.0f, 4.0f}));
  // b already touches both others and gains nothing.
  EXPECT_EQ(labelsOf(b->getNeighbours()), (std::vector<int>{0, 2}));
  EXPECT_EQ(b->getDistance(), (std::vector<float>{1.0f, 1.0f}));
  for (const CSuperpixel* n : layer->getSP())
    for (size_t j = 0; j < n->getNeighbours().size(); j++) {
      EXPECT_EQ(n->getConstDistance(j), 1.0f);
      EXPECT_EQ(n->getDiffusivityNeighbour(j), 1.0f);
      EXPECT_EQ(n->getConstDiffusivityNeighbour(j), 1.0f);
    }

  // The constant weight of a link falls off with its length.
  CSuperpixelLayer sized(100, 60);  // relaxation 20
  layer->computeConstDiffusivitiesNeighbours(CTensor<float>(6, 2, 3, 0.5f));
  const float colour = inverseRoot(0.0f);
  // With one colour everywhere only the length matters, as exp(-length^2 / relaxation): the
  // exponent is 1 / 20 for the touching pair and 4^2 / 20 = 0.8 for the far one, which gives about
  // 300.8 against 142.1.
  EXPECT_EQ(a->getConstDiffusivityNeighbour(0), colour * (float)std::exp((double)(-(1.0f / 20.0f))));
  EXPECT_EQ(a->getConstDiffusivityNeighbour(1), colour * (float)std::exp((double)(-(16.0f / 20.0f))));
  EXPECT_EQ(c->getConstDiffusivityNeighbour(1), a->getConstDiffusivityNeighbour(1));
}

TEST(SuperpixelLayer, NonLocalLinksOfATwoByTwoArrangementAreNotMadeUnique) {
  // Blocks A B / C D; A and D touch only at a corner.
  CTensor<float> labels = labelFunctions(4, 4, 1);
  Layer pixels = pixelLayer(labels);
  Layer layer = superpixelLayer(*pixels, segmentation(4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}), labels);
  const std::vector<CSuperpixel*>& sp = layer->getSP();
  EXPECT_EQ(labelsOf(sp[0]->getNeighbours()), (std::vector<int>{1, 2}));
  layer->addNonLocalSPNeighbours();
  // Centres at (0.5, 0.5) and (2.5, 2.5) are sqrt(2^2 + 2^2) apart.
  const float diagonal = (float)std::sqrt(8.0);
  // A and D share two neighbours, B and C, and the far link is listed twice, so a sum over the
  // links counts it twice.
  EXPECT_EQ(labelsOf(sp[0]->getNeighbours()), (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(sp[0]->getDistance(), (std::vector<float>{1.0f, 1.0f, diagonal, diagonal}));
  EXPECT_EQ(labelsOf(sp[3]->getNeighbours()), (std::vector<int>{1, 2, 0, 0}));
  EXPECT_EQ(sp[3]->getDistance(), (std::vector<float>{1.0f, 1.0f, diagonal, diagonal}));
  EXPECT_EQ(labelsOf(sp[1]->getNeighbours()), (std::vector<int>{0, 3, 2, 2}));
  EXPECT_EQ(labelsOf(sp[2]->getNeighbours()), (std::vector<int>{0, 3, 1, 1}));
}

TEST(SuperpixelLayer, PixelLinkWeightsOfAStep) {
  // 5 x 3, 0 in columns 0 and 1, h = 2 from column 2 on, in one or two
  // channels; the same tensor sets the constant and the varying weights.
  const float h = 2.0f;
  for (int channels = 1; channels <= 2; channels++) {
    CTensor<float> img(5, 3, channels, 0.0f);
    for (int k = 0; k < channels; k++)
      for (int y = 0; y < 3; y++)
        for (int x = 2; x < 5; x++) img(x, y, k) = h;
    Layer layer = pixelLayer(img);
    layer->computeConstDiffusivitiesNeighbours_fl(img);
    layer->computeDiffusivitiesNeighbours_fl(img);
    float across = 0.0f, along = 0.0f;
    // Across the step a link sees the full difference, 2^2 = 4 per channel. Links running along it
    // in columns 1 and 2 see half of it, (2 - 0) / 2 = 1, as a central difference over the columns
    // on both sides gives. Channels add up, so two channels make 8 and 2.
    for (int k = 0; k < channels; k++) {
      across += h * h;
      along += (h / 2) * (h / 2);
    }
    for (const CSuperpixel* n : layer->getSP()) {
      const int x1 = (int)n->getX(), y1 = (int)n->getY();
      for (size_t j = 0; j < n->getNeighbours().size(); j++) {
        const CSuperpixel* m = n->getNeighbour(j);
        const int x2 = (int)m->getX(), y2 = (int)m->getY();
        float expected = inverseRoot(0.0f);
        // Only horizontal links between columns 1 and 2 cross the step; the second condition takes
        // the vertical links beside it. All others see a flat image.
        if (y1 == y2 && std::min(x1, x2) == 1) expected = inverseRoot(across);
        if (x1 == x2 && (x1 == 1 || x1 == 2)) expected = inverseRoot(along);
        EXPECT_EQ(n->getConstDiffusivityNeighbour(j), expected) << channels << ": " << x1 << "," << y1 << "-" << x2 << "," << y2;
        EXPECT_EQ(n->getDiffusivityNeighbour(j), expected);
      }
    }
  }
  EXPECT_NEAR(inverseRoot(0.0f), 316.2278f, 0.001f);

  // One pixel wide: only vertical links, weighted by the plain difference.
  CTensor<float> column(1, 4, 1);
  // The differences 1, 2 and 3 are all distinct, so a weight stored at the wrong link shows up.
  const float values[4] = {0.0f, 1.0f, 3.0f, 6.0f};
  for (int y = 0; y < 4; y++) column(0, y, 0) = values[y];
  Layer layer = pixelLayer(column);
  layer->computeConstDiffusivitiesNeighbours_fl(column);
  for (int y = 0; y < 3; y++) {
    const CSuperpixel* top = layer->getSP()[y];
    const CSuperpixel* below = layer->getSP()[y + 1];
    const float d = values[y + 1] - values[y];
    const float expected = inverseRoot(d * d);
    // Without a right neighbour, down is the last link in the list, and up is the first.
    EXPECT_EQ(top->getConstDiffusivityNeighbour((int)top->getNeighbours().size() - 1), expected);  // down
    EXPECT_EQ(below->getConstDiffusivityNeighbour(0), expected);                                      // up
  }
}

TEST(SuperpixelLayer, PixelGridRejectsAnImageOfAnotherSize) {
  // 2 x 3 has as many pixels as 3 x 2, so comparing pixel counts would not be enough; width and
  // height must each match.
  Layer layer = pixelLayer(labelFunctions(3, 2, 1));
  EXPECT_FALSE(
      thrownMessage<ETensorIncompatibleSize>([&] { layer->computeDiffusivitiesNeighbours_fl(labelFunctions(2, 3, 1)); })
          .empty());
  EXPECT_FALSE(thrownMessage<ETensorIncompatibleSize>([&] {
                 layer->computeConstDiffusivitiesNeighbours_fl(labelFunctions(3, 3, 1));
               }).empty());
  // Here the nodes exist but have no links yet, so the check in setSPNeighbours_fl itself is
  // reached; 6 x 1 again has six pixels.
  CSuperpixelLayer fresh(3, 2);
  fresh.createSP_fl(labelFunctions(3, 2, 1));
  EXPECT_FALSE(
      thrownMessage<ETensorIncompatibleSize>([&] { fresh.setSPNeighbours_fl(labelFunctions(6, 1, 1)); }).empty());
}

TEST(SuperpixelLayer, TouchingSuperpixelsOfEqualColourWeighAbout301) {
  CTensor<float> labels = labelFunctions(100, 2, 1);
  Layer pixels = pixelLayer(labels);
  std::vector<int> ids(200);
  for (int i = 0; i < 200; i++) ids[i] = (i % 100) < 50 ? 0 : 1;
  Layer layer = superpixelLayer(*pixels, segmentation(100, 2, ids), labels);
  EXPECT_EQ(mDistRelaxationFac, 20.0f);
  layer->computeConstDiffusivitiesNeighbours(CTensor<float>(100, 2, 3, 40.0f));
  // Equal colours give 316.23, and the touching length of 1, not the 50 between the centres, gives
  // the factor exp(-0.05) = 0.951.
  const float expected = inverseRoot(0.0f) * (float)std::exp((double)(-(1.0f / 20.0f)));
  for (const CSuperpixel* s : layer->getSP()) {
    ASSERT_EQ(s->getNeighbours().size(), 1u);
    EXPECT_EQ(s->getConstDiffusivityNeighbour(0), expected);
  }
  EXPECT_NEAR(expected, 301.0f, 0.5f);
}

TEST(SuperpixelLayer, ParentSideOfChildLinksCarriesTheChildCount) {
  // 2 x 2 blocks of a 4 x 2 image: each parent has four pixel children.
  CTensor<float> labels = labelFunctions(4, 2, 2);
  Layer pixels = pixelLayer(labels);
  CTensor<float> seg = segmentation(4, 2, {0, 0, 1, 1, 0, 0, 1, 1});
  Layer layer = superpixelLayer(*pixels, seg, labels);
  CTensor<float> img(4, 2, 3);
  for (long long i = 0; i < img.size(); i++) img.data()[i] = (float)((i * 37) % 11);
  layer->computeConstDiffusivitiesChildren(seg, img);
  layer->computeDiffusivitiesChildren();
  CVector<float> colour, childColour;
  for (const CSuperpixel* s : layer->getSP()) {
    ASSERT_EQ(s->getChildren().size(), 4u);
    getZVector(seg, (int)s->getLeafX(), (int)s->getLeafY(), colour);
    for (int j = 0; j < 4; j++) {
      const CSuperpixel* c = s->getChildren()[j];
      getZVector(img, (int)c->getX(), (int)c->getY(), childColour);
      EXPECT_EQ(c->getConstDiffusivityParent(), diffusivity(colour, childColour));
      // The constant weight is multiplied by the number of children, 4, on the parent's side only;
      // the varying weight below is the same from both sides.
      EXPECT_EQ(s->getConstDiffusivityChildren(j), 4.0f * c->getConstDiffusivityParent());
      EXPECT_EQ(c->getDiffusivityParent(), diffusivity(s->getValues(), c->getValues()));
      EXPECT_EQ(s->getDiffusivityChildren(j), c->getDiffusivityParent());
    }
  }
  // Equal label vectors at both ends of a neighbour link: 1 / sqrt(eps).
  layer->computeDiffusivitiesNeighbours();
  // Both superpixels still hold their initial 1 / 2 per label, so the difference is 0.
  EXPECT_EQ(layer->getSP()[0]->getDiffusivityNeighbour(0), inverseRoot(0.0f));
}

TEST(SuperpixelLayer, DiffusivityReadsAShorterSecondVectorAsGrey) {
  CVector<float> rgb(3), grey(1), empty(0);
  rgb(0) = 1.0f;
  rgb(1) = 2.0f;
  rgb(2) = 4.0f;
  grey(0) = 2.0f;
  // The first entry of grey stands for all three: (1 - 2)^2, (2 - 2)^2 and (4 - 2)^2. An empty
  // vector counts as 0 throughout.
  EXPECT_EQ(diffusivity(rgb, grey), inverseRoot(1.0f + 0.0f + 4.0f));
  EXPECT_EQ(diffusivity(rgb, empty), inverseRoot(1.0f + 4.0f + 16.0f));
  EXPECT_EQ(diffusivity(grey, rgb), inverseRoot(1.0f));  // only the first vector's length counts
}

TEST(SuperpixelLayer, NormalizeProjectsOntoTheSimplex) {
  // The projection shifts all entries by one amount until they sum to 1; entries that would fall
  // below 0 become 0 and drop out of the shift. {0.2, 0.1} rises by 0.35 each; {1, 1, 0} would
  // drop by 1/3 each, so the last entry stays 0 and the others drop by 0.5.
  struct Case {
    std::vector<float> in, out;
  } cases[] = {
      {{0.9f, 0.9f}, {0.5f, 0.5f}},
      {{2.0f, 0.0f}, {1.0f, 0.0f}},
      {{0.2f, 0.1f}, {0.55f, 0.45f}},
      {{0.6f, 0.3f, 0.3f}, {0.6f - 1.0f / 15, 0.3f - 1.0f / 15, 0.3f - 1.0f / 15}},
      {{1.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f}},
      {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
      {{7.5f}, {1.0f}},
      {{-3.0f}, {1.0f}},
  };
  // Each vector becomes the node of a one-pixel layer.
  for (const Case& c : cases) {
    CTensor<float> t(1, 1, (int)c.in.size());
    for (size_t k = 0; k < c.in.size(); k++) t(0, 0, (int)k) = c.in[k];
    CSuperpixelLayer one;
    one.createSP_fl(t);
    one.normalize();
    const CSuperpixel* n = one.getSP()[0];
    float sum = 0.0f;
    for (size_t k = 0; k < c.out.size(); k++) {
      EXPECT_NEAR(n->getValue((int)k), c.out[k], 1e-6f) << c.in[0] << " entry " << k;
      EXPECT_GE(n->getValue((int)k), 0.0f);
      sum += n->getValue((int)k);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }
  // Values already on the simplex stay exactly as they are.
  CTensor<float> t(1, 1, 3);
  t(0, 0, 0) = 1.0f;
  t(0, 0, 1) = 0.0f;
  t(0, 0, 2) = 0.0f;
  CSuperpixelLayer one;
  one.createSP_fl(t);
  one.normalize();
  EXPECT_EQ(one.getSP()[0]->getValue(0), 1.0f);
  EXPECT_EQ(one.getSP()[0]->getValue(1), 0.0f);
}

TEST(SuperpixelLayer, DistanceFunctionDividesByTheSuperpixelMean) {
  // Row of 5: superpixel 0 = pixels 0, 1, 2 (values 1, 2, 3); 1 = pixel 3
  // (value 5); 2 = pixel 4.
  CTensor<float> labels = labelFunctions(5, 1, 1);
  Layer pixels = pixelLayer(labels);
  Layer layer = superpixelLayer(*pixels, segmentation(5, 1, {0, 0, 0, 1, 2}), labels);
  CMatrix<float> d(5, 1);
  const float in[5] = {1.0f, 2.0f, 3.0f, 5.0f, 1.0f};
  for (int x = 0; x < 5; x++) d(x, 0) = in[x];
  layer->distanceFunction(d);
  // Each value v becomes (v - 1) / mean, with the mean taken over the old values of its
  // superpixel. For pixels 0 to 2 the mean is 2, giving 0, 0.5 and 1; pixel 3 is alone with (5 -
  // 1) / 5 = 0.8.
  const float expected[5] = {0.0f, 0.5f, 1.0f, 0.8f, 0.0f};
  for (int x = 0; x < 5; x++) EXPECT_EQ(d(x, 0), expected[x]) << x;

  // Pixel layer: v becomes (v - 1) / v.
  for (int x = 0; x < 5; x++) d(x, 0) = in[x];
  pixels->distanceFunction(d);
  for (int x = 0; x < 5; x++) EXPECT_EQ(d(x, 0), (float)((in[x] - 1.0) / in[x])) << x;

  // All ones become all zeros; a superpixel averaging to 0 stays at 0
  // instead of dividing by zero.
  CMatrix<float> ones(5, 1, 1.0f);
  layer->distanceFunction(ones);
  for (int x = 0; x < 5; x++) EXPECT_EQ(ones(x, 0), 0.0f);
  // -1, 0 and 1 average to 0, so superpixel 0 hits the zero case though its values aren't all
  // zero; pixel 3 still gives (2 - 1) / 2 = 0.5.
  CMatrix<float> zero(5, 1, 0.0f);
  zero(0, 0) = -1.0f;
  zero(2, 0) = 1.0f;
  zero(3, 0) = 2.0f;
  layer->distanceFunction(zero);
  const float expectedZero[5] = {0.0f, 0.0f, 0.0f, 0.5f, 0.0f};
  for (int x = 0; x < 5; x++) EXPECT_EQ(zero(x, 0), expectedZero[x]) << x;
  for (int x = 0; x < 5; x++) EXPECT_FALSE(std::isnan(zero(x, 0)));
}

TEST(SuperpixelLayer, ConvertToImagePaintsNodeValues) {
  CTensor<float> labels = labelFunctions(4, 2, 4);
  Layer pixels = pixelLayer(labels);
  // -7 marks what was not painted. The nodes have four values and out has three channels, so the
  // last value is left unused.
  CTensor<float> out(4, 2, 3, -7.0f);
  pixels->convertToImage(out);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 4; x++) EXPECT_EQ(out(x, y, k), labels(x, y, k));

  Layer layer = superpixelLayer(*pixels, segmentation(4, 2, {0, 1, 1, 2, 0, 0, 1, 2}), labels);
  // New superpixels all hold 1 / 4 per label, so distinct values are set to tell them apart.
  for (int i = 0; i < layer->size(); i++)
    for (int k = 0; k < 4; k++) layer->getSP()[i]->setValue((float)(10 * i + k), k);
  CTensor<float> image(4, 2, 4, -7.0f);
  layer->convertToImage(image);
  const int ids[8] = {0, 1, 1, 2, 0, 0, 1, 2};
  // Superpixel 1 covers pixels 1, 2 and 6, so the values must reach every pixel below a node, not
  // just its first.
  for (int k = 0; k < 4; k++)
    for (int p = 0; p < 8; p++) EXPECT_EQ(image(p % 4, p / 4, k), (float)(10 * ids[p] + k)) << p;

  // More channels than a node has values: only the values it has are written.
  CTensor<float> wide(4, 2, 5, -7.0f);
  layer->convertToImage(wide);
  // Pixel (0, 0) belongs to superpixel 0, whose value 3 is 10 * 0 + 3; channel 4 keeps the -7.
  EXPECT_EQ(wide(0, 0, 3), 3.0f);
  EXPECT_EQ(wide(0, 0, 4), -7.0f);
}
