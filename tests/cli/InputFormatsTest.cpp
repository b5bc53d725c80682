// The programs on PNG and JPEG inputs: the same pictures as from the
// equivalent PPM files, the naming of segmentation files for JPEG images,
// and the refusal of JPEG where colours identify segments and labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CTensor.h"
#include "StripeScene.h"
#include "TestFiles.h"
#include "TestImages.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const int kW = 48, kH = 24, kLabels = 3;

// The strokes as an RGBA PNG: unlabelled pixels transparent black (black
// would be a label if the alpha were ignored), strokes opaque.
std::string transparentMarks(const stripescene::Scene& aScene) {
  testimages::Png png;
  png.w = aScene.w;
  png.h = aScene.h;
  png.kind = testimages::kRgba;
  for (int y = 0; y < aScene.h; y++)
    for (int x = 0; x < aScene.w; x++) {
      const bool white = aScene.sparse(x, y, 0) == 255 && aScene.sparse(x, y, 1) == 255 && aScene.sparse(x, y, 2) == 255;
      for (int c = 0; c < 3; c++) png.samples.push_back(white ? 0u : (unsigned)aScene.sparse(x, y, c));
      png.samples.push_back(white ? 0u : 255u);
    }
  return testimages::pngBytes(png);
}

std::vector<unsigned char> interleaved(const CTensor<float>& aImage) {
  std::vector<unsigned char> s;
  for (int y = 0; y < aImage.ySize(); y++)
    for (int x = 0; x < aImage.xSize(); x++)
      for (int c = 0; c < aImage.zSize(); c++) s.push_back((unsigned char)aImage(x, y, c));
  return s;
}

const char* const kPictures[] = {"pic_dense.ppm", "pic_denseOUT.ppm", "pic_dense_soft.ppm", "pic_initialLabels.ppm"};

