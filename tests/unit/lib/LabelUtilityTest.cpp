#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "CUtility.h"
#include "Palette.h"

namespace {

using Colour = std::tuple<int, int, int>;

// A white image of the given size with some pixels coloured.
CTensor<float> colourImage(int aXSize, int aYSize, const std::vector<std::tuple<int, int, Colour>>& aPixels) {
  CTensor<float> img(aXSize, aYSize, 3, 255.0f);
  for (const auto& p : aPixels) {
    const Colour& c = std::get<2>(p);
    img(std::get<0>(p), std::get<1>(p), 0) = (float)std::get<0>(c);
    img(std::get<0>(p), std::get<1>(p), 1) = (float)std::get<1>(c);
    img(std::get<0>(p), std::get<1>(p), 2) = (float)std::get<2>(c);
  }
  return img;
}

Colour colourOf(const CVector<int>& c) { return Colour(c(0), c(1), c(2)); }

std::vector<Colour> colours(const std::vector<CVector<int>>& aMap) {
  std::vector<Colour> out;
  for (const CVector<int>& c : aMap) out.push_back(colourOf(c));
  return out;
}

CVector<int> makeColour(int r, int g, int b) {
  CVector<int> c(3);
  c(0) = r;
  c(1) = g;
  c(2) = b;
  return c;
}

CMatrix<float> matrix(int aXSize, int aYSize, const std::vector<float>& aValues) {
  CMatrix<float> m(aXSize, aYSize);
  for (int i = 0; i < aXSize * aYSize; i++) m.data()[i] = aValues[i];
  return m;
}

const float kNoBoundary = (float)(std::sqrt((double)1e21f) + 1.0);

}  // namespace

TEST(Palette, TableRowsAreDistinctLabelColours) {
  EXPECT_EQ(Colour(mR[0], mG[0], mB[0]), Colour(255, 10, 10));
  EXPECT_EQ(Colour(mR[1], mG[1], mB[1]), Colour(200, 190, 0));
  EXPECT_EQ(Colour(mR[2], mG[2], mB[2]), Colour(10, 10, 255));
  EXPECT_EQ(Colour(mR[16], mG[16], mB[16]), Colour(10, 10, 10));
  EXPECT_EQ(Colour(mR[20], mG[20], mB[20]), Colour(0, 150, 25));
  EXPECT_EQ(Colour(mR[39], mG[39], mB[39]), Colour(210, 160, 210));
  std::set<Colour> seen;
  for (int k = 0; k < kPaletteSize; k++) {
    EXPECT_NE(Colour(mR[k], mG[k], mB[k]), Colour(255, 255, 255)) << k;
    EXPECT_TRUE(seen.insert(Colour(mR[k], mG[k], mB[k])).second) << "row " << k << " repeats a colour";
  }
}

TEST(ColourLabels, NumberedByFirstOccurrenceInRasterOrder) {
  // Blue first in raster order (row 0), then black (row 1), then a large red
  // area and the almost-white (255, 255, 254), both in row 2.
  const Colour blue(0, 0, 255), red(255, 0, 0), black(0, 0, 0), nearWhite(255, 255, 254);
  CTensor<float> img = colourImage(4, 3,
                                   {{3, 0, blue},
                                    {1, 1, black},
                                    {0, 2, red},
                                    {1, 2, red},
                                    {2, 2, nearWhite},
                                    {3, 2, red},
                                    {0, 0, red},
                                    {2, 0, Colour(255, 255, 255)}});
  // (0, 0) is red and comes before blue: red is label 0.
  std::vector<CVector<int>> map;
  CTensor<float> labels;
  ASSERT_EQ(CUtility::color2labelFunction(labels, img, map), 4);
  EXPECT_EQ(colours(map), (std::vector<Colour>{red, blue, black, nearWhite}));
  ASSERT_EQ(labels.xSize(), 4);
  ASSERT_EQ(labels.ySize(), 3);
  ASSERT_EQ(labels.zSize(), 4);
  const int expected[3][4] = {{0, -1, -1, 1}, {-1, 2, -1, -1}, {0, 0, 3, 0}};
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++)
      for (int k = 0; k < 4; k++)
        EXPECT_EQ(labels(x, y, k), expected[y][x] == k ? 1.0f : 0.0f) << x << "," << y << " layer " << k;
}

TEST(ColourLabels, AllWhiteGivesNoLabel) {
  CTensor<float> img(5, 4, 3, 255.0f);
  std::vector<CVector<int>> map;
  CTensor<float> labels(2, 2, 2, 1.0f);
  EXPECT_EQ(CUtility::color2labelFunction(labels, img, map), 0);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(labels.xSize(), 5);
  EXPECT_EQ(labels.ySize(), 4);
  EXPECT_EQ(labels.zSize(), 0);
}

