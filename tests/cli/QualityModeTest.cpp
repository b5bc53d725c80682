// labelspread --quality: accuracy on a textured scene where the default run
// fails (with strokes and with dots), a thin wall the colour model alone
// gives away, a loud colour model kept quiet where the held-out strokes
// give no real signal for it, the same pictures for any thread count, the
// overlay drawn from the inputs taken back after the labelling, and
// the option's errors. Every scene is drawn here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "CTensor.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const int kW = 96, kH = 72;
const unsigned char kLabelColour[3][3] = {{255, 10, 10}, {10, 10, 255}, {0, 180, 0}};

// True label of a pixel: 1 inside a disc on the left, 2 inside a square on
// the right, 0 elsewhere.
int truthAt(int x, int y) {
  const int dx = x - 28, dy = y - 36;
  if (dx * dx + dy * dy <= 20 * 20) return 1;
  if (x >= 58 && x < 88 && y >= 20 && y < 56) return 2;
  return 0;
}

// A low-contrast textured scene: every region has its own mean colour, 20 to
// 25 apart, and every channel of every pixel is drawn uniformly from 50
// below to 50 above it, so the colour edges inside a region are stronger
// than the step between regions; a few short strokes per region, away from
// the other regions. Writes DIR/pic.ppm, DIR/marks.ppm
// and pic_seg0/1.ppm (square cells that ignore the regions).
void writeTexturedScene(const TempDir& aDir) {
  const int base[3][3] = {{120, 100, 80}, {100, 125, 80}, {100, 100, 125}};
  std::vector<unsigned char> image, marks(kW * kH * 3, 255), seg0, seg1;
  uint32_t state = 12345u;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const int label = truthAt(x, y);
      for (int c = 0; c < 3; c++) {
        state = state * 1664525u + 1013904223u;
        image.push_back((unsigned char)(base[label][c] - 50 + (int)((state >> 16) % 101)));
      }
      const unsigned char cell0 = (unsigned char)(10 + (x / 8 + 12 * (y / 8)) % 240);
      const unsigned char cell1 = (unsigned char)(10 + (x / 16 + 6 * (y / 16)) % 240);
      seg0.insert(seg0.end(), {cell0, cell0, cell0});
      seg1.insert(seg1.end(), {cell1, cell1, cell1});
    }
  // Strokes: background top left and bottom right, disc centre, square centre.
  const int strokes[4][3] = {{4, 4, 0}, {80, 64, 0}, {26, 34, 1}, {70, 36, 2}};
  for (const auto& s : strokes)
    for (int i = 0; i < 6; i++) {
      const int x = s[0] + i, y = s[1] + i / 2;
      for (int c = 0; c < 3; c++) marks[(y * kW + x) * 3 + c] = kLabelColour[s[2]][c];
    }
  testfiles::writeFile(aDir.file("pic.ppm"), testfiles::ppmBytes(kW, kH, image));
  testfiles::writeFile(aDir.file("marks.ppm"), testfiles::ppmBytes(kW, kH, marks));
  testfiles::writeFile(aDir.file("pic_seg0.ppm"), testfiles::ppmBytes(kW, kH, seg0));
  testfiles::writeFile(aDir.file("pic_seg1.ppm"), testfiles::ppmBytes(kW, kH, seg1));
}

// A thin wall in one texture: every channel of every pixel drawn uniformly
// from 40 below to 40 above one base colour, the two halves parted only by a
// dark wall two pixels wide at x = 44, 45. Label 0's stroke runs down the
// whole left half, label 1's is short, at the top of the right half, so a
// colour model sees the same colours under both and most of the right half
// lies beyond label 1's stroke. Writes DIR/pic.ppm and DIR/marks.ppm; truth:
// 0 left of the wall, 1 right of it, the wall not scored.
const int kWallX = 44;
int wallTruthAt(int x, int) { return x < kWallX ? 0 : x > kWallX + 1 ? 1 : -1; }

