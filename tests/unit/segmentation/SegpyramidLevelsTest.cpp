/*
 * Tests the segmentation pyramid from end to end: the grid, the merging of regions, the Lab
 * conversion behind it and the painting of segments in distinct colours. Pictures are generated
 * from fixed seeds, so each run sees the same pixels. The pyramid is built first and its label
 * maps are then examined level by level, with level 0 the finest. Shared helpers check the
 * numbering and connectedness of one level and the nesting of two neighbouring ones. Region graph,
 * colour conversion and painter are also called directly on inputs small enough to work out by
 * hand.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CColourConversion.h"
#include "CMatrix.h"
#include "segmentation/CRegionGraph.h"
#include "segmentation/CSegPyramid.h"
#include "segmentation/CSegmentPainter.h"
#include "segmentation/CSlicSegmenter.h"
#include "CTensor.h"

namespace {

// A linear congruential generator that relies on unsigned wrap-around. The low 8 bits are dropped
// because they repeat after short periods in such generators.
unsigned nextRandom(unsigned& aState) {
  aState = aState * 1664525u + 1013904223u;
  return aState >> 8;
}

int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Solid discs on a colour ramp, every sample disturbed by up to +-aNoise.
CTensor<float> shapesScene(int aXSize, int aYSize, unsigned aSeed, int aNoise) {
  // The order of the draws defines the picture: adding, removing or swapping one changes
  // everything after it, and the segment ranges expected by the tests were set for these pictures.
  unsigned s = aSeed;
  struct Disc {
    int x, y, r, c[3];
  };
  std::vector<Disc> discs;
  for (int k = 0; k < 6; k++) {
    Disc d;
    d.x = nextRandom(s) % aXSize;
    d.y = nextRandom(s) % aYSize;
    // The radius runs from 4 to 4 + aYSize / 3, so 4 to 44 for a height of 120. The + 1 keeps the
    // modulus above zero for heights below 3.
    d.r = 4 + nextRandom(s) % (aYSize / 3 + 1);
    for (int& c : d.c) c = nextRandom(s) % 256;
    discs.push_back(d);
  }
  CTensor<float> img(aXSize, aYSize, 3);
  for (int y = 0; y < aYSize; y++)
    for (int x = 0; x < aXSize; x++) {
      int c[3] = {60 + 120 * x / aXSize, 40 + 150 * y / aYSize, 130};
      // Later discs paint over earlier ones where they overlap.
      for (const Disc& d : discs)
        if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r)
          for (int z = 0; z < 3; z++) c[z] = d.c[z];
      for (int z = 0; z < 3; z++) {
        // For aNoise = 12 this is a draw modulo 25 less 12, so -12 to 12. The cast comes before
        // the subtraction because an unsigned result would wrap instead of going negative. Without
        // noise no number is drawn.
        const int noise = aNoise > 0 ? (int)(nextRandom(s) % (2 * aNoise + 1)) - aNoise : 0;
        img(x, y, z) = (float)clampByte(c[z] + noise);
      }
    }
  return img;
}

// Inside of a disc (true) and the rest of the picture.
bool insideDisc(int x, int y, int aXSize, int aYSize) {
  // Coordinates are doubled so that the centre stays a whole number for odd sizes. r is in the
  // same doubled units: a height of 90 gives 60, a disc with a radius of 30 pixels.
  const int dx = 2 * x - aXSize, dy = 2 * y - aYSize, r = aYSize * 2 / 3;
  return dx * dx + dy * dy < r * r;
}

CTensor<float> twoColourScene(int aXSize, int aYSize, int aNoise) {
  unsigned s = 7;
  // With the noise of 8 used below, samples stay within 32 to 208, so no clamping is needed.
  const int inside[3] = {200, 40, 40}, outside[3] = {40, 90, 200};
  CTensor<float> img(aXSize, aYSize, 3);
  for (int y = 0; y < aYSize; y++)
    for (int x = 0; x < aXSize; x++)
      for (int z = 0; z < 3; z++) {
        const int noise = (int)(nextRandom(s) % (2 * aNoise + 1)) - aNoise;
        img(x, y, z) = (float)((insideDisc(x, y, aXSize, aYSize) ? inside[z] : outside[z]) + noise);
      }
  return img;
}

// Number of connected pieces (4-neighbourhood) of equal labels.
int connectedPieces(const CMatrix<int>& aLabels) {
  const int w = aLabels.xSize(), h = aLabels.ySize();
  CMatrix<int> seen(w, h, 0);
  int pieces = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (seen(x, y)) continue;
      pieces++;
      // Pixels are marked when pushed, not when popped, so none enters the stack twice. The
      // explicit stack also avoids deep recursion on large segments.
      seen(x, y) = 1;
      stack.push_back({x, y});
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        const int nx[4] = {px - 1, px + 1, px, px}, ny[4] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; k++)
          if (nx[k] >= 0 && nx[k] < w && ny[k] >= 0 && ny[k] < h && !seen(nx[k], ny[k]) &&
              aLabels(nx[k], ny[k]) == aLabels(px, py)) {
            seen(nx[k], ny[k]) = 1;
            stack.push_back({nx[k], ny[k]});
          }
      }
    }
  return pieces;
}

// Labels are 0 .. aCount - 1, first met in raster order in that order, and
// every segment is one connected piece.
void expectWellFormed(const CMatrix<int>& aLabels, int aCount, const std::string& aWhat) {
  // next is the lowest label not met so far; a pixel may carry an older label or exactly this one.
  // The row 0 0 1 0 2 passes, while 0 2 fails at the second pixel.
  int next = 0;
  for (long long i = 0; i < aLabels.size(); i++) {
    const int l = aLabels.data()[i];
    ASSERT_TRUE(l >= 0 && l <= next) << aWhat << ": label " << l << " at pixel " << i;
    if (l == next) next++;
  }
  EXPECT_EQ(next, aCount) << aWhat;
  // Each of the aCount labels has at least one piece, so an equal total means exactly one piece
  // per label.
  EXPECT_EQ(connectedPieces(aLabels), aCount) << aWhat;
}

// Every segment of aFine lies inside one segment of aCoarse.
void expectNested(const CMatrix<int>& aFine, const CMatrix<int>& aCoarse, const std::string& aWhat) {
  std::map<int, int> parent;
  for (long long i = 0; i < aFine.size(); i++) {
    // emplace keeps an existing entry, so the first pixel of a fine segment fixes its coarse
    // segment and the later ones are compared with it.
    const auto it = parent.emplace(aFine.data()[i], aCoarse.data()[i]).first;
    ASSERT_EQ(it->second, aCoarse.data()[i]) << aWhat << ": segment " << aFine.data()[i] << " is split";
  }
}

}  // namespace

TEST(SegpyramidLevels, NestedConnectedLevelsWithFallingCounts) {
  CTensor<float> grey(50, 40, 1, 117.0f);
  CTensor<float> strip(200, 1, 3);
  // Eight stripes of 25 pixels, alternately bright and dark, in a picture one pixel high.
  for (int x = 0; x < 200; x++)
    for (int z = 0; z < 3; z++) strip(x, 0, z) = (float)((x / 25) % 2 ? 30 + z : 220 - z);
  CTensor<float> noise(64, 48, 3);
  unsigned s = 3;
  for (long long i = 0; i < noise.size(); i++) noise.data()[i] = (float)(nextRandom(s) % 256);
  // finest is the count asked for. The pyramid need not hit it exactly, so level 0 is checked
  // against a range; with 6 pixels and 100 segments asked for, it must be 6.
  struct Case {
    std::string name;
    CTensor<float> image;
    int count, finest, minFinest, maxFinest;
  } cases[] = {
      {"noisy shapes", shapesScene(160, 120, 1, 12), 4, 300, 200, 400},
      {"clean shapes", shapesScene(97, 61, 5, 0), 3, 100, 60, 140},
      {"uniform grey", grey, 3, 80, 50, 110},
      {"pure noise", noise, 4, 150, 80, 400},
      {"one row", strip, 3, 20, 12, 28},
      {"one pixel", CTensor<float>(1, 1, 3, 9.0f), 3, 16, 1, 1},
      {"more segments than pixels", shapesScene(3, 2, 2, 0), 4, 100, 6, 6},
  };
  for (const Case& c : cases) {
    CSegPyramid pyramid;
    pyramid.build(c.image, c.count, c.finest);
    ASSERT_EQ(pyramid.levels(), c.count) << c.name;
    EXPECT_GE(pyramid.segments(0), c.minFinest) << c.name;
    EXPECT_LE(pyramid.segments(0), c.maxFinest) << c.name;
    for (int level = 0; level < c.count; level++) {
      const std::string what = c.name + ", level " + std::to_string(level);
      EXPECT_EQ(pyramid.labels(level).xSize(), c.image.xSize()) << what;
      EXPECT_EQ(pyramid.labels(level).ySize(), c.image.ySize()) << what;
      expectWellFormed(pyramid.labels(level), pyramid.segments(level), what);
      if (level == 0) continue;
      expectNested(pyramid.labels(level - 1), pyramid.labels(level), what);
      // The target depends on the counts actually reached, not on the number asked for, so each
      // level must hit it exactly.
      EXPECT_EQ(pyramid.segments(level),
                CSegPyramid::levelTarget(pyramid.segments(0), pyramid.segments(level - 1), level))
          << what;
      // A level with one segment cannot shrink, so the next one repeats it.
      if (pyramid.segments(level - 1) > 1) {
        EXPECT_LT(pyramid.segments(level), pyramid.segments(level - 1)) << what;
      }
    }
  }
}

TEST(SegpyramidLevels, LevelTargetsShrinkByFourAndKeepFalling) {
  // The expected values are finest / 4^level, rounded, at most previous - 1 and at least 1. For
  // {100, 5, 2}, 100 / 16 rounds to 6, which is cut to 4; for {1000, 16, 5}, 1000 / 1024 rounds to
  // 1.
  struct Case {
    int finest, previous, level, expected;
  } cases[] = {
      {1000, 1000, 1, 250}, {1000, 250, 2, 63},  // 62.5 rounds up
      {1000, 63, 3, 16},    {1000, 16, 5, 1},     {100, 5, 2, 4},  // 6 would not fall below 5
      {3, 3, 1, 1},         {1, 1, 1, 1},         {1, 1, 4, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSegPyramid::levelTarget(c.finest, c.previous, c.level), c.expected)
        << c.finest << " " << c.previous << " " << c.level;
}

TEST(SegpyramidLevels, DefaultFinestCountFollowsPixelCount) {
  // The values fit one segment per 200 pixels: 307200 / 200 = 1536. 40 x 30 would give 6 and is
  // raised to 16, 3 x 2 is held to its 6 pixels, and 4000 x 3000 is capped at 5000.
  EXPECT_EQ(CSegPyramid::defaultFinestSegments(640, 480), 1536);
  EXPECT_EQ(CSegPyramid::defaultFinestSegments(320, 240), 384);
  EXPECT_EQ(CSegPyramid::defaultFinestSegments(40, 30), 16);
  EXPECT_EQ(CSegPyramid::defaultFinestSegments(3, 2), 6);
  EXPECT_EQ(CSegPyramid::defaultFinestSegments(4000, 3000), 5000);
}

TEST(SegpyramidLevels, GridCellsMatchTheAskedCountAndFitThePicture) {
  // Cells are roughly square: 640 x 480 with 1536 segments leaves 200 pixels per cell, a side of
  // about 14.1, hence 45 by 34. A grid has no more columns or rows than the picture has pixels
  // that way, and at least one of each even for 0 segments.
  struct Case {
    int x, y, segments, columns, rows;
  } cases[] = {
      {640, 480, 1536, 45, 34}, {200, 1, 20, 20, 1}, {1, 200, 20, 1, 20},
      {3, 2, 100, 3, 2},        {10, 10, 1, 1, 1},   {10, 10, 0, 1, 1},
  };
  for (const Case& c : cases) {
    int columns = 0, rows = 0;
    CSlicSegmenter::gridSize(c.x, c.y, c.segments, columns, rows);
    EXPECT_EQ(columns, c.columns) << c.x << "x" << c.y << " " << c.segments;
    EXPECT_EQ(rows, c.rows) << c.x << "x" << c.y << " " << c.segments;
  }
}

TEST(SegpyramidLevels, TwoColourBoundariesCoincideWithTheColourEdge) {
  const int w = 120, h = 90;
  const CTensor<float> image = twoColourScene(w, h, 8);
  CSegPyramid pyramid;
  pyramid.build(image, 3, 150);
  for (int level = 0; level < 3; level++) {
    const CMatrix<int>& labels = pyramid.labels(level);
    // The first pixel met of a segment decides which side it belongs to; a later pixel from the
    // other side means that the segment crosses the edge.
    std::map<int, bool> side;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool in = insideDisc(x, y, w, h);
        const auto it = side.emplace(labels(x, y), in).first;
        ASSERT_EQ(it->second, in) << "level " << level << ": a segment crosses the edge at " << x << "," << y;
      }
  }
  // Merging the finest level down to two regions leaves exactly the two colours.
  CTensor<float> lab;
  // The graph compares colours in Lab, so the picture is converted before the graph is built from
  // the finest level.
  CColourConversion::rgbToLab(image, lab);
  CRegionGraph graph(pyramid.labels(0), pyramid.segments(0), lab);
  graph.mergeDownTo(2);
  ASSERT_EQ(graph.count(), 2);
  CMatrix<int> two;
  graph.labels(two);
  // Pixel (0, 0) lies outside the disc, so sharing its label must mean exactly "outside". This
  // avoids relying on which region gets which number.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      ASSERT_EQ(two(x, y) == two(0, 0), !insideDisc(x, y, w, h)) << x << "," << y;
}

TEST(SegpyramidLevels, RegionGraphAbsorbsSmallRegionsIntoTheClosestColour) {
  // Columns: A A | B | C C C, one row; B (1 pixel) is nearer to C in colour.
  CMatrix<int> labels(6, 1);
  const int l[6] = {0, 0, 1, 2, 2, 2};
  const float colour[6] = {0, 0, 90, 100, 100, 100};
  CTensor<float> img(6, 1, 1);
  for (int x = 0; x < 6; x++) {
    labels(x, 0) = l[x];
    img(x, 0, 0) = colour[x];
  }
  CRegionGraph graph(labels, 3, img);
  // 2 is the smallest size that may stay: A with two pixels survives and B with one does not. B
  // differs from C by 10 and from A by 90, so it joins C, and the labels close up to 0 and 1.
  graph.absorbSmall(2);
  EXPECT_EQ(graph.count(), 2);
  CMatrix<int> out;
  graph.labels(out);
  const int expected[6] = {0, 0, 1, 1, 1, 1};
  for (int x = 0; x < 6; x++) EXPECT_EQ(out(x, 0), expected[x]) << x;
}

TEST(SegpyramidLevels, SameResultForAnyThreadCount) {
  const CTensor<float> image = shapesScene(130, 97, 11, 10);
  std::vector<CSegPyramid> runs(3);
  for (int t = 0; t < 3; t++) {
    // The run with one thread is the reference; those with two and three must match it label for
    // label.
    omp_set_num_threads(t + 1);
    runs[t].build(image, 3, 200);
  }
  for (int t = 1; t < 3; t++)
    for (int level = 0; level < 3; level++) {
      ASSERT_EQ(runs[t].segments(level), runs[0].segments(level));
      for (long long i = 0; i < runs[0].labels(level).size(); i++)
        ASSERT_EQ(runs[t].labels(level).data()[i], runs[0].labels(level).data()[i])
            << (t + 1) << " threads, level " << level << ", pixel " << i;
    }
}

TEST(SegpyramidColour, LabValuesOfKnownColours) {
  struct Case {
    float r, g, b, L, a, bb;
  } cases[] = {
      {255, 255, 255, 100.0f, 0.0f, 0.0f}, {0, 0, 0, 0.0f, 0.0f, 0.0f},
      {255, 0, 0, 53.24f, 80.09f, 67.20f}, {0, 0, 255, 32.30f, 79.19f, -107.86f},
      {128, 128, 128, 53.59f, 0.0f, 0.0f},
  };
  // The table has two decimals, hence the tolerance of 0.02.
  for (const Case& c : cases) {
    CTensor<float> rgb(1, 1, 3);
    rgb(0, 0, 0) = c.r;
    rgb(0, 0, 1) = c.g;
    rgb(0, 0, 2) = c.b;
    CTensor<float> lab;
    CColourConversion::rgbToLab(rgb, lab);
    EXPECT_NEAR(lab(0, 0, 0), c.L, 0.02) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(lab(0, 0, 1), c.a, 0.02) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(lab(0, 0, 2), c.bb, 0.02) << c.r << " " << c.g << " " << c.b;
  }
  // A grey layer reads as three equal ones.
  CTensor<float> grey(1, 1, 1, 128.0f), lab;
  CColourConversion::rgbToLab(grey, lab);
  EXPECT_NEAR(lab(0, 0, 0), 53.59f, 0.02);
  // Whole-number roots and the root of 0 must come out exactly; 0.5 only has to agree with pow to
  // within 1e-15.
  EXPECT_EQ(CColourConversion::root(27.0, 3), 3.0);
  EXPECT_EQ(CColourConversion::root(0.0, 5), 0.0);
  EXPECT_NEAR(CColourConversion::root(0.5, 5), std::pow(0.5, 0.2), 1e-15);
}

// A picture converts pixel by pixel as each colour alone does, whatever the
// colours around: far more colours than the conversions kept per thread,
// each met several times in a scrambled order (kept, evicted, met again),
// on several threads.
TEST(SegpyramidColour, EveryPixelAsItsColourAlone) {
  const int w = 256, h = 192;
  CTensor<float> rgb(w, h, 3);
  unsigned state = 12345u;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      state = state * 1103515245u + 12345u;
      // The largest value is 29999 * 557 = 16709443, which still fits in 24 bits.
      const unsigned colour = (state >> 8) % 30000u * 557u;  // 30,000 colours spread over 2^24
      for (int c = 0; c < 3; c++) rgb(x, y, c) = (float)((colour >> (8 * (2 - c))) & 255u);
    }
  CTensor<float> lab;
  // The thread count is process-wide state for later tests, so it is saved here and put back after
  // the conversion.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(3);
  CColourConversion::rgbToLab(rgb, lab);
  omp_set_num_threads(threads);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      CTensor<float> one(1, 1, 3), alone;
      for (int c = 0; c < 3; c++) one(0, 0, c) = rgb(x, y, c);
      CColourConversion::rgbToLab(one, alone);
      // The comparison is exact: a remembered conversion must return the very same floats as a new
      // one.
      for (int c = 0; c < 3; c++) ASSERT_EQ(lab(x, y, c), alone(0, 0, c)) << x << " " << y << " " << c;
    }
}

TEST(SegpyramidPaint, ClaimedColourIsTheSmallestFreeChange) {
  auto rgb = [](int r, int g, int b) { return (r << 16) | (g << 8) | b; };
  struct Case {
    std::string name;
    std::vector<int> taken;
    int wanted, expected;
  };
  // The limit of 3 leaves out the eight corners at squared distance 3. The next free colour is
  // therefore such a corner, (9, 9, 9), ahead of two steps along one axis at squared distance 4.
  std::vector<int> ring;  // (10, 10, 10), its 6 axis and its 12 edge neighbours
  for (int dr = -1; dr <= 1; dr++)
    for (int dg = -1; dg <= 1; dg++)
      for (int db = -1; db <= 1; db++)
        if (dr * dr + dg * dg + db * db < 3) ring.push_back(rgb(10 + dr, 10 + dg, 10 + db));
  std::vector<int> axes = {rgb(10, 10, 10), rgb(9, 10, 10), rgb(11, 10, 10), rgb(10, 9, 10),
                           rgb(10, 11, 10), rgb(10, 10, 9), rgb(10, 10, 11)};
  // Everything within distance 70 (the offset list must grow) or 130 (past
  // the list's reach) of black.
  std::vector<int> ball, bigBall;
  for (int r = 0; r <= 130; r++)
    for (int g = 0; g <= 130; g++)
      for (int b = 0; b <= 130; b++) {
        if (r * r + g * g + b * b <= 4900) ball.push_back(rgb(r, g, b));
        if (r * r + g * g + b * b <= 16900) bigBall.push_back(rgb(r, g, b));
      }
  // Ties go to the lowest red, then green, then blue. With all colours up to squared distance 4900
  // taken, the nearest free one is (0, 1, 70) at 4901; past 16900 it is (0, 1, 130) at 16901. From
  // (5, 5, 5) the answer (71, 76, 78) also lies just outside the ball, at 16901 from black.
  const Case cases[] = {
      {"free", {}, rgb(10, 10, 10), rgb(10, 10, 10)},
      {"taken: lowest red first", {rgb(10, 10, 10)}, rgb(10, 10, 10), rgb(9, 10, 10)},
      {"corner", {rgb(0, 0, 0)}, rgb(0, 0, 0), rgb(0, 0, 1)},
      {"top corner", {rgb(255, 255, 255)}, rgb(255, 255, 255), rgb(254, 255, 255)},
      {"axes taken", axes, rgb(10, 10, 10), rgb(9, 9, 10)},
      {"diagonal beats two steps", ring, rgb(10, 10, 10), rgb(9, 9, 9)},
      {"a grown offset list", ball, rgb(0, 0, 0), rgb(0, 1, 70)},
      {"beyond the offset list", bigBall, rgb(0, 0, 0), rgb(0, 1, 130)},
      {"beyond the offset list, from inside", bigBall, rgb(5, 5, 5), rgb(71, 76, 78)},
  };
  for (const Case& c : cases) {
    CSegmentPainter painter;
    // The taken colours are all different, so each is still free when claimed and must come back
    // unchanged.
    for (int t : c.taken) ASSERT_EQ(painter.claim(t), t);
    EXPECT_EQ(painter.claim(c.wanted), c.expected) << c.name;
  }
  // Asking again and again for one colour hands out every colour once, in
  // order of distance, and then reports that none is left.
  CSegmentPainter painter;
  std::set<int> seen;
  long long lastD2 = 0;
  for (int k = 0; k < 5000; k++) {
    const int c = painter.claim(rgb(128, 0, 255));
    ASSERT_TRUE(seen.insert(c).second) << k;
    // Blue starts at its upper limit and green at its lower one, so the search also has to skip
    // changes that leave the 0 to 255 range.
    const long long dr = ((c >> 16) & 255) - 128, dg = (c >> 8) & 255, db = (c & 255) - 255;
    ASSERT_GE(dr * dr + dg * dg + db * db, lastD2) << k;
    lastD2 = dr * dr + dg * dg + db * db;
  }
  CSegmentPainter full;
  // Every other colour is claimed while still free, which leaves just one. The next claim must
  // find it however far away it is, and the one after that gets -1.
  for (int c = 0; c < (1 << 24); c++)
    if (c != rgb(200, 3, 3)) full.claim(c);
  EXPECT_EQ(full.claim(rgb(0, 250, 0)), rgb(200, 3, 3));
  EXPECT_EQ(full.claim(rgb(0, 250, 0)), -1);
}

TEST(SegpyramidPaint, MeanColoursLargestSegmentFirst) {
  // Segment 0 (two pixels) has mean red 10.5 -> 11; segments 1 and 2 want
  // the same colour and are nudged in number order.
  CMatrix<int> labels(4, 1);
  const int l[4] = {0, 0, 1, 2};
  const int pixel[4][3] = {{10, 20, 30}, {11, 20, 30}, {11, 20, 30}, {11, 20, 30}};
  CTensor<float> img(4, 1, 3);
  for (int x = 0; x < 4; x++) {
    labels(x, 0) = l[x];
    for (int z = 0; z < 3; z++) img(x, 0, z) = (float)pixel[x][z];
  }
  CTensor<float> picture;
  CSegmentPainter::paint(labels, 3, img, picture);
  ASSERT_EQ(picture.zSize(), 3);
  // All three segments want (11, 20, 30). Segment 0 is largest and keeps it, segment 1 takes red -
  // 1, and segment 2 finds that taken too and takes green - 1.
  const int expected[4][3] = {{11, 20, 30}, {11, 20, 30}, {10, 20, 30}, {11, 19, 30}};
  for (int x = 0; x < 4; x++)
    for (int z = 0; z < 3; z++) EXPECT_EQ(picture(x, 0, z), expected[x][z]) << x << " " << z;

  // A grey picture gives grey means; the smaller equal segment moves.
  CMatrix<int> greyLabels(3, 1);
  greyLabels(0, 0) = 0;
  greyLabels(1, 0) = 1;
  greyLabels(2, 0) = 1;
  CTensor<float> grey(3, 1, 1, 7.0f);
  // Segment 1 has two pixels and claims (7, 7, 7) first, so segment 0 moves to (6, 7, 7). The
  // output has three layers although the input has one, and picture still has the size of the
  // earlier call, so paint must resize it.
  CSegmentPainter::paint(greyLabels, 2, grey, picture);
  EXPECT_EQ(picture(0, 0, 0), 6.0f);
  EXPECT_EQ(picture(0, 0, 1), 7.0f);
  EXPECT_EQ(picture(1, 0, 0), 7.0f);
  EXPECT_EQ(picture(1, 0, 2), 7.0f);
}

TEST(SegpyramidPaint, UniformPictureStillGetsOneColourPerSegment) {
  const CTensor<float> image(60, 40, 3, 128.0f);
  CSegPyramid pyramid;
  pyramid.build(image, 2, 60);
  for (int level = 0; level < 2; level++) {
    CTensor<float> picture;
    pyramid.paint(level, image, picture);
    std::map<int, int> colourOfSegment;
    std::set<int> colours;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 60; x++) {
        const int c = ((int)picture(x, y, 0) << 16) | ((int)picture(x, y, 1) << 8) | (int)picture(x, y, 2);
        // All segments want the same grey, and a shift of up to 3 per channel offers 7 * 7 * 7 =
        // 343 colours, ample for about 60 segments.
        for (int z = 0; z < 3; z++) ASSERT_LE(std::fabs(picture(x, y, z) - 128.0f), 3.0f) << level;
        const auto it = colourOfSegment.emplace(pyramid.labels(level)(x, y), c).first;
        ASSERT_EQ(it->second, c) << "level " << level << ": a segment in two colours";
        colours.insert(c);
      }
    // Together with the check that no segment has two colours, equal counts mean that no two
    // segments share one.
    EXPECT_EQ((int)colours.size(), pyramid.segments(level)) << "level " << level;
  }
}