TEST(ColourLabels, ExistingEntriesKeepTheirNumbers) {
  const Colour blue(0, 0, 255), red(255, 0, 0), green(0, 200, 0);
  CTensor<float> img = colourImage(3, 2, {{0, 0, blue}, {2, 1, red}});
  std::vector<CVector<int>> map = {makeColour(0, 200, 0), makeColour(255, 0, 0)};
  EXPECT_EQ(CUtility::getNumberOfLabels(img, map), 3);
  EXPECT_EQ(colours(map), (std::vector<Colour>{green, red, blue}));
  // A second scan finds nothing new.
  EXPECT_EQ(CUtility::getNumberOfLabels(img, map), 3);
  EXPECT_EQ(map.size(), 3u);

  CTensor<float> labels;
  EXPECT_EQ(CUtility::color2labelFunction(labels, img, map), 3);
  EXPECT_EQ(labels(0, 0, 2), 1.0f);
  EXPECT_EQ(labels(2, 1, 1), 1.0f);
  EXPECT_EQ(labels(0, 0, 0) + labels(0, 0, 1) + labels(2, 1, 0) + labels(2, 1, 2), 0.0f);
}

TEST(ColourLabels, ManyDistinctColoursStayOneHot) {
  // Every pixel its own colour, with repeats far apart.
  const int w = 64, h = 64;
  CTensor<float> img(w, h, 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int v = (x + w * y) % 1000;
      img(x, y, 0) = (float)(v % 10);
      img(x, y, 1) = (float)(v / 10 % 10);
      img(x, y, 2) = (float)(v / 100);
    }
  std::vector<CVector<int>> map;
  CTensor<float> labels;
  ASSERT_EQ(CUtility::color2labelFunction(labels, img, map), 1000);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int v = (x + w * y) % 1000;
      float sum = 0.0f;
      for (int k = 0; k < 1000; k++) sum += labels(x, y, k);
      ASSERT_EQ(sum, 1.0f);
      ASSERT_EQ(labels(x, y, v), 1.0f) << x << "," << y;
    }
}

