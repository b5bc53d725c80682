// labelspread --quality: accuracy on a textured scene where the default run
// fails, the same pictures for any thread count and with or without
// segmentation files, and the option's errors.

#include <gtest/gtest.h>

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

RunResult runScene(const TempDir& aDir, const std::vector<std::string>& aOptions, int aSegFiles,
                   const std::string& aOutParent, const std::vector<std::string>& aEnv = {}) {
  std::vector<std::string> args = aOptions;
  for (const std::string& a : {aDir.file("pic.ppm"), std::to_string(aSegFiles), std::string("marks.ppm"),
                               std::string("0"), std::string("0.3"), std::string("0"), aOutParent})
    args.push_back(a);
  return testfiles::run(LABELSPREAD_BIN, args, "", aEnv);
}

// Fraction of pixels whose colour in the hard picture is their true label's.
double accuracy(const std::string& aDense) {
  CTensor<float> dense;
  dense.readFromPPM(aDense.c_str());
  EXPECT_EQ(dense.xSize(), kW);
  EXPECT_EQ(dense.ySize(), kH);
  int correct = 0;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const unsigned char* c = kLabelColour[truthAt(x, y)];
      if (dense(x, y, 0) == c[0] && dense(x, y, 1) == c[1] && dense(x, y, 2) == c[2]) correct++;
    }
  return (double)correct / (kW * kH);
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

// Every output picture is the same byte for byte with 1 and 3 threads, and
// the segmentation files do not change the quality mode's result.
TEST(QualityMode, SamePicturesForAnyThreadCountAndSegmentation) {
  TempDir dir;
  writeTexturedScene(dir);
  ASSERT_EQ(runScene(dir, {"--quality"}, 0, dir.path() + "/one_", {"OMP_NUM_THREADS=1"}).status, 0);
  ASSERT_EQ(runScene(dir, {"--quality"}, 2, dir.path() + "/three_", {"OMP_NUM_THREADS=3"}).status, 0);
  for (const char* suffix : {"_dense_soft.ppm", "_dense.ppm", "_initialLabels.ppm"}) {
    const std::string one = testfiles::readFile(dir.file(std::string("one_KestrumResults/pic") + suffix));
    const std::string three = testfiles::readFile(dir.file(std::string("three_KestrumResults/pic") + suffix));
    EXPECT_FALSE(one.empty()) << suffix;
    EXPECT_EQ(one, three) << suffix;
  }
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
