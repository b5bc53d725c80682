// The optional outputs of labelspread, read back: the soft memberships as a
// NumPy array, the label-index picture and the PNG pictures, checked against
// the pictures the same run writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CTensor.h"
#include "CUtility.h"
#include "StripeScene.h"
#include "TestFiles.h"
#include "TestImages.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

// Every stroke lies inside a segment of the finest file (8 x 8 cells).
const int kW = 48, kH = 24, kLabels = 3;

// The stripe scene in aDir (pic.ppm, pic_seg0..2.ppm, marks.ppm), run with
// aOptions; returns the output folder.
std::string runScene(const TempDir& aDir, const std::vector<std::string>& aOptions) {
  stripescene::write(stripescene::make(kW, kH, kLabels, 3), aDir.path(), "pic");
  std::vector<std::string> args = aOptions;
  for (const char* a : {"pic.ppm", "3", "marks.ppm", "0", "0.3", "2"}) args.push_back(a);
  const RunResult r = testfiles::run(LABELSPREAD_BIN, args, aDir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return aDir.file("KestrumResults/");
}

// A .npy file of float32 values: its shape and values, after checking the
// header the NumPy loader expects.
struct Npy {
  std::vector<long long> shape;
  std::vector<float> values;
};

Npy readNpy(const std::string& aPath) {
  const std::string bytes = testfiles::readFile(aPath);
  Npy npy;
  EXPECT_GE(bytes.size(), 10u);
  if (bytes.size() < 10) return npy;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  const size_t headerLength = (unsigned char)bytes[8] | ((unsigned char)bytes[9] << 8);
  EXPECT_EQ((10 + headerLength) % 64, 0u);
  const std::string header = bytes.substr(10, headerLength);
  EXPECT_EQ(header.back(), '\n');
  EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
  EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
  const size_t open = header.find("'shape': (");
  EXPECT_NE(open, std::string::npos) << header;
  if (open == std::string::npos) return npy;
  const char* p = header.c_str() + open + 10;
  while (*p != ')') {
    char* end;
    npy.shape.push_back(strtoll(p, &end, 10));
    p = end;
    while (*p == ',' || *p == ' ') p++;
  }
  long long count = 1;
  for (long long e : npy.shape) count *= e;
  EXPECT_EQ(bytes.size(), 10 + headerLength + 4 * count);
  if (bytes.size() != 10 + headerLength + 4 * count) return npy;
  for (long long i = 0; i < count; i++) {
    const unsigned char* b = (const unsigned char*)bytes.data() + 10 + headerLength + 4 * i;
    const uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
    float v;
    memcpy(&v, &bits, 4);
    npy.values.push_back(v);
  }
  return npy;
}

TEST(Outputs, SoftMembershipsGiveTheSoftAndHardPictures) {
  TempDir dir;
  const std::string out = runScene(dir, {"--soft"});
  const Npy npy = readNpy(out + "pic_dense_soft.npy");
  ASSERT_EQ(npy.shape, (std::vector<long long>{kLabels, kH, kW}));

  // The memberships as a label function (x + width * (y + height * label)).
  CTensor<float> lab(kW, kH, kLabels);
  memcpy(lab.data(), npy.values.data(), npy.values.size() * sizeof(float));
  CTensor<float> marks;
  marks.readFromPPM(dir.file("marks.ppm").c_str());
  std::vector<CVector<int>> colours;
  CTensor<float> labels;
  CUtility::color2labelFunction(labels, marks, colours);

  // Mixed by the label colours they are the soft picture, byte for byte.
  CTensor<float> soft(kW, kH, 3, 255.0f);
  CUtility::plotOverlayColor(soft, lab, colours, 1.0f);
  soft.writeToPPM(dir.file("mixed.ppm").c_str());
  EXPECT_EQ(testfiles::readFile(dir.file("mixed.ppm")), testfiles::readFile(out + "pic_dense_soft.ppm"));

  // The strongest label of every pixel is the hard picture's colour.
  CTensor<float> hard;
  hard.readFromPPM((out + "pic_dense.ppm").c_str());
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      int best = 0;
      for (int k = 1; k < kLabels; k++)
        if (lab(x, y, k) > lab(x, y, best)) best = k;
      for (int c = 0; c < 3; c++) ASSERT_EQ(hard(x, y, c), (float)colours[best](c)) << x << " " << y;
    }
}

TEST(Outputs, OptionsLeaveThePicturesAsTheyAre) {
  TempDir plain, options;
  const std::string a = runScene(plain, {});
  const std::string b = runScene(options, {"--soft", "--index"});
  const std::vector<std::string> pictures = {"pic_dense.ppm", "pic_denseOUT.ppm", "pic_dense_soft.ppm",
                                             "pic_initialLabels.ppm"};
  EXPECT_EQ(testfiles::listDir(a), pictures);
  for (const std::string& n : pictures) EXPECT_EQ(testfiles::readFile(a + n), testfiles::readFile(b + n)) << n;
}