TEST(ConfidenceMask, OneWhereSomeLayerIsExactlyOne) {
  CTensor<float> labels(4, 1, 2);
  const float values[4][2] = {{0.0f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {0.99999994f, 1.5f}};
  for (int x = 0; x < 4; x++)
    for (int k = 0; k < 2; k++) labels(x, 0, k) = values[x][k];
  CMatrix<float> conf(4, 1, 7.0f);
  CUtility::labelFunction2confidenceMask(labels, conf);
  EXPECT_EQ(conf(0, 0), 1.0f);
  EXPECT_EQ(conf(1, 0), 0.0f);
  EXPECT_EQ(conf(2, 0), 0.0f);
  EXPECT_EQ(conf(3, 0), 0.0f);

  CTensor<float> none(4, 1, 0);
  CUtility::labelFunction2confidenceMask(none, conf);
  EXPECT_EQ(conf(0, 0), 1.0f);
  EXPECT_EQ(conf(1, 0), 0.0f);
}

TEST(DistanceTransform, OneDimensionalKernel) {
  struct Case {
    std::vector<float> f, d;
  };
  const float inf = 1e21f;
  const std::vector<Case> cases = {
      {{0, inf, inf, inf}, {0, 1, 4, 9}},
      {{0, inf, inf, inf, 0, inf}, {0, 1, 4, 1, 0, 1}},
      {{3, inf, 0}, {3, 1, 0}},
      {{inf, 2}, {3, 2}},
      {{5}, {5}},
  };
  for (const Case& c : cases) {
    const int n = (int)c.f.size();
    CVector<float> f(n + 2), d;
    for (int i = 0; i < n; i++) f(i) = c.f[i];
    f(n) = f(n + 1) = -100.0f;  // beyond n: never read
    CUtility::dt(f, d, n);
    ASSERT_EQ(d.size(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(d(i), c.d[i]) << "case of size " << n << ", element " << i;
  }
  CVector<float> f(1), d(3);
  CUtility::dt(f, d, 0);
  EXPECT_EQ(d.size(), 0);
}

TEST(DistanceTransform, HandComputedMaps) {
  const float r2 = (float)(std::sqrt(2.0) + 1.0), r5 = (float)(std::sqrt(5.0) + 1.0);
  struct Case {
    const char* name;
    int w, h;
    std::vector<float> values;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      // Only the first row is compared horizontally; the second repeats it.
      {"5 x 2", 5, 2, {0, 0, 1, 1, 1, 0, 0, 1, 1, 1}, {2, 1, 1, 2, 3, r2, 2, 2, r2, r5}},
      // A single row is the last row: nothing is compared.
      {"5 x 1", 5, 1, {0, 0, 1, 1, 1}, std::vector<float>(5, kNoBoundary)},
      {"constant", 3, 3, std::vector<float>(9, 4.0f), std::vector<float>(9, kNoBoundary)},
      // 2.2 and 2.7 are the same segment once truncated.
      {"fractions", 3, 2, {2.2f, 2.7f, 2.2f, 2.7f, 2.2f, 2.7f}, std::vector<float>(6, kNoBoundary)},
      // A different centre marks itself and its four neighbours.
      {"centre", 3, 3, {5, 5, 5, 5, 9, 5, 5, 5, 5}, {2, 1, 2, 1, 1, 1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    CTensor<float> seg(c.w, c.h, 1);
    for (int i = 0; i < c.w * c.h; i++) seg.data()[i] = c.values[i];
    CMatrix<float> out(1, 1);
    CUtility::euclideanDistanceTransform(seg, out);
    ASSERT_EQ(out.xSize(), c.w) << c.name;
    ASSERT_EQ(out.ySize(), c.h) << c.name;
    for (int i = 0; i < c.w * c.h; i++) EXPECT_EQ(out.data()[i], c.expected[i]) << c.name << ", element " << i;
  }
}

TEST(DistanceTransform, BoundaryInAnyLayerCounts) {
  // Layer 0 is constant; layer 2 changes between x = 1 and x = 2.
  CTensor<float> seg(4, 2, 3, 10.0f);
  for (int y = 0; y < 2; y++)
    for (int x = 2; x < 4; x++) seg(x, y, 2) = 20.0f;
  CMatrix<float> out;
  CUtility::euclideanDistanceTransform(seg, out);
  // Rows 0 and 1: the pair in row 0 is compared, the one in row 1 is not.
  const float r2 = (float)(std::sqrt(2.0) + 1.0);
  const std::vector<float> expected = {2, 1, 1, 2, r2, 2, 2, r2};
  for (int i = 0; i < 8; i++) EXPECT_EQ(out.data()[i], expected[i]) << i;
}

TEST(LabelPictures, SparseLabelsPaintOnlyConfidentPixels) {
  std::vector<CVector<int>> map = {makeColour(255, 10, 10), makeColour(10, 10, 255)};
  // Pixels: one-hot label 0, one-hot label 1, half/half, all zero, and a
  // one-hot pixel without confidence.
  CTensor<float> labels(5, 1, 2, 0.0f);
  labels(0, 0, 0) = 1.0f;
  labels(1, 0, 1) = 1.0f;
  labels(2, 0, 0) = labels(2, 0, 1) = 0.5f;
  labels(4, 0, 0) = 1.0f;
  CMatrix<float> conf = matrix(5, 1, {1, 1, 1, 1, 0});
  CTensor<float> pic(5, 1, 3, 77.0f);
  CUtility::plotSparseLabels(pic, labels, conf, map);
  const std::vector<Colour> expected = {Colour(255, 10, 10), Colour(10, 10, 255), Colour(132, 10, 132),
                                        Colour(0, 0, 0), Colour(77, 77, 77)};
  for (int x = 0; x < 5; x++)
    EXPECT_EQ(Colour((int)pic(x, 0, 0), (int)pic(x, 0, 1), (int)pic(x, 0, 2)), expected[x]) << x;
  EXPECT_EQ(pic(2, 0, 0), 132.5f);

  // No confidence anywhere: nothing changes. No layers: black where confident.
  CTensor<float> untouched(5, 1, 3, 77.0f);
  CMatrix<float> zero(5, 1, 0.0f);
  CUtility::plotSparseLabels(untouched, labels, zero, map);
  for (int i = 0; i < 15; i++) EXPECT_EQ(untouched.data()[i], 77.0f);
  CTensor<float> noLayers(5, 1, 0);
  CUtility::plotSparseLabels(untouched, noLayers, conf, map);
  EXPECT_EQ(untouched(0, 0, 0), 0.0f);
  EXPECT_EQ(untouched(4, 0, 0), 77.0f);
}

TEST(LabelPictures, OverlayBlendsEveryPixel) {
  std::vector<CVector<int>> map = {makeColour(255, 10, 10), makeColour(10, 10, 255)};
  CTensor<float> labels(2, 2, 2, 0.0f);
  labels(0, 0, 0) = 1.0f;
  labels(1, 0, 1) = 1.0f;
  labels(0, 1, 0) = labels(0, 1, 1) = 0.75f;  // memberships above 1 in sum: not normalised
  CTensor<float> pic(2, 2, 3, 100.0f);
  CUtility::plotOverlayColor(pic, labels, map, 0.4f);
  // (100, 100, 100) under label colour (255, 10, 10) at ratio 0.4.
  EXPECT_EQ(Colour((int)pic(0, 0, 0), (int)pic(0, 0, 1), (int)pic(0, 0, 2)), Colour(162, 64, 64));
  EXPECT_EQ(Colour((int)pic(1, 0, 0), (int)pic(1, 0, 1), (int)pic(1, 0, 2)), Colour(64, 64, 162));
  EXPECT_EQ((int)pic(0, 1, 0), 60 + 79);  // 0.4 * 0.75 * 265
  // No membership: the pixel is darkened to 0.6 of its value.
  EXPECT_EQ(pic(1, 1, 1), 100.0f * (1.0f - 0.4f));

  // Ratio 1 replaces the picture by the label colours.
  CTensor<float> canvas(2, 2, 3, 255.0f);
  CUtility::plotOverlayColor(canvas, labels, map, 1.0f);
  EXPECT_EQ(Colour((int)canvas(1, 0, 0), (int)canvas(1, 0, 1), (int)canvas(1, 0, 2)), Colour(10, 10, 255));
  EXPECT_EQ(canvas(1, 1, 0), 0.0f);
  EXPECT_EQ(canvas(0, 1, 0), 198.75f);
}