TEST(InputFormats, PngInputsGiveThePicturesOfThePpmInputs) {
  const stripescene::Scene scene = stripescene::make(kW, kH, kLabels, 3);
  TempDir ppm, png;
  stripescene::write(scene, ppm.path(), "pic");
  scene.image.writeToPNG(png.file("pic.png").c_str());
  for (int f = 0; f < 3; f++)
    scene.segs[f].writeToPNG(png.file("pic_seg" + std::to_string(f) + ".png").c_str());
  testfiles::writeFile(png.file("marks.png"), transparentMarks(scene));

  RunResult a = testfiles::run(LABELSPREAD_BIN, {"pic.ppm", "3", "marks.ppm", "0", "0.3", "2"}, ppm.path());
  ASSERT_EQ(a.status, 0) << a.err;
  RunResult b = testfiles::run(LABELSPREAD_BIN, {"pic.png", "3", "marks.png", "0", "0.3", "2"}, png.path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find("load superpixel file:       ./pic_seg2.png"), std::string::npos) << b.out;
  for (const char* n : kPictures)
    EXPECT_EQ(testfiles::readFile(ppm.file("KestrumResults/") + n), testfiles::readFile(png.file("KestrumResults/") + n))
        << n;

  // trackraster takes the size of a PNG image.
  testfiles::writeFile(ppm.file("t.dat"), "0 1  2 1 5.5 6.5 0");
  testfiles::writeFile(png.file("t.dat"), "0 1  2 1 5.5 6.5 0");
  a = testfiles::run(TRACKRASTER_BIN, {"pic.ppm", "t.dat", "0"}, ppm.path());
  b = testfiles::run(TRACKRASTER_BIN, {"pic.png", "t.dat", "0"}, png.path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(testfiles::readFile(ppm.file("pic_labels0000.ppm")), testfiles::readFile(png.file("pic_labels0000.ppm")));
}

TEST(InputFormats, JpegImageWithPngSegmentationsFromSegpyramid) {
  const stripescene::Scene scene = stripescene::make(kW, kH, kLabels, 0);
  TempDir dir;
  testfiles::writeFile(dir.file("photo.jpg"), testimages::jpegBytes(kW, kH, 3, interleaved(scene.image)));
  testfiles::writeFile(dir.file("marks.png"), transparentMarks(scene));
  RunResult r = testfiles::run(SEGPYRAMID_BIN, {"photo.jpg", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* seg : {"photo_seg0.png", "photo_seg1.png"})
    EXPECT_EQ(testfiles::readFile(dir.file(seg)).substr(0, 4), "\x89PNG") << seg;
  EXPECT_FALSE(testfiles::exists(dir.file("photo_seg0.jpg")));

  r = testfiles::run(LABELSPREAD_BIN, {"--format", "png", "photo.jpg", "2", "marks.png", "0", "0.3", "1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("load superpixel file:       ./photo_seg1.png"), std::string::npos) << r.out;
  EXPECT_EQ(testfiles::listDir(dir.file("KestrumResults")),
            (std::vector<std::string>{"photo_dense.png", "photo_denseOUT.png", "photo_dense_soft.png",
                                      "photo_initialLabels.png"}));
}

// A photo stored turned with its EXIF orientation, as phones save them, is
// labelled as the upright picture is, for each of the 8 orientations: the
// segmentation files segpyramid makes and the results are in the
// orientation shown. --ignore-orientation keeps the pixels as stored.
TEST(InputFormats, JpegLabelledInItsExifOrientation) {
  // Flat 8 x 8 blocks, each its own grey (dark left, bright right), which
  // the compression at quality 100 keeps exactly in every orientation.
  const int w = 48, h = 32;
  std::vector<unsigned char> upright, marks((size_t)w * h * 3, 255);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) upright.push_back((unsigned char)((x < 24 ? 30 : 170) + 3 * (x / 8 + 6 * (y / 8))));
  // A red stroke on the left, a blue one low on the right.
  for (int y = 4; y < 12; y++) marks[((size_t)y * w + 6) * 3 + 1] = marks[((size_t)y * w + 6) * 3 + 2] = 0;
  for (int x = 30; x < 44; x++) marks[((size_t)26 * w + x) * 3] = marks[((size_t)26 * w + x) * 3 + 1] = 0;
  auto pngOf = [](int aW, int aH, const std::vector<unsigned char>& aRgb) {
    testimages::Png png;
    png.w = aW;
    png.h = aH;
    png.kind = testimages::kRgb;
    png.samples.assign(aRgb.begin(), aRgb.end());
    return testimages::pngBytes(png);
  };
  const char* const results[] = {"KestrumResults/photo_dense.ppm", "KestrumResults/photo_dense_soft.ppm", "photo_seg0.png",
                                 "photo_seg1.png"};
  std::vector<std::string> uprightResults;
  for (int o = 1; o <= 8; o++) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    TempDir dir;
    const int sw = o >= 5 ? h : w, sh = o >= 5 ? w : h;
    testfiles::writeFile(dir.file("photo.jpg"),
                         testimages::withExifOrientation(
                             testimages::jpegBytes(sw, sh, 1, testimages::storedForOrientation(upright, w, h, 1, o), 100),
                             o));
    testfiles::writeFile(dir.file("marks.png"), pngOf(w, h, marks));
    RunResult r = testfiles::run(SEGPYRAMID_BIN, {"photo.jpg", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = testfiles::run(LABELSPREAD_BIN, {"photo.jpg", "2", "marks.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note = o == 1 ? "" : " (EXIF orientation " + std::to_string(o) + ": ";
    EXPECT_NE(r.out.find("load input file:            ./photo.jpg" + note), std::string::npos) << r.out;
    for (size_t i = 0; i < 4; i++) {
      const std::string bytes = testfiles::readFile(dir.file(results[i]));
      if (o == 1)
        uprightResults.push_back(bytes);
      else
        EXPECT_TRUE(bytes == uprightResults[i]) << results[i];
    }
    if (o != 6) continue;
    // The stored pixels: the strokes must be drawn turned as well, and the
    // label picture of trackraster has the stored size.
    testfiles::writeFile(dir.file("marks.png"), pngOf(sw, sh, testimages::storedForOrientation(marks, w, h, 3, o)));
    r = testfiles::run(SEGPYRAMID_BIN, {"--ignore-orientation", "photo.jpg", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = testfiles::run(LABELSPREAD_BIN, {"--ignore-orientation", "photo.jpg", "2", "marks.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("./photo.jpg (EXIF orientation 6 not applied: --ignore-orientation)"), std::string::npos)
        << r.out;
    CTensor<float> dense;
    dense.readFromPPM(dir.file(results[0]).c_str());
    EXPECT_EQ(dense.xSize(), sw);
    EXPECT_EQ(dense.ySize(), sh);
    testfiles::writeFile(dir.file("t.dat"), "0 1  2 1 5.5 6.5 0");
    for (bool raw : {false, true}) {
      std::vector<std::string> args = {"photo.jpg", "t.dat", "0"};
      if (raw) args.insert(args.begin(), "--ignore-orientation");
      r = testfiles::run(TRACKRASTER_BIN, args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      CTensor<float> labels;
      labels.readFromPPM(dir.file("photo_labels0000.ppm").c_str());
      EXPECT_EQ(labels.xSize(), raw ? sw : w);
      EXPECT_EQ(labels.ySize(), raw ? sh : h);
    }
  }
}

TEST(InputFormats, JpegRefusedForSegmentationsReadForLabels) {
  const stripescene::Scene scene = stripescene::make(kW, kH, kLabels, 1);
  TempDir dir;
  stripescene::write(scene, dir.path(), "pic");
  // A JPEG strokes picture is read by its dominant colours: these few dots
  // are too small for any.
  testfiles::writeFile(dir.file("marks.jpg"), testimages::jpegBytes(kW, kH, 3, interleaved(scene.sparse)));
  RunResult r = testfiles::run(LABELSPREAD_BIN, {"pic.ppm", "1", "marks.jpg"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("(a JPEG picture"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no colour of this JPEG picture is clearly a stroke colour"), std::string::npos) << r.err;
  EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));

  // A segmentation file with JPEG bytes under the image's ending.
  testfiles::writeFile(dir.file("pic_seg0.ppm"), testimages::jpegBytes(kW, kH, 3, interleaved(scene.segs[0])));
  r = testfiles::run(LABELSPREAD_BIN, {"pic.ppm", "1", "marks.ppm"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("pic_seg0.ppm is a JPEG file"), std::string::npos) << r.err;
  EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));
}

}  // namespace