void writeWallScene(const TempDir& aDir) {
  std::vector<unsigned char> image, marks(kW * kH * 3, 255);
  uint32_t state = 777u;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const int base[3] = {110, 140, 90};
      for (int c = 0; c < 3; c++) {
        state = state * 1664525u + 1013904223u;
        const int noisy = base[c] - 40 + (int)((state >> 16) % 81);
        image.push_back((unsigned char)(wallTruthAt(x, y) < 0 ? 30 : noisy));
      }
    }
  auto mark = [&](int x, int y, int label) {
    for (int c = 0; c < 3; c++) marks[(y * kW + x) * 3 + c] = kLabelColour[label][c];
  };
  for (int y = 4; y < kH - 4; y++) mark(10, y, 0);
  for (int x = 70; x < 80; x++) mark(x, 6, 1);
  testfiles::writeFile(aDir.file("pic.ppm"), testfiles::ppmBytes(kW, kH, image));
  testfiles::writeFile(aDir.file("marks.ppm"), testfiles::ppmBytes(kW, kH, marks));
}

RunResult runScene(const TempDir& aDir, const std::vector<std::string>& aOptions, int aSegFiles,
                   const std::string& aOutParent, const std::vector<std::string>& aEnv = {}) {
  std::vector<std::string> args = aOptions;
  for (const std::string& a : {aDir.file("pic.ppm"), std::to_string(aSegFiles), std::string("marks.ppm"),
                               std::string("0"), std::string("0.3"), std::string("0"), aOutParent})
    args.push_back(a);
  return testfiles::run(LABELSPREAD_BIN, args, "", aEnv);
}

// Fraction of the scored pixels (truth >= 0) whose colour in the hard
// picture is their true label's.
double accuracy(const std::string& aDense, int (*aTruth)(int, int) = truthAt) {
  CTensor<float> dense;
  dense.readFromPPM(aDense.c_str());
  EXPECT_EQ(dense.xSize(), kW);
  EXPECT_EQ(dense.ySize(), kH);
  int correct = 0, scored = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      if (aTruth(x, y) < 0) continue;
      const unsigned char* c = kLabelColour[aTruth(x, y)];
      scored++;
      if (dense(x, y, 0) == c[0] && dense(x, y, 1) == c[1] && dense(x, y, 2) == c[2]) correct++;
    }
  return (double)correct / scored;
}

TEST(QualityMode, TexturedSceneClearsAFloorTheDefaultRunMisses) {
  TempDir dir;
  writeTexturedScene(dir);
  // Measured: default about 0.67, quality about 0.91.
  const double floor = 0.85;
  for (int segFiles : {0, 2}) {
    SCOPED_TRACE(std::to_string(segFiles) + " segmentation files");
    const std::string base = dir.path() + "/s" + std::to_string(segFiles);
    RunResult r = runScene(dir, {}, segFiles, base + "default_");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double byDefault = accuracy(base + "default_KestrumResults/pic_dense.ppm");
    r = runScene(dir, {"--quality"}, segFiles, base + "quality_");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double byQuality = accuracy(base + "quality_KestrumResults/pic_dense.ppm");
    EXPECT_LT(byDefault, floor);
    EXPECT_GE(byQuality, floor);
  }
}