TEST(Outputs, LabelIndicesWithTheLabelColoursAsPalette) {
  TempDir dir;
  const std::string out = runScene(dir, {"--index"});
  int w = 0, h = 0;
  std::vector<unsigned char> indices, palette;
  ASSERT_TRUE(testimages::readIndexedPng(testfiles::readFile(out + "pic_dense_index.png"), w, h, indices, palette));
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  // Labels are numbered in raster order of their strokes' first pixels: the
  // strokes lie at one height, so left to right, as the stripes.
  ASSERT_EQ(palette.size(), 3u * kLabels);
  for (int k = 0; k < kLabels; k++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(palette[3 * k + c], stripescene::kStrokeColour[k][c]);
  CTensor<float> hard;
  hard.readFromPPM((out + "pic_dense.ppm").c_str());
  std::vector<int> count(kLabels, 0);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const int k = indices[(size_t)y * kW + x];
      ASSERT_LT(k, kLabels);
      for (int c = 0; c < 3; c++) ASSERT_EQ(hard(x, y, c), (float)palette[3 * k + c]) << x << " " << y;
      count[k]++;
    }
  for (int k = 0; k < kLabels; k++) EXPECT_GT(count[k], 0) << k;
}

TEST(Outputs, PngPicturesHoldThePpmPixels) {
  TempDir ppm, png;
  const std::string a = runScene(ppm, {"--soft"});
  const std::string b = runScene(png, {"--format", "png", "--soft"});
  EXPECT_EQ(testfiles::listDir(b), (std::vector<std::string>{"pic_dense.png", "pic_denseOUT.png",
                                                             "pic_dense_soft.npy", "pic_dense_soft.png",
                                                             "pic_initialLabels.png"}));
  for (const char* n : {"pic_dense", "pic_denseOUT", "pic_dense_soft", "pic_initialLabels"}) {
    CTensor<float> p, q;
    ASSERT_EQ(p.readFromPPM((a + n + ".ppm").c_str()), CImageFile::kNetpbm);
    ASSERT_EQ(q.readFromPPM((b + n + ".png").c_str()), CImageFile::kPng) << n;
    ASSERT_EQ(q.size(), p.size()) << n;
    EXPECT_EQ(memcmp(p.data(), q.data(), p.size() * sizeof(float)), 0) << n;
  }
  EXPECT_EQ(testfiles::readFile(a + "pic_dense_soft.npy"), testfiles::readFile(b + "pic_dense_soft.npy"));
}

TEST(Outputs, BadFormatOrTooManyLabelsForTheIndex) {
  TempDir dir;
  stripescene::write(stripescene::make(kW, kH, kLabels, 1), dir.path(), "pic");
  RunResult r = testfiles::run(LABELSPREAD_BIN, {"--format", "gif", "pic.ppm", "1", "marks.ppm"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--format takes png or ppm, not gif"), std::string::npos) << r.err;

  // 300 label colours: one pixel each along the rows.
  CTensor<float> marks(kW, kH, 3, 255.0f);
  for (int i = 0; i < 300; i++) {
    marks.data()[i] = (float)(i % 256);
    marks.data()[i + kW * kH] = (float)(i / 256);
  }
  marks.writeToPPM(dir.file("many.ppm").c_str());
  r = testfiles::run(LABELSPREAD_BIN, {"--index", "pic.ppm", "1", "many.ppm"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("at most 256 labels"), std::string::npos) << r.err;
  EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));
}

// The same file through NumPy, when it is installed.
TEST(Outputs, SoftMembershipsLoadInNumpy) {
  if (system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3-numpy is not installed";
  TempDir dir;
  const std::string out = runScene(dir, {"--soft"});
  const Npy npy = readNpy(out + "pic_dense_soft.npy");
  ASSERT_EQ(npy.values.size(), (size_t)kLabels * kH * kW);
  // Prints the shape, the element type and one value by its (label, y, x) index.
  const RunResult r = testfiles::run(
      "/usr/bin/python3",
      {"-c", "import numpy, sys; a = numpy.load(sys.argv[1]); print(a.shape, a.dtype, repr(float(a[2, 5, 33])))",
       out + "pic_dense_soft.npy"});
  ASSERT_EQ(r.status, 0) << r.err;
  char expected[100];
  snprintf(expected, sizeof(expected), "(%d, %d, %d) float32 ", kLabels, kH, kW);
  EXPECT_EQ(r.out.substr(0, strlen(expected)), expected) << r.out;
  const double value = strtod(r.out.c_str() + strlen(expected), nullptr);
  EXPECT_EQ(value, (double)npy.values[33 + kW * (5 + kH * 2)]) << r.out;
}

}  // namespace
