/*
 * Builds CHierarchy objects from label functions and a list of tensors, then checks the resulting
 * tree node by node. Entry 0 of the list is the image behind the pixel layer, and each later entry
 * is a segmentation that gives one coarser layer. The inputs come from small deterministic
 * generators, so sizes, neighbours and start values can be worked out by hand. Expected weights
 * are recomputed with the library's own diffusivity functions and compared exactly, so these tests
 * pin which inputs a weight is formed from, not the formula itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "CHierarchy.h"
#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "CTensor.h"
#include "ETensorIncompatibleSize.h"
#include "ThrownMessage.h"

namespace {

// Label functions: one-hot, label (x + y) % labels at each pixel.
CTensor<float> oneHotLabels(int w, int h, int labels) {
  CTensor<float> t(w, h, labels, 0.0f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) t(x, y, (x + y) % labels) = 1.0f;
  return t;
}

CTensor<float> colourImage(int w, int h, int channels) {
  CTensor<float> t(w, h, channels);
  for (int k = 0; k < channels; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) t(x, y, k) = (float)((x * 13 + y * 29 + k * 71) % 256);
  return t;
}

// Segmentation whose segment at (x, y) is given by aId(x, y).
template <class F>
CTensor<float> segmentation(int w, int h, F aId) {
  CTensor<float> t(w, h, 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int id = aId(x, y);
      // The first two channels are the low and high byte of the id, so ids below 65536 get
      // distinct colours; id 300 becomes (44, 1, 236). The full-size test needs the second
      // channel, as its ids run up to 4799.
      t(x, y, 0) = (float)(id % 256);
      t(x, y, 1) = (float)((id / 256) % 256);
      t(x, y, 2) = (float)((id * 17) % 256);
    }
  return t;
}

// Keeps the order of the nodes, so comparing the result with a list also checks the order in which
// neighbours are stored.
std::vector<int> labelsOf(const std::vector<CSuperpixel*>& nodes) {
  std::vector<int> result;
  for (const CSuperpixel* n : nodes) result.push_back(n->getLabel());
  return result;
}

}  // namespace

TEST(Hierarchy, NoLayersIsReported) {
  CTensor<float> labels = oneHotLabels(2, 2, 2);
  std::vector<CTensor<float>> none;
  EXPECT_EQ(thrownMessage<CHierarchy::EMissingLayers>([&] { CHierarchy h(labels, none); }),
            "Exception EMissingLayers: 0 is too less layers");
}

TEST(Hierarchy, TensorsOfAnotherSizeAreRejected) {
  CTensor<float> labels = oneHotLabels(4, 3, 2);
  // 4 x 3 and 3 x 4 both hold 12 pixels, so only a check of width and height, not of the pixel
  // count, can tell them apart.
  std::vector<CTensor<float>> segs = {colourImage(4, 3, 3), colourImage(3, 4, 3)};
  EXPECT_FALSE(thrownMessage<ETensorIncompatibleSize>([&] { CHierarchy h(labels, segs); }).empty());
}

TEST(Hierarchy, ColourImageAloneGivesThePixelLayer) {
  const int w = 5, h = 4;
  CTensor<float> labels = oneHotLabels(w, h, 3);
  std::vector<CTensor<float>> segs = {colourImage(w, h, 3)};
  CHierarchy hierarchy(labels, segs);
  ASSERT_EQ(hierarchy.size(), 1);
  const CSuperpixelLayer* pixels = hierarchy.getLayer(0);
  ASSERT_EQ(pixels->size(), w * h);
  for (int i = 0; i < w * h; i++) {
    // Nodes are stored row by row: index i is pixel (i % w, i / w), and the label equals the
    // index.
    const CSuperpixel* n = pixels->getSP()[i];
    EXPECT_EQ(n->getLabel(), i);
    EXPECT_EQ(n->getX(), (float)(i % w));
    EXPECT_EQ(n->getY(), (float)(i / w));
    // The only layer is also the top one, so there is no parent and both parent weights are 0.
    EXPECT_EQ(n->getParent(), nullptr);
    EXPECT_EQ(n->getDiffusivityParent(), 0.0f);
    EXPECT_EQ(n->getConstDiffusivityParent(), 0.0f);
    for (int k = 0; k < 3; k++) EXPECT_EQ(n->getValue(k), labels(i % w, i / w, k));
  }
  // Constant pixel weights come from the colour image, varying ones from the
  // label functions.
  CMatrix<float> gx(w, h), gy(w, h), lx(w, h), ly(w, h);
  CSuperpixelLayer::diffusivities_fl(segs[0], gx, gy);
  CSuperpixelLayer::diffusivities_fl(labels, lx, ly);
  const CSuperpixel* n = pixels->getSP()[6];  // (1, 1): up, left, down, right
  // gx and gy hold the link to the right of and below a pixel. The links up and left of (1, 1) are
  // therefore read at the neighbours (1, 0) and (0, 1), those down and right at (1, 1) itself.
  EXPECT_EQ(n->getConstDiffusivityNeighbour(0), gy(1, 0));
  EXPECT_EQ(n->getConstDiffusivityNeighbour(1), gx(0, 1));
  EXPECT_EQ(n->getConstDiffusivityNeighbour(2), gy(1, 1));
  EXPECT_EQ(n->getConstDiffusivityNeighbour(3), gx(1, 1));
  EXPECT_EQ(n->getDiffusivityNeighbour(0), ly(1, 0));
  EXPECT_EQ(n->getDiffusivityNeighbour(3), lx(1, 1));
}

TEST(Hierarchy, ThreeLayersLinkParentsAndStartValues) {
  // 6 x 2 image; both segmentations cut it into three 2 x 2 blocks A B C.
  // A and C are non-local neighbours in layer 1, so their parents are direct
  // neighbours in layer 2.
  const int w = 6, h = 2;
  CTensor<float> labels = oneHotLabels(w, h, 4);
  // Ids 0 to 2 and 40 to 42 cut the same blocks but give them different colours, so a parent
  // weight formed from the wrong segmentation would show.
  std::vector<CTensor<float>> segs = {colourImage(w, h, 3), segmentation(w, h, [](int x, int) { return x / 2; }),
                                      segmentation(w, h, [](int x, int) { return 40 + x / 2; })};
  CHierarchy hierarchy(labels, segs);
  ASSERT_EQ(hierarchy.size(), 3);
  ASSERT_EQ(hierarchy.getLayer(0)->size(), w * h);
  ASSERT_EQ(hierarchy.getLayer(1)->size(), 3);
  ASSERT_EQ(hierarchy.getLayer(2)->size(), 3);

  for (int l = 0; l < 2; l++)
    for (const CSuperpixel* n : hierarchy.getLayer(l)->getSP()) {
      const CSuperpixel* p = n->getParent();
      ASSERT_NE(p, nullptr);
      // Parent and child must point at each other, and a child may be listed only once.
      EXPECT_EQ(std::count(p->getChildren().begin(), p->getChildren().end(), n), 1);
    }
  for (const CSuperpixel* n : hierarchy.getLayer(2)->getSP()) {
    EXPECT_EQ(n->getParent(), nullptr);
    EXPECT_EQ(n->getDiffusivityParent(), 0.0f);
    EXPECT_EQ(n->getConstDiffusivityParent(), 0.0f);
  }
  for (int l = 1; l < 3; l++)
    for (const CSuperpixel* n : hierarchy.getLayer(l)->getSP()) {
      ASSERT_EQ(n->getValues().size(), 4);
      // The start value is 1 / labels, not the mean of the pixels below: block A holds labels 0,
      // 1, 1, 2, whose mean would be (0.25, 0.5, 0.25, 0).
      for (int k = 0; k < 4; k++) EXPECT_EQ(n->getValue(k), 0.25f);
    }

  const CSuperpixelLayer* layer1 = hierarchy.getLayer(1);
  EXPECT_EQ(labelsOf(layer1->getSP()[0]->getNeighbours()), (std::vector<int>{1, 2}));
  // Distances run parallel to the neighbours: 1 belongs to the adjacent block B, 4 to the
  // non-local neighbour C.
  EXPECT_EQ(layer1->getSP()[0]->getDistance(), (std::vector<float>{1.0f, 4.0f}));
  const CSuperpixelLayer* layer2 = hierarchy.getLayer(2);
  EXPECT_EQ(labelsOf(layer2->getSP()[0]->getNeighbours()), (std::vector<int>{1, 2}));
  EXPECT_EQ(layer2->getSP()[0]->getDistance(), (std::vector<float>{1.0f, 1.0f}));

  // Parent weights of the pixels compare segmentation 1 at the parent's
  // first pixel with the colour image at the pixel; those of layer 1 compare
  // segmentation 2 with segmentation 1.
  CVector<float> a, b;
  // Stops below the top layer, whose nodes have no parent to compare with.
  for (int l = 0; l < 2; l++)
    for (const CSuperpixel* n : hierarchy.getLayer(l)->getSP()) {
      const CSuperpixel* p = n->getParent();
      getZVector(segs[l + 1], (int)p->getLeafX(), (int)p->getLeafY(), a);
      getZVector(segs[l], (int)n->getLeafX(), (int)n->getLeafY(), b);
      EXPECT_EQ(n->getConstDiffusivityParent(), diffusivity(a, b));
      EXPECT_EQ(n->getDiffusivityParent(), diffusivity(p->getValues(), n->getValues()));
    }
  // Every weight is set to a finite positive value.
  for (int l = 0; l < 3; l++)
    for (const CSuperpixel* n : hierarchy.getLayer(l)->getSP()) {
      for (size_t j = 0; j < n->getNeighbours().size(); j++) {
        EXPECT_TRUE(std::isfinite(n->getConstDiffusivityNeighbour(j)) && n->getConstDiffusivityNeighbour(j) > 0.0f);
        EXPECT_TRUE(std::isfinite(n->getDiffusivityNeighbour(j)) && n->getDiffusivityNeighbour(j) > 0.0f);
      }
      // A parent holds each child's constant weight multiplied by its number of children. A block
      // of four pixels thus sees each pixel at four times the weight the pixel has towards the
      // block.
      for (size_t j = 0; j < n->getChildren().size(); j++)
        EXPECT_EQ(n->getConstDiffusivityChildren(j),
                  n->getChildren()[j]->getConstDiffusivityParent() * (float)n->getChildren().size());
    }
}

TEST(Hierarchy, GreyImageIsReadAsGreyAgainstColourSegmentations) {
  // A one-channel image compares with segmentation 1 as if its grey value
  // stood in every channel; nothing outside its one channel is read.
  const int w = 6, h = 4;
  CTensor<float> labels = oneHotLabels(w, h, 2);
  CTensor<float> grey = colourImage(w, h, 1);
  CTensor<float> rgb(w, h, 3);
  for (int k = 0; k < 3; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) rgb(x, y, k) = grey(x, y, 0);
  // Four blocks of 3 x 2 pixels with ids 0 to 3; pixel (4, 3) gets 1 + 2 * 1 = 3.
  CTensor<float> seg = segmentation(w, h, [](int x, int y) { return x / 3 + 2 * (y / 2); });
  std::vector<CTensor<float>> greySegs = {grey, seg};
  std::vector<CTensor<float>> rgbSegs = {rgb, seg};
  CHierarchy fromGrey(labels, greySegs);
  CHierarchy fromRgb(labels, rgbSegs);
  ASSERT_EQ(fromGrey.getLayer(1)->size(), 4);
  for (int i = 0; i < w * h; i++)
    EXPECT_EQ(fromGrey.getLayer(0)->getSP()[i]->getConstDiffusivityParent(),
              fromRgb.getLayer(0)->getSP()[i]->getConstDiffusivityParent());
}

TEST(Hierarchy, FullSizeHierarchyIsBuiltAndReleased) {
  // 640 x 480, four labels, three segmentations (two nested block grids and
  // one shifted grid that is not nested); the sanitizer build checks that
  // everything is released.
  const int w = 640, h = 480;
  CTensor<float> labels(w, h, 4, 0.0f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) labels(x, y, (x / 160 + y / 120) % 4) = 1.0f;
  std::vector<CTensor<float>> segs;
  segs.push_back(colourImage(w, h, 3));
  // 640 / 8 = 80 blocks fit in a row, so the factor 80 keeps the ids unique. Each 8 x 8 block lies
  // wholly inside one 32 x 32 block of the next segmentation.
  segs.push_back(segmentation(w, h, [](int x, int y) { return x / 8 + 80 * (y / 8); }));
  segs.push_back(segmentation(w, h, [](int x, int y) { return x / 32 + 20 * (y / 32); }));
  // Columns run from 0 to 6, so the factor 8 keeps the ids apart. The first border, at x = 80,
  // cuts through the 32-pixel blocks spanning 64 to 95.
  segs.push_back(segmentation(w, h, [](int x, int y) { return (x + 20) / 100 + 8 * ((y + 10) / 100); }));
  std::unique_ptr<CHierarchy> hierarchy(new CHierarchy(labels, segs));
  ASSERT_EQ(hierarchy->size(), 4);
  EXPECT_EQ(hierarchy->getLayer(0)->size(), w * h);
  EXPECT_EQ(hierarchy->getLayer(1)->size(), 80 * 60);
  EXPECT_EQ(hierarchy->getLayer(2)->size(), 20 * 15);
  EXPECT_GT(hierarchy->getLayer(3)->size(), 1);
  CTensor<float> back(w, h, 4);
  hierarchy->getLayer(0)->convertToImage(back);
  // Construction must leave the pixel layer's values untouched, so the label functions come back
  // bit for bit.
  for (long long i = 0; i < back.size(); i++) ASSERT_EQ(back.data()[i], labels.data()[i]);
  hierarchy.reset();
}
