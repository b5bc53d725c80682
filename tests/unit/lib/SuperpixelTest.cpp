/*
 * Exercises CSuperpixel as a node of small hand-built trees: links and weights, coordinates, leaf
 * access and diffusion flow. Nodes refer to each other by address, so the tests keep them as
 * locals that outlive the calls. Trees are joined first, and coordinates are then computed from
 * the children upwards. Float results are compared exactly, so the order of the arithmetic is part
 * of what is checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CMatrix.h"
#include "CSuperpixel.h"
#include "CTensor.h"
#include "CVector.h"

namespace {

CVector<float> vec(std::initializer_list<float> values) {
  CVector<float> v((int)values.size());
  int i = 0;
  for (float value : values) v(i++) = value;
  return v;
}

// Sets both ends of the link: the parent's child list, and the child's parent pointer with the
// weights kept beside it.
void link(CSuperpixel& parent, CSuperpixel& child) {
  parent.addChild(&child);
  child.setParent(&parent);
}

}  // namespace

TEST(Superpixel, NewNodeHasNoLinksAndZeroParentWeights) {
  CSuperpixel n;
  EXPECT_EQ(n.getX(), 0.0f);
  EXPECT_EQ(n.getY(), 0.0f);
  EXPECT_EQ(n.getValues().size(), 0);
  EXPECT_EQ(n.getParent(), nullptr);
  EXPECT_TRUE(n.getNeighbours().empty());
  EXPECT_TRUE(n.getChildren().empty());
  EXPECT_EQ(n.getDiffusivityParent(), 0.0f);
  EXPECT_EQ(n.getConstDiffusivityParent(), 0.0f);
  EXPECT_EQ(n.getValue(0), 0.0f);  // outside the (empty) value vector
}

TEST(Superpixel, LinksStartWithUnitWeights) {
  CSuperpixel a, b, p;
  a.addNeighbour(&b);
  ASSERT_EQ(a.getNeighbours().size(), 1u);
  EXPECT_EQ(a.getNeighbour(0), &b);
  EXPECT_EQ(a.getDistance(0), 1.0f);
  EXPECT_EQ(a.getConstDistance(0), 1.0f);
  EXPECT_EQ(a.getDiffusivityNeighbour(0), 1.0f);
  EXPECT_EQ(a.getConstDiffusivityNeighbour(0), 1.0f);
  EXPECT_TRUE(b.getNeighbours().empty());  // one-way

  // Odd values are set first to show that setParent resets both parent weights to 1; custom
  // weights have to be set after the parent.
  a.setDiffusivityParent(0.25f);
  a.setConstDiffusivityParent(3.0f);
  a.setParent(&p);
  EXPECT_EQ(a.getParent(), &p);
  EXPECT_EQ(a.getDiffusivityParent(), 1.0f);
  EXPECT_EQ(a.getConstDiffusivityParent(), 1.0f);

  p.addChild(&a);
  EXPECT_EQ(p.getDiffusivityChildren(0), 1.0f);
  EXPECT_EQ(p.getConstDiffusivityChildren(0), 1.0f);
}

TEST(Superpixel, RemoveNeighbourShiftsAllParallelEntries) {
  CSuperpixel n, a, b, c;
  n.addNeighbour(&a);
  n.addNeighbour(&b);
  n.addNeighbour(&c);
  const float dist[3] = {1.0f, 4.0f, 9.0f};
  for (int j = 0; j < 3; j++) {
    // Each array gets its own range of values, so an entry left unshifted or taken from another
    // array shows up.
    n.setDistance(dist[j], j);
    n.setConstDistance(10.0f + j, j);
    n.setDiffusivityNeighbour(20.0f + j, j);
    n.setConstDiffusivityNeighbour(30.0f + j, j);
  }
  n.removeNeighbour(0);
  ASSERT_EQ(n.getNeighbours().size(), 2u);
  EXPECT_EQ(n.getNeighbour(0), &b);
  EXPECT_EQ(n.getNeighbour(1), &c);
  EXPECT_EQ(n.getDistance(), (std::vector<float>{4.0f, 9.0f}));
  EXPECT_EQ(n.getConstDistance(), (std::vector<float>{11.0f, 12.0f}));
  EXPECT_EQ(n.getDiffusivitiesNeighbours(), (std::vector<float>{21.0f, 22.0f}));
  EXPECT_EQ(n.getConstDiffusivitiesNeighbours(), (std::vector<float>{31.0f, 32.0f}));
}

TEST(Superpixel, CoordinatesAreUnweightedMeanOfChildren) {
  // Child A: one pixel at (0, 0). Child B: 100 pixels, all placed at
  // (10, 0). The parent sits at (5, 0), not at the centroid of its pixels.
  std::vector<CSuperpixel> pixels(101);
  CSuperpixel a, b, top;
  link(a, pixels[0]);
  for (int i = 1; i <= 100; i++) {
    pixels[i].setX(10.0f);
    link(b, pixels[i]);
  }
  // Both children need their coordinates before top reads them. b gets 1000 / 100 = 10, so top
  // gets (0 + 10) / 2 = 5; a mean over all pixels would be 1000 / 101, about 9.9.
  a.computeCoordinates();
  b.computeCoordinates();
  EXPECT_EQ(b.getX(), 10.0f);
  link(top, a);
  link(top, b);
  top.computeCoordinates();
  EXPECT_EQ(top.getX(), 5.0f);
  EXPECT_EQ(top.getY(), 0.0f);

  // Centroid of (0, 0), (1, 0), (2, 1) in single precision.
  CSuperpixel p[3], s;
  const float xs[3] = {0, 1, 2}, ys[3] = {0, 0, 1};
  for (int i = 0; i < 3; i++) {
    p[i].setX(xs[i]);
    p[i].setY(ys[i]);
    link(s, p[i]);
  }
  s.computeCoordinates();
  EXPECT_EQ(s.getX(), 1.0f);
  EXPECT_EQ(s.getY(), 1.0f / 3.0f);
}

TEST(Superpixel, LeafOperationsReachEveryPixelBelow) {
  // A 3 x 2 image; superpixel S holds pixels (1, 0) and (2, 1) via an
  // intermediate node, and pixel (0, 1) directly.
  CSuperpixel p10, p21, p01, mid, s;
  p10.setX(1);
  p21.setX(2);
  p21.setY(1);
  p01.setY(1);
  link(mid, p10);
  link(mid, p21);
  link(s, mid);
  link(s, p01);
  // s has not computed its own coordinates, so (1, 0) must come from a leaf, here the first child
  // at each step: s, mid, p10. A node without children answers with its own position.
  EXPECT_EQ(s.getLeafX(), 1.0f);
  EXPECT_EQ(s.getLeafY(), 0.0f);
  EXPECT_EQ(p21.getLeafX(), 2.0f);

  CTensor<float> img(3, 2, 2, -1.0f);
  s.fill(img, vec({7.0f, 8.0f, 9.0f}));  // the extra entry is ignored
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      const bool leaf = (x == 1 && y == 0) || (x == 2 && y == 1) || (x == 0 && y == 1);
      EXPECT_EQ(img(x, y, 0), leaf ? 7.0f : -1.0f) << x << "," << y;
      EXPECT_EQ(img(x, y, 1), leaf ? 8.0f : -1.0f) << x << "," << y;
    }

  CMatrix<float> m(3, 2, 0.0f);
  m(1, 0) = 1.0f;
  m(2, 1) = 2.0f;
  m(0, 1) = 3.0f;
  m(0, 0) = 100.0f;  // not a leaf of s
  float mean = 0.0f;
  int counter = 0;
  // Despite the variable's name the result is the plain sum 1 + 2 + 3 = 6, not divided by the
  // counter.
  s.getLeafSum(&mean, &counter, m);
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(mean, 6.0f);

  // The expected results fit (old value - 1) / 2: 1 gives 0, 2 gives 0.5, 3 gives 1, and the lone
  // pixel below goes from 5 to 2.
  s.setLeafValue(2.0f, m);
  EXPECT_EQ(m(1, 0), 0.0f);
  EXPECT_EQ(m(2, 1), 0.5f);
  EXPECT_EQ(m(0, 1), 1.0f);
  EXPECT_EQ(m(0, 0), 100.0f);

  CMatrix<float> single(1, 1, 5.0f);
  CSuperpixel pixel;
  pixel.setLeafValue(2.0f, single);
  EXPECT_EQ(single(0, 0), 2.0f);
  pixel.setLeafValue(0.0f, single);  // no division by zero
  EXPECT_EQ(single(0, 0), 0.0f);
}

TEST(Superpixel, DiffusionFlowSumsNeighboursChildrenAndParentInOrder) {
  CSuperpixel u, n1, n2, c1, parent;
  u.setValues(vec({0.0f, 0.0f}));
  n1.setValues(vec({0.1f, 0.3f}));
  n2.setValues(vec({0.7f, 0.2f}));
  c1.setValues(vec({0.9f, 0.6f}));
  parent.setValues(vec({0.4f, 0.8f}));
  u.addNeighbour(&n1);
  u.addNeighbour(&n2);
  u.setConstDiffusivityNeighbour(2.5f, 0);
  u.setDiffusivityNeighbour(0.3f, 0);
  u.setConstDiffusivityNeighbour(1.7f, 1);
  u.setDiffusivityNeighbour(0.9f, 1);
  u.addChild(&c1);
  u.setConstDiffusivityChildren(4.0f, 0);
  u.setDiffusivityChildren(0.6f, 0);

  // Starting at 99 shows that both outputs are overwritten, not added to. The last argument picks
  // value component 1, hence 0.3, 0.2, 0.6 and 0.8 below.
  float out = 99.0f, in = 99.0f;
  u.computeDiffusionFlow(&out, &in, 1);
  // Without parent the (zero) parent weight still enters the weight sum.
  float o = 0.0f, s = 0.0f, a;
  a = 2.5f * 0.3f;
  o -= a * 0.3f;
  s += a;
  a = 1.7f * 0.9f;
  o -= a * 0.2f;
  s += a;
  a = 4.0f * 0.6f;
  o -= a * 0.6f;
  s += a;
  s += 0.0f;
  EXPECT_EQ(out, o);
  EXPECT_EQ(in, s);

  u.setParent(&parent);
  u.setConstDiffusivityParent(1.3f);
  u.setDiffusivityParent(0.7f);
  u.computeDiffusionFlow(&out, &in, 1);
  // The parent term comes last, so the earlier sums are simply carried on; another order could
  // round differently and fail the exact comparison.
  a = 1.3f * 0.7f;
  o -= a * 0.8f;
  s += a;
  EXPECT_EQ(out, o);
  EXPECT_EQ(in, s);
}
