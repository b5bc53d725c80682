// PNG and JPEG input: every PNG kind read into the 8-bit layers a PPM file
// gives, the alpha rule of sparse-label images, JPEG pictures, the PNG
// writer, and damaged or oversized files refused before allocating.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "CImageFile.h"
#include "CTensor.h"
#include "TestFiles.h"
#include "TestImages.h"

using testfiles::TempDir;
using testimages::Png;

namespace {

// 3 x 2 samples of aChannels channels, all different, up to aMax.
std::vector<unsigned> ramp(int aChannels, unsigned aMax) {
  std::vector<unsigned> s;
  for (int i = 0; i < 6 * aChannels; i++) s.push_back((unsigned)((i * 7919u + 13u) % (aMax + 1u)));
  return s;
}

unsigned to8(unsigned v, int aBitDepth) {
  return aBitDepth == 16 ? (unsigned)std::lround(v * 255.0 / 65535.0) : v;
}

struct Read {
  CImageFile::Format format;
  CTensor<float> image;
};

Read readBytes(const std::string& aBytes, int aFlags = 0) {
  TempDir dir;
  testfiles::writeFile(dir.file("in.img"), aBytes);
  Read r;
  r.format = r.image.readFromPPM(dir.file("in.img").c_str(), aFlags);
  return r;
}

TEST(ImageFormats, EveryPngKindGivesTheColourOrGreyLayers) {
  struct Row {
    testimages::PngKind kind;
    int bitDepth;
    int channels;  // in the file
    bool interlaced;
  };
  const std::vector<Row> rows = {
      {testimages::kGrey, 8, 1, false},      {testimages::kGrey, 16, 1, false}, {testimages::kGreyAlpha, 8, 2, false},
      {testimages::kGreyAlpha, 16, 2, true}, {testimages::kRgb, 8, 3, true},    {testimages::kRgb, 16, 3, false},
      {testimages::kRgba, 8, 4, false},      {testimages::kRgba, 16, 4, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("colour type " + std::to_string(row.kind) + ", " + std::to_string(row.bitDepth) + " bits");
    Png png;
    png.w = 3;
    png.h = 2;
    png.kind = row.kind;
    png.bitDepth = row.bitDepth;
    png.interlaced = row.interlaced;
    png.samples = ramp(row.channels, row.bitDepth == 16 ? 65535 : 255);
    const Read r = readBytes(testimages::pngBytes(png));
    EXPECT_EQ(r.format, CImageFile::kPng);
    const int colours = row.channels >= 3 ? 3 : 1;
    ASSERT_EQ(r.image.xSize(), 3);
    ASSERT_EQ(r.image.ySize(), 2);
    ASSERT_EQ(r.image.zSize(), colours);
    for (int i = 0; i < 6; i++)
      for (int c = 0; c < colours; c++)
        EXPECT_EQ(r.image(i % 3, i / 3, c), (float)to8(png.samples[i * row.channels + c], row.bitDepth)) << i;
  }
}

TEST(ImageFormats, SixteenBitSamplesAreRounded) {
  Png png;
  png.w = 8;
  png.h = 1;
  png.kind = testimages::kGrey;
  png.bitDepth = 16;
  // 128 and 129 lie either side of 0.5 / 255; 32896 = 128 * 257 exactly.
  png.samples = {0, 128, 129, 32767, 32896, 65406, 65407, 65535};
  const Read r = readBytes(testimages::pngBytes(png));
  const float expected[8] = {0, 0, 1, 127, 128, 254, 255, 255};
  for (int x = 0; x < 8; x++) EXPECT_EQ(r.image(x, 0, 0), expected[x]) << png.samples[x];
}

TEST(ImageFormats, PaletteAndLowDepthGrey) {
  Png palette;
  palette.w = 4;
  palette.h = 1;
  palette.kind = testimages::kPalette;
  palette.bitDepth = 2;
  palette.palette = {255, 10, 10, 0, 180, 0, 10, 10, 255, 7, 8, 9};
  palette.paletteAlpha = {255, 0};  // entry 1 transparent
  palette.samples = {3, 1, 0, 2};
  Read r = readBytes(testimages::pngBytes(palette));
  ASSERT_EQ(r.image.zSize(), 3);
  const float colours[4][3] = {{7, 8, 9}, {0, 180, 0}, {255, 10, 10}, {10, 10, 255}};
  for (int x = 0; x < 4; x++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(r.image(x, 0, c), colours[x][c]);
  // As sparse labels the transparent entry is "no label".
  r = readBytes(testimages::pngBytes(palette), CImageFile::kTransparentIsWhite);
  for (int c = 0; c < 3; c++) EXPECT_EQ(r.image(1, 0, c), 255.0f);
  EXPECT_EQ(r.image(2, 0, 1), 10.0f);

  Png grey;
  grey.w = 4;
  grey.h = 1;
  grey.kind = testimages::kGrey;
  grey.bitDepth = 1;
  grey.samples = {1, 0, 0, 1};
  r = readBytes(testimages::pngBytes(grey));
  ASSERT_EQ(r.image.zSize(), 1);
  EXPECT_EQ(r.image(0, 0, 0), 255.0f);
  EXPECT_EQ(r.image(1, 0, 0), 0.0f);
}

TEST(ImageFormats, TransparentPixelsBecomeWhiteOnlyWhenAsked) {
  Png png;
  png.w = 3;
  png.h = 1;
  png.kind = testimages::kRgba;
  png.samples = {0, 0, 0, 0, 12, 34, 56, 1, 200, 0, 0, 255};
  Read r = readBytes(testimages::pngBytes(png), CImageFile::kTransparentIsWhite);
  ASSERT_EQ(r.image.zSize(), 3);
  const float expected[3][3] = {{255, 255, 255}, {12, 34, 56}, {200, 0, 0}};
  for (int x = 0; x < 3; x++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(r.image(x, 0, c), expected[x][c]);
  r = readBytes(testimages::pngBytes(png));
  EXPECT_EQ(r.image(0, 0, 0), 0.0f);

  png.kind = testimages::kGreyAlpha;
  png.w = 2;
  png.samples = {40, 0, 41, 255};
  png.samples.resize(4);
  r = readBytes(testimages::pngBytes(png), CImageFile::kTransparentIsWhite);
  ASSERT_EQ(r.image.zSize(), 1);
  EXPECT_EQ(r.image(0, 0, 0), 255.0f);
  EXPECT_EQ(r.image(1, 0, 0), 41.0f);
}

TEST(ImageFormats, JpegPictures) {
  // Flat halves survive the lossy compression within a few levels.
  const int w = 32, h = 16;
  std::vector<unsigned char> rgb, grey;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const unsigned char v = x < w / 2 ? 40 : 200;
      rgb.insert(rgb.end(), {v, (unsigned char)(255 - v), 100});
      grey.push_back(v);
    }
  for (bool progressive : {false, true}) {
    Read r = readBytes(testimages::jpegBytes(w, h, 3, rgb, 95, progressive));
    EXPECT_EQ(r.format, CImageFile::kJpeg);
    ASSERT_EQ(r.image.zSize(), 3);
    ASSERT_EQ(r.image.xSize(), w);
    ASSERT_EQ(r.image.ySize(), h);
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(r.image(2, 3, c), rgb[(3 * w + 2) * 3 + c], 4.0) << c;
      EXPECT_NEAR(r.image(29, 12, c), rgb[(12 * w + 29) * 3 + c], 4.0) << c;
    }
  }
  const Read g = readBytes(testimages::jpegBytes(w, h, 1, grey));
  ASSERT_EQ(g.image.zSize(), 1);
  EXPECT_NEAR(g.image(30, 1, 0), 200.0, 4.0);
}

TEST(ImageFormats, WrittenPngReadsBackAsThePpm) {
  TempDir dir;
  CTensor<float> image(5, 3, 3);
  for (int i = 0; i < image.size(); i++) image.data()[i] = (float)((i * 37) % 256) + 0.75f;
  image(4, 2, 1) = 300.0f;  // written as 255, as in a PPM file
  image.writeToPPM(dir.file("a.ppm").c_str());
  image.writeToPNG(dir.file("a.png").c_str());
  CTensor<float> ppm, png;
  EXPECT_EQ(ppm.readFromPPM(dir.file("a.ppm").c_str()), CImageFile::kNetpbm);
  EXPECT_EQ(png.readFromPPM(dir.file("a.png").c_str()), CImageFile::kPng);
  ASSERT_EQ(png.zSize(), 3);
  for (int i = 0; i < image.size(); i++) EXPECT_EQ(png.data()[i], ppm.data()[i]) << i;
}

// Damaged files: each is refused with a message naming the file.
TEST(ImageFormats, DamagedFilesAreRefused) {
  Png png;
  png.w = 40;
  png.h = 30;
  png.kind = testimages::kRgb;
  for (int i = 0; i < 40 * 30 * 3; i++) png.samples.push_back((unsigned)(i * 31 % 251));
  const std::string good = testimages::pngBytes(png);
  std::vector<unsigned char> pixels(40 * 30 * 3);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (unsigned char)(i * 31 % 251);
  const std::string jpeg = testimages::jpegBytes(40, 30, 3, pixels);
  std::string badCrc = good;
  badCrc[40] ^= 0x55;  // inside the first IDAT chunk
  std::string huge = good.substr(0, 33);
  // Width and height in the header chunk: 20000 x 20000 (within the size
  // limit, but not what a file this short can hold), CRC fixed below.
  huge[16] = huge[20] = 0;
  huge[17] = huge[21] = 0;
  huge[18] = huge[22] = (char)0x4e;
  huge[19] = huge[23] = (char)0x20;
  {
    // CRC-32 of the chunk type and data.
    unsigned crc = 0xffffffffu;
    for (int i = 12; i < 29; i++) {
      crc ^= (unsigned char)huge[i];
      for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int k = 0; k < 4; k++) huge[29 + k] = (char)(crc >> (24 - 8 * k));
  }
  huge += good.substr(33);
  std::string jpegHuge = jpeg;
  // The frame header (after the start marker, the JFIF segment, tables): find
  // the SOF0 marker and declare 20000 x 20000.
  const size_t sof = jpegHuge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpegHuge[sof + 5] = jpegHuge[sof + 7] = (char)0x4e;
  jpegHuge[sof + 6] = jpegHuge[sof + 8] = (char)0x20;
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } rows[] = {
      {"PNG cut in the header", good.substr(0, 20), "PNG"},
      {"PNG cut in the pixel data", good.substr(0, good.size() / 2), "PNG"},
      {"PNG without its end chunk", good.substr(0, good.size() - 12), "PNG"},
      {"PNG with a damaged data chunk", badCrc, "PNG"},
      {"PNG signature damaged", "\x89PNX" + good.substr(4), "PNG"},
      {"PNG declaring 20000 x 20000", huge, "cannot hold"},
      {"JPEG cut in the data", jpeg.substr(0, jpeg.size() * 2 / 3), "JPEG"},
      {"JPEG cut in the header", jpeg.substr(0, 30), "JPEG"},
      {"JPEG start marker only", std::string("\xff\xd8", 2), "JPEG"},
      {"JPEG declaring 20000 x 20000", jpegHuge, "cannot hold"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string path = dir.file("in.img");
    testfiles::writeFile(path, row.bytes);
    CTensor<float> image;
    bool threw = false;
    std::string err;
    try {
      image.readFromPPM(path.c_str());
    } catch (const std::exception& e) {
      threw = true;
      err = e.what();
    }
    EXPECT_TRUE(threw);
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
    EXPECT_EQ(image.size(), 0);
  }
}

TEST(ImageFormats, JpegRefusedWhereColoursMustBeExact) {
  const std::vector<unsigned char> pixels(8 * 8 * 3, 77);
  TempDir dir;
  testfiles::writeFile(dir.file("marks.jpg"), testimages::jpegBytes(8, 8, 3, pixels));
  CTensor<float> image;
  std::string err;
  try {
    image.readFromPPM(dir.file("marks.jpg").c_str(), CImageFile::kExactColours);
  } catch (const std::exception& e) {
    err = e.what();
  }
  EXPECT_NE(err.find("marks.jpg is a JPEG file"), std::string::npos) << err;
  EXPECT_NE(err.find("invents colours"), std::string::npos) << err;
}

}  // namespace