// Beyond label 1's short stroke the colour model cannot tell the halves
// apart; the wall, in the links and in the segmentations made from the
// image, keeps the right half label 1's.
TEST(QualityMode, ThinWallHoldsWhereColourCannotTell) {
  TempDir dir;
  writeWallScene(dir);
  const RunResult r = runScene(dir, {"--quality"}, 0, dir.path() + "/q_");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Measured: 0.99 (the mode before it used segmentations and measured its
  // colour model's weight: 0.50).
  EXPECT_GE(accuracy(dir.file("q_KestrumResults/pic_dense.ppm"), wallTruthAt), 0.95);
}

// Six single-pixel dots per region of the textured scene instead of strokes.
TEST(QualityMode, DotsOnTheTexturedSceneClearAFloor) {
  TempDir dir;
  writeTexturedScene(dir);
  std::vector<unsigned char> marks(kW * kH * 3, 255);
  const int dots[][2] = {{4, 4},   {90, 4},  {4, 66},  {90, 66}, {45, 10}, {50, 62},  // background
                         {28, 36}, {20, 30}, {36, 42}, {22, 44}, {34, 28}, {28, 22},  // disc
                         {73, 38}, {64, 26}, {82, 50}, {64, 50}, {82, 26}, {73, 30}}; // square
  for (const auto& d : dots)
    for (int c = 0; c < 3; c++) marks[(d[1] * kW + d[0]) * 3 + c] = kLabelColour[truthAt(d[0], d[1])][c];
  testfiles::writeFile(dir.file("marks.ppm"), testfiles::ppmBytes(kW, kH, marks));
  const RunResult r = runScene(dir, {"--quality"}, 0, dir.path() + "/q_");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Measured: 0.82 (the default run: DEFAULT_DOTS).
  EXPECT_GE(accuracy(dir.file("q_KestrumResults/pic_dense.ppm")), 0.78);
}

// Every output picture is the same byte for byte with 1 and 3 threads.
TEST(QualityMode, SamePicturesForAnyThreadCount) {
  TempDir dir;
  writeTexturedScene(dir);
  ASSERT_EQ(runScene(dir, {"--quality"}, 2, dir.path() + "/one_", {"OMP_NUM_THREADS=1"}).status, 0);
  ASSERT_EQ(runScene(dir, {"--quality"}, 2, dir.path() + "/three_", {"OMP_NUM_THREADS=3"}).status, 0);
  for (const char* suffix : {"_dense_soft.ppm", "_dense.ppm", "_initialLabels.ppm"}) {
    const std::string one = testfiles::readFile(dir.file(std::string("one_KestrumResults/pic") + suffix));
    const std::string three = testfiles::readFile(dir.file(std::string("three_KestrumResults/pic") + suffix));
    EXPECT_FALSE(one.empty()) << suffix;
    EXPECT_EQ(one, three) << suffix;
  }
}

// The labelling lets go of the input picture and the stroke layers while it
// runs and takes them back after: the overlay picture drawn from them after
// the labelling is the picture mixed with the hard labelling, the strokes
// drawn over it in their own colours.
TEST(QualityMode, OverlayAfterTheLabellingDrawsThePictureAndTheStrokes) {
  TempDir dir;
  writeTexturedScene(dir);
  const RunResult r = testfiles::run(LABELSPREAD_BIN, {"--quality", dir.file("pic.ppm"), "2", "marks.ppm", "0", "0.3",
                                                       "2", dir.path() + "/q_"});
  ASSERT_EQ(r.status, 0) << r.err;
  CTensor<float> picture, marks, dense, overlay;
  picture.readFromPPM(dir.file("pic.ppm").c_str());
  marks.readFromPPM(dir.file("marks.ppm").c_str());
  dense.readFromPPM(dir.file("q_KestrumResults/pic_dense.ppm").c_str());
  overlay.readFromPPM(dir.file("q_KestrumResults/pic_denseOUT.ppm").c_str());
  ASSERT_EQ(overlay.xSize(), kW);
  ASSERT_EQ(overlay.ySize(), kH);
  int strokePixels = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const bool stroke = marks(x, y, 0) != 255.0f || marks(x, y, 1) != 255.0f || marks(x, y, 2) != 255.0f;
      strokePixels += stroke ? 1 : 0;
      for (int c = 0; c < 3; c++) {
        const float expected = stroke ? marks(x, y, c) : 0.6f * picture(x, y, c) + 0.4f * dense(x, y, c);
        ASSERT_NEAR(overlay(x, y, c), expected, 1.0f) << x << ", " << y << " channel " << c;
      }
    }
  EXPECT_GT(strokePixels, 0);
}

// Two scenes where the colour model's factor decides and the held-out
// strokes give no real signal for a loud one: 120 x 90, labels in
// kLabelColour, truth for every pixel.
const int kFW = 120, kFH = 90;

