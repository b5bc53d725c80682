/*
 * Runs labelspread as a separate process on small generated stripe scenes and checks its pictures,
 * file list and progress text; only the level sizes are tested by a direct call. A scene is made,
 * written under the name pic into a fresh temporary folder, labelled through runScene, and its
 * pictures are read back by suffix. The scene must be written before the run, with at least as
 * many segmentation files as the command line asks for. The last test compares with stored
 * pictures instead, so a change of the solver's arithmetic can fail it while the others still
 * pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CTensor.h"
#include "solver/LevelLoop.h"
#include "StripeScene.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

// Runs labelspread on DIR/pic.ppm with marks.ppm, writing into
// DIR/KestrumResults.
RunResult runScene(const TempDir& aDir, int aSegFiles, int aOutChoice = 0, const std::vector<std::string>& aEnv = {}) {
  // The image is given by full path, and the folder is passed last with its closing slash, because
  // the working directory argument is empty. The results are then found where result() looks for
  // them.
  return testfiles::run(LABELSPREAD_BIN,
                        {aDir.file("pic.ppm"), std::to_string(aSegFiles), "marks.ppm", "0", "0.3",
                         std::to_string(aOutChoice), aDir.path() + "/"},
                        "", aEnv);
}

std::string result(const TempDir& aDir, const std::string& aSuffix) {
  return aDir.file("KestrumResults/pic" + aSuffix + ".ppm");
}

CTensor<float> readResult(const TempDir& aDir, const std::string& aSuffix) {
  CTensor<float> t;
  t.readFromPPM(result(aDir, aSuffix).c_str());
  return t;
}

// Exact comparison of floats is right here: the pictures hold whole byte values, which a float
// represents exactly. The image must have three channels.
bool hasColour(const CTensor<float>& aImage, int x, int y, const unsigned char aColour[3]) {
  for (int c = 0; c < 3; c++)
    if (aImage(x, y, c) != aColour[c]) return false;
  return true;
}

// Level 3 has the full size and each level below halves it, rounding down: 60 gives 60 / 8 = 7,
// then 15, 30 and 60. A size below 8 gives 0 at level 0, which is an empty level the solver has to
// skip.
TEST(LevelLoop, LevelExtents) {
  struct Case {
    int size, extents[4];
  } cases[] = {{100, {12, 25, 50, 100}}, {60, {7, 15, 30, 60}}, {8, {1, 2, 4, 8}},
               {7, {0, 1, 3, 7}},        {1, {0, 0, 0, 1}},    {9, {1, 2, 4, 9}}};
  for (const Case& c : cases)
    for (int il = 0; il < 4; il++) EXPECT_EQ(levelExtent(c.size, il), c.extents[il]) << c.size << " level " << il;
}

// The strokes cover only part of each stripe, so the rest must be filled by the solver. The cases
// run with and without segmentations, as the split has to fall on the stripe edges either way.
TEST(LevelLoop, HardPictureSplitsAtTheStripeEdges) {
  struct Case {
    int labels, segFiles;
  } cases[] = {{2, 0}, {2, 2}, {3, 1}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.labels) + " labels, " + std::to_string(c.segFiles) + " segmentations");
    TempDir dir;
    const stripescene::Scene s = stripescene::make(48, 40, c.labels, c.segFiles);
    stripescene::write(s, dir.path(), "pic");
    const RunResult r = runScene(dir, c.segFiles);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const CTensor<float> dense = readResult(dir, "_dense");
    ASSERT_EQ(dense.xSize(), 48);
    ASSERT_EQ(dense.ySize(), 40);
    // Every pixel, the stroke pixels included, carries its stripe's label.
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 48; x++)
        ASSERT_TRUE(hasColour(dense, x, y, stripescene::kStrokeColour[s.stripeOf(x)])) << x << "," << y;
    // The soft picture holds mixtures (it is not the hard one).
    EXPECT_NE(testfiles::readFile(result(dir, "_dense_soft")), testfiles::readFile(result(dir, "_dense")));
  }
}

TEST(LevelLoop, OutputChoicesWriteTheirFiles) {
  struct Case {
    int choice;
    bool overlay, initialLabelsOnTop;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, true, false}};
  // (A negative choice is refused as an argument error: BadInput.Labelspread.)
  const stripescene::Scene s = stripescene::make(48, 40, 2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE("output choice " + std::to_string(c.choice));
    TempDir dir;
    stripescene::write(s, dir.path(), "pic");
    const RunResult r = runScene(dir, 1, c.choice);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected = {"pic_dense.ppm", "pic_dense_soft.ppm", "pic_initialLabels.ppm"};
    // The expected list has to be in the order listDir gives. The overlay goes second because in
    // byte order '.' comes before 'O', and 'O' before '_'.
    if (c.overlay) expected.insert(expected.begin() + 1, "pic_denseOUT.ppm");
    EXPECT_EQ(testfiles::listDir(dir.file("KestrumResults")), expected);
    if (!c.overlay) continue;
    // 60 percent image and 40 percent label colour; with the initial labels
    // on top, the stroke pixels show their own colour.
    const CTensor<float> out = readResult(dir, "_denseOUT");
    const auto p = s.stroke(1)[0];
    for (int ch = 0; ch < 3; ch++) {
      const float ratio = 0.4f;
      // The expected value repeats the blend in float and then drops the fraction, as the picture
      // stores whole bytes. An image value of 101 under a label value of 255 gives 60.6 + 102 =
      // 162.6, stored as 162.
      const float blended = s.image(p.first, p.second, ch) * (1.0f - ratio) +
                            (float)stripescene::kStrokeColour[1][ch] * ratio;
      const float expectedValue = c.initialLabelsOnTop ? (float)stripescene::kStrokeColour[1][ch] : (float)(int)blended;
      EXPECT_EQ(out(p.first, p.second, ch), expectedValue) << "channel " << ch;
      // Pixel (1, 1) lies in the first stripe and is expected blended for choice 2 as well:
      // initial labels on top may change stroke pixels only.
      const float plain = s.image(1, 1, ch) * (1.0f - ratio) + (float)stripescene::kStrokeColour[0][ch] * ratio;
      EXPECT_EQ(out(1, 1, ch), (float)(int)plain) << "channel " << ch;
    }
  }
}

TEST(LevelLoop, ProgressLinesInOrder) {
  TempDir dir;
  stripescene::write(stripescene::make(48, 40, 2, 1), dir.path(), "pic");
  const RunResult r = runScene(dir, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = {"load input file:            ",
                                          "load superpixel file:       ",
                                          "read sparse label file:     marks.ppm\n",
                                          "number of labels:  2\n",
                                          "alpha:             0.3\n\n",
                                          "iterations on ...\n",
                                          "resolution level: 0 / 3\n",
                                          "resolution level: 1 / 3\n",
                                          "resolution level: 2 / 3\n",
                                          "resolution level: 3 / 3\n",
                                          "\ntotal time:                        "};
  // Each search starts behind the previous match, so a line that is present but too early fails.
  // Other text between the lines is allowed.
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = r.out.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l << "\nin:\n" << r.out;
    at = found + l.size();
  }
  // What is left after the last match is the measured time, which varies, so only its ending is
  // compared: " seconds" and the newline are 9 characters.
  const std::string tail = r.out.substr(at);
  EXPECT_EQ(tail.substr(tail.size() - 9), " seconds\n");
  EXPECT_EQ(tail.find('\n'), tail.size() - 1) << "nothing may follow the time line";
  EXPECT_EQ(r.out.find("resolution level: 4"), std::string::npos);
}

TEST(LevelLoop, TinyImagesSkipEmptyLevels) {
  // Most of these have a side below 8 and so at least one empty level: 7 x 300 starts with 0 x 37,
  // and 1 x 1 has pixels only at level 3. 9 x 9, 9 x 10 and 20 x 12 are just large enough to have
  // none.
  struct Case {
    int w, h, segFiles;
  } cases[] = {{1, 1, 0}, {1, 1, 1}, {1, 1, 2},  {2, 3, 0},   {5, 5, 2},   {7, 7, 2},  {8, 1, 1},
               {1, 9, 0}, {9, 9, 2}, {9, 10, 1}, {20, 12, 2}, {7, 300, 2}, {300, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.segFiles) + " segs");
    TempDir dir;
    stripescene::Scene s = stripescene::make(c.w, c.h, 2, c.segFiles);
    // Two labels at opposite corners (one label for a single pixel).
    s.sparse.fill(255.0f);
    // In a 1 x 1 image both corners are the same pixel, so only the second label is set.
    for (int ch = 0; ch < 3; ch++) {
      s.sparse(c.w - 1, c.h - 1, ch) = stripescene::kStrokeColour[1][ch];
      if (c.w * c.h > 1) s.sparse(0, 0, ch) = stripescene::kStrokeColour[0][ch];
    }
    stripescene::write(s, dir.path(), "pic");
    const RunResult r = runScene(dir, c.segFiles, 2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testfiles::listDir(dir.file("KestrumResults")),
              (std::vector<std::string>{"pic_dense.ppm", "pic_denseOUT.ppm", "pic_dense_soft.ppm",
                                        "pic_initialLabels.ppm"}));
    for (const char* suffix : {"_dense_soft", "_dense", "_denseOUT"}) {
      const CTensor<float> t = readResult(dir, suffix);
      EXPECT_EQ(t.xSize(), c.w);
      EXPECT_EQ(t.ySize(), c.h);
      EXPECT_EQ(t.zSize(), 3);
    }
    // Without segmentations every labelled pixel gets the data term and
    // keeps its label (with them, a label on a segment boundary has none).
    const CTensor<float> dense = readResult(dir, "_dense");
    if (c.segFiles == 0) {
      EXPECT_TRUE(hasColour(dense, c.w - 1, c.h - 1, stripescene::kStrokeColour[1]));
      if (c.w * c.h > 1) {
        EXPECT_TRUE(hasColour(dense, 0, 0, stripescene::kStrokeColour[0]));
      }
    }
    // Where the two labels meet is not fixed for such sizes. The test only demands that no pixel
    // is left unlabelled or mixed.
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        bool isLabel = false;
        for (int k = 0; k < 2; k++) isLabel = isLabel || hasColour(dense, x, y, stripescene::kStrokeColour[k]);
        ASSERT_TRUE(isLabel) << x << "," << y;
      }
  }
}

TEST(LevelLoop, GreyInputGivesColourPictures) {
  TempDir dir;
  const stripescene::Scene s = stripescene::make(48, 40, 2, 2);
  stripescene::write(s, dir.path(), "pic", true);
  const RunResult r = runScene(dir, 2, 1);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const CTensor<float> dense = readResult(dir, "_dense");
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 48; x++)
      ASSERT_TRUE(hasColour(dense, x, y, stripescene::kStrokeColour[s.stripeOf(x)])) << x << "," << y;
  // The overlay's canvas is the grey image in all three channels.
  const CTensor<float> out = readResult(dir, "_denseOUT");
  ASSERT_EQ(out.zSize(), 3);
  for (int ch = 0; ch < 3; ch++) {
    // The scene's second channel serves as the grey value, cut to a byte. Pixel (40, 3) is in the
    // right one of the two stripes, hence label 1.
    const float grey = (float)(unsigned char)s.image(40, 3, 1);
    const float v = grey * 0.6f + (float)stripescene::kStrokeColour[1][ch] * 0.4f;
    EXPECT_EQ(out(40, 3, ch), (float)(int)v);
  }
}

TEST(LevelLoop, SameBytesForOneTwoAndThreeThreads) {
  // Neither side is a multiple of 8, so the halved sizes are rounded: 50 gives 6, 12, 25 and 37
  // gives 4, 9, 18.
  const stripescene::Scene s = stripescene::make(50, 37, 3, 3);
  std::vector<std::string> first;
  for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=2", "OMP_NUM_THREADS=3"}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    stripescene::write(s, dir.path(), "pic");
    const RunResult r = runScene(dir, 3, 2, {threads});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> pictures;
    for (const char* suffix : {"_dense_soft", "_dense", "_denseOUT", "_initialLabels"})
      pictures.push_back(testfiles::readFile(result(dir, suffix)));
    // The run with one thread comes first and becomes the reference for the other two.
    if (first.empty())
      first = pictures;
    else
      EXPECT_TRUE(pictures == first) << "the pictures differ from those of one thread";
  }
}

// Pins the exact bytes of the result pictures of one small run of the
// generated example scene (64 x 48, three labels, three segmentations).
TEST(LevelLoop, RegressionPicturesUnchanged) {
  const std::string fixture = std::string(SOURCE_DIR) + "/tests/fixtures/regression/";
  TempDir dir;
  // The inputs are read from the source tree, while the last argument sends the results to the
  // temporary folder.
  const RunResult r = testfiles::run(
      LABELSPREAD_BIN, {fixture + "scene.ppm", "3", "scene_labels.ppm", "0", "0.3", "2", dir.path() + "/"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* suffix : {"_dense_soft", "_dense", "_denseOUT"}) {
    const std::string got = testfiles::readFile(dir.file(std::string("KestrumResults/scene") + suffix + ".ppm"));
    const std::string want = testfiles::readFile(fixture + "expected" + suffix + ".ppm");
    // An empty expected picture would equal an empty result, so it is ruled out before the
    // comparison.
    ASSERT_FALSE(want.empty()) << suffix;
    EXPECT_TRUE(got == want) << suffix << " differs from the pinned picture";
  }
}

}  // namespace