struct Fixture {
  std::vector<unsigned char> image, marks;
  std::vector<int> truth;
  Fixture() : marks(kFW * kFH * 3, 255) {}
  void mark(int x, int y, int label) {
    for (int c = 0; c < 3; c++) marks[(y * kFW + x) * 3 + c] = kLabelColour[label][c];
  }
};

// labelspread --quality on a fixture in aDir (no segmentation files), the
// result under aDir/q_.
RunResult runFixture(const Fixture& aFixture, const TempDir& aDir) {
  testfiles::writeFile(aDir.file("pic.ppm"), testfiles::ppmBytes(kFW, kFH, aFixture.image));
  testfiles::writeFile(aDir.file("marks.ppm"), testfiles::ppmBytes(kFW, kFH, aFixture.marks));
  const RunResult r = testfiles::run(
      LABELSPREAD_BIN, {"--quality", aDir.file("pic.ppm"), "0", "marks.ppm", "0", "0.3", "0", aDir.path() + "/q_"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return r;
}

// Share of the fixture's pixels that runFixture labelled right.
double fixtureAccuracy(const Fixture& aFixture, const TempDir& aDir) {
  CTensor<float> dense;
  dense.readFromPPM(aDir.file("q_KestrumResults/pic_dense.ppm").c_str());
  EXPECT_EQ(dense.xSize(), kFW);
  if (dense.xSize() != kFW || dense.ySize() != kFH) return 0.0;
  int correct = 0;
  for (int y = 0; y < kFH; y++)
    for (int x = 0; x < kFW; x++) {
      const unsigned char* want = kLabelColour[aFixture.truth[y * kFW + x]];
      correct += dense(x, y, 0) == want[0] && dense(x, y, 1) == want[1] && dense(x, y, 2) == want[2];
    }
  return (double)correct / (kFW * kFH);
}

// A thin dark elliptic ring (label 1) between its outside (0) and inside (2),
// all in one colour gradient from left to right. The outside's strokes lie
// at the two ends of the gradient, the inside's in its middle, so a colour
// model gives the outside's middle columns to the inside; only the ring
// holds them.
Fixture ringInAGradient() {
  Fixture f;
  for (int y = 0; y < kFH; y++)
    for (int x = 0; x < kFW; x++) {
      const double dx = (x - 60) / 44.0, dy = (y - 45) / 32.0, r2 = dx * dx + dy * dy;
      const int label = r2 < 0.81 ? 2 : r2 < 1.0 ? 1 : 0;
      f.truth.push_back(label);
      const int base[3] = {60 + 150 * x / kFW, 200 - 120 * x / kFW, 120};
      for (int c = 0; c < 3; c++) f.image.push_back((unsigned char)(label == 1 ? base[c] / 3 : base[c]));
    }
  const int strokes[][3] = {{2, 10, 0},  {2, 70, 0},  {112, 20, 0}, {112, 80, 0}, {50, 40, 2},
                            {62, 50, 2}, {56, 30, 2}, {60, 14, 1},  {60, 75, 1}};
  for (const auto& s : strokes)
    for (int i = 0; i < 5; i++) f.mark(s[2] == 1 ? s[0] + i - 2 : s[0] + i, s[1], s[2]);
  return f;
}

// A photograph-like scene of three colours in blocks, the same in both
// halves (label 0 left, label 1 right, the right half darker), six dots per
// label: label 0's on red and green, label 1's on blue. The colour model
// gives the left half's blue blocks to label 1.
Fixture dotsWhereTheColourModelIsWrong() {
  Fixture f;
  uint32_t state = 99u;
  auto next = [&](uint32_t aRange) {
    state = state * 1664525u + 1013904223u;
    return (int)((state >> 16) % aRange);
  };
  const int colours[3][3] = {{200, 60, 50}, {60, 160, 70}, {70, 80, 190}};
  auto block = [](int x, int y) { return (x / 15 + (y / 15) * 2 + x / 30) % 3; };
  for (int y = 0; y < kFH; y++)
    for (int x = 0; x < kFW; x++) {
      const int label = x < 60 ? 0 : 1;
      f.truth.push_back(label);
      for (int c = 0; c < 3; c++) {
        const int v = (int)(colours[block(x, y)][c] * (label == 0 ? 1.0 : 0.7)) - 12 + next(25);
        f.image.push_back((unsigned char)std::min(255, std::max(0, v)));
      }
    }
  state = 7u;
  for (int label = 0; label < 2; label++)
    for (int i = 0; i < 6; i++) {
      int x, y;
      do {
        x = next(50) + 5 + 60 * label;
        y = next(80) + 5;
      } while ((label == 0) == (block(x, y) == 2));
      f.mark(x, y, label);
    }
  return f;
}

// Measured: the ring 0.996 and the dots 0.980 (1.000 with the held-out
// labellings alone: the colour model of either half of the dots is right on
// the other half and the two agree, so it speaks at 0.1, and it is wrong on
// the blocks whose colour no dot has); with the factor taken by the most
// correct held-out pixels, the largest on a tie: 0.951 and 0.980 (the dots
// at factor 1 lose more).
TEST(QualityMode, LoudColourModelStaysQuietWithoutARealSignal) {
  const struct {
    const char* name;
    Fixture (*make)();
    double floor;
  } cases[] = {{"ring in a gradient", ringInAGradient, 0.985}, {"dots on blocks", dotsWhereTheColourModelIsWrong, 0.975}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Fixture f = c.make();
    ASSERT_EQ(runFixture(f, dir).status, 0);
    EXPECT_GE(fixtureAccuracy(f, dir), c.floor);
  }
}

// A checker of 15-pixel squares in two colours (label 0 red, label 1
// blue, with noise): squares of one label touch only at their corners, so
// a square without a label is an island the links cannot reach. Pairs of
// dots lie in three squares per label, the two dots of a pair 6 pixels
// apart, so every held-out dot has its partner in the training half and
// every factor labels the held-out dots right (a tie: the held-out
// labellings alone keep the colour model quiet). The colour model learnt
// from either half is right on the other half and the two agree
// everywhere: it speaks, and the islands get their colour's label.
Fixture dotPairsOnAChecker() {
  Fixture f;
  uint32_t state = 4242u;
  const int colours[2][3] = {{190, 70, 60}, {60, 80, 180}};
  for (int y = 0; y < kFH; y++)
    for (int x = 0; x < kFW; x++) {
      const int label = (x / 15 + y / 15) % 2;
      f.truth.push_back(label);
      for (int c = 0; c < 3; c++) {
        state = state * 1664525u + 1013904223u;
        f.image.push_back((unsigned char)(colours[label][c] - 12 + (int)((state >> 16) % 25)));
      }
    }
  const int squares[][2] = {{0, 0}, {2, 2}, {4, 4}, {1, 0}, {3, 2}, {5, 4}};
  for (const auto& sq : squares) {
    const int label = (sq[0] + sq[1]) % 2, x = sq[0] * 15, y = sq[1] * 15 + 7;
    f.mark(x + 4, y, label);
    f.mark(x + 10, y, label);
  }
  return f;
}

// Measured: 1.000 with the colour model's factor 0.1.
TEST(QualityMode, ColourModelThatHoldsSpeaksWhereTheHeldOutLabellingsTie) {
  TempDir dir;
  const Fixture f = dotPairsOnAChecker();
  const RunResult r = runFixture(f, dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("colour model weight 0.1"), std::string::npos) << r.out;
  EXPECT_GE(fixtureAccuracy(f, dir), 0.98);
}

TEST(QualityMode, OptionErrorsEndWithStatusOneAndAMessage) {
  TempDir dir;
  writeTexturedScene(dir);
  const std::string pic = dir.file("pic.ppm");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--qualty", pic, "0", "marks.ppm"}, "unknown option --qualty"},
      {{pic, "0", "marks.ppm", "--quality"}, "--quality"},
      {{pic, "--quality", "0", "marks.ppm"}, "--quality"},
      {{"--quality=1", pic, "0", "marks.ppm"}, "--quality"},
      {{"--quality", "--quality", pic, "0", "marks.ppm"}, "--quality"},
  };
  for (const Case& c : cases) {
    const RunResult r = testfiles::run(LABELSPREAD_BIN, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults"))) << c.args[0];
  }
}

}  // namespace

namespace {

// A photograph-like scene of aW x aH: four regions (quadrants with a wavy
// border) of their own mean colour under strong pixel noise, one stroke
// across the middle of each. Writes DIR/photo.ppm and DIR/strokes.ppm.
void writePhotoScene(const TempDir& aDir, int aW, int aH) {
  const int base[4][3] = {{150, 110, 90}, {90, 140, 100}, {100, 100, 150}, {160, 150, 90}};
  std::vector<unsigned char> image, marks((size_t)aW * aH * 3, 255);
  uint32_t state = 777u;
  auto region = [&](int x, int y) {
    const int border = aW / 2 + (int)(aW / 20 * std::sin(y * 0.05));
    return (x < border ? 0 : 1) + (y < aH / 2 ? 0 : 2);
  };
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++)
      for (int c = 0; c < 3; c++) {
        state = state * 1664525u + 1013904223u;
        image.push_back((unsigned char)(base[region(x, y)][c] - 30 + (int)((state >> 16) % 61)));
      }
  for (int r = 0; r < 4; r++) {
    const int cx = (r % 2 ? 3 : 1) * aW / 4, cy = (r / 2 ? 3 : 1) * aH / 4;
    for (int x = cx - aW / 10; x < cx + aW / 10; x++)
      for (int y = cy - 2; y <= cy + 2; y++)
        for (int c = 0; c < 3; c++) marks[((size_t)y * aW + x) * 3 + c] = kLabelColour[r % 3][c] / (r == 3 ? 2 : 1);
  }
  testfiles::writeFile(aDir.file("photo.ppm"), testfiles::ppmBytes(aW, aH, image));
  testfiles::writeFile(aDir.file("strokes.ppm"), testfiles::ppmBytes(aW, aH, marks));
}

}  // namespace

// Memory per pixel: the peak of a run grows with the pixels by no more than
// kBytesPerPixel between the sizes of the table (the growth leaves out what
// a run takes at any size, the program and its libraries). Four labels,
// segmentations made in memory. The solver holding every label's work at
// once took about 180 bytes a pixel; the prior and the values side by side,
// with the default solve's weights kept, about 126 (134 with the colour
// model's own held-out test, whose two labellings add 8 bytes a pixel to the
// factor's stage, then the peak: about 121). With the factor's stage
// holding one prior or one solver at a time, and the stroke layers and the
// picture packed while the labelling runs: about 94.
TEST(QualityMode, MemoryPerPixelStaysWithinABound) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine make peak memory meaningless";
#endif
  const double kBytesPerPixel = 110.0;
  const int sizes[][2] = {{320, 240}, {640, 480}, {1024, 768}};
  std::vector<double> peakBytes, pixels;
  for (const auto& s : sizes) {
    TempDir dir;
    writePhotoScene(dir, s[0], s[1]);
    const RunResult r = testfiles::run(LABELSPREAD_BIN, {"--quality", dir.file("photo.ppm"), "0", "strokes.ppm", "0",
                                                         "0.3", "0", dir.path() + "/q_"},
                                       "", {"OMP_NUM_THREADS=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    peakBytes.push_back(1024.0 * (double)r.peakKb);
    pixels.push_back((double)s[0] * s[1]);
  }
  for (size_t i = 1; i < peakBytes.size(); i++) {
    const double perPixel = (peakBytes[i] - peakBytes[0]) / (pixels[i] - pixels[0]);
    EXPECT_LT(perPixel, kBytesPerPixel) << sizes[i][0] << " x " << sizes[i][1] << " against " << sizes[0][0] << " x "
                                        << sizes[0][1];
    RecordProperty("bytes_per_pixel_" + std::to_string(sizes[i][0]), std::to_string((int)perPixel));
  }
}
