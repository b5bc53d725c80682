// PNG and JPEG input: every PNG kind read into the 8-bit layers a PPM file
// gives, the alpha rule of sparse-label images, JPEG pictures, the PNG
// writer, and damaged or oversized files refused before allocating.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "CImageFile.h"
#include "CJpegFile.h"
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

// One row of pixels of each kind as the readers give it: 16-bit samples
// rounded (128 and 129 lie either side of 0.5 / 255; 32896 = 128 * 257
// exactly), palette entries and 1-bit grey expanded, and transparent pixels
// white only when asked (as sparse labels, where they are "no label").
TEST(ImageFormats, RowsOfEveryKindGiveTheirSamples) {
  auto row = [](testimages::PngKind aKind, int aBitDepth, std::vector<unsigned> aSamples) {
    Png png;
    png.h = 1;
    png.kind = aKind;
    png.bitDepth = aBitDepth;
    png.samples = aSamples;
    return png;
  };
  Png palette = row(testimages::kPalette, 2, {3, 1, 0, 2});
  palette.palette = {255, 10, 10, 0, 180, 0, 10, 10, 255, 7, 8, 9};
  palette.paletteAlpha = {255, 0};  // entry 1 transparent
  const struct {
    const char* name;
    Png png;
    int flags;
    int layers;
    std::vector<float> expected;  // pixel by pixel, their layers side by side
  } cases[] = {
      {"16-bit grey", row(testimages::kGrey, 16, {0, 128, 129, 32767, 32896, 65406, 65407, 65535}), 0, 1,
       {0, 0, 1, 127, 128, 254, 255, 255}},
      {"2-bit palette", palette, 0, 3, {7, 8, 9, 0, 180, 0, 255, 10, 10, 10, 10, 255}},
      {"2-bit palette, transparent white", palette, CImageFile::kTransparentIsWhite, 3,
       {7, 8, 9, 255, 255, 255, 255, 10, 10, 10, 10, 255}},
      {"1-bit grey", row(testimages::kGrey, 1, {1, 0, 0, 1}), 0, 1, {255, 0, 0, 255}},
      {"RGBA", row(testimages::kRgba, 8, {0, 0, 0, 0, 12, 34, 56, 1, 200, 0, 0, 255}), 0, 3,
       {0, 0, 0, 12, 34, 56, 200, 0, 0}},
      {"RGBA, transparent white", row(testimages::kRgba, 8, {0, 0, 0, 0, 12, 34, 56, 1, 200, 0, 0, 255}),
       CImageFile::kTransparentIsWhite, 3, {255, 255, 255, 12, 34, 56, 200, 0, 0}},
      {"grey and alpha, transparent white", row(testimages::kGreyAlpha, 8, {40, 0, 41, 255}),
       CImageFile::kTransparentIsWhite, 1, {255, 41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Png png = c.png;
    png.w = (int)c.expected.size() / c.layers;
    const Read r = readBytes(testimages::pngBytes(png), c.flags);
    ASSERT_EQ(r.image.zSize(), c.layers);
    ASSERT_EQ(r.image.xSize(), png.w);
    for (int x = 0; x < png.w; x++)
      for (int z = 0; z < c.layers; z++) EXPECT_EQ(r.image(x, 0, z), c.expected[(size_t)x * c.layers + z]) << x;
  }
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

// CMYK and YCCK JPEGs become RGB, whether the samples are stored inverted
// (Adobe's files, which the APP14 segment marks) or not.
TEST(ImageFormats, CmykAndYcckJpegsBecomeRgb) {
  // Three flat 16 x 16 blocks as ink amounts C, M, Y, K (255: full ink).
  const int w = 48, h = 16;
  const unsigned char inks[3][4] = {{0, 255, 255, 0}, {200, 50, 0, 100}, {0, 0, 0, 0}};
  const struct {
    const char* name;
    bool ycck, adobe;
  } rows[] = {{"CMYK, Adobe", false, true}, {"YCCK, Adobe", true, true}, {"CMYK, no Adobe segment", false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> stored;
    for (int i = 0; i < w * h; i++)
      for (int c = 0; c < 4; c++) {
        const unsigned char ink = inks[i % w / 16][c];
        stored.push_back(row.adobe ? (unsigned char)(255 - ink) : ink);
      }
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "through a pipe" : "from a file");
      const std::string bytes = testimages::cmykJpegBytes(w, h, stored, row.ycck, row.adobe);
      Read r;
      if (pipe)
        ASSERT_EQ(testfiles::readThroughPipe(bytes, r.image), "");
      else
        r = readBytes(bytes);
      ASSERT_EQ(r.image.zSize(), 3);
      ASSERT_EQ(r.image.xSize(), w);
      for (int b = 0; b < 3; b++)
        for (int c = 0; c < 3; c++) {
          // What is left of white after the colour's ink and the black ink.
          const double expected = (255 - inks[b][c]) * (255 - inks[b][3]) / 255.0;
          EXPECT_NEAR(r.image(b * 16 + 8, 8, c), expected, 3.0) << "block " << b << " channel " << c;
        }
    }
  }
}

// A JPEG is turned to its EXIF orientation as viewers show it; with
// kRawOrientation it keeps the pixels as stored.
TEST(ImageFormats, JpegTurnedToItsExifOrientation) {
  // Upright: 6 x 4 flat 8 x 8 blocks, each its own grey, so that every
  // turn and mirror shows and the lossy compression keeps every value.
  const int w = 48, h = 32;
  std::vector<unsigned char> upright;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) upright.push_back((unsigned char)(20 + 9 * (x / 8 + 6 * (y / 8))));
  for (int o = 1; o <= 8; o++) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const int sw = o >= 5 ? h : w, sh = o >= 5 ? w : h;
    const std::vector<unsigned char> stored = testimages::storedForOrientation(upright, w, h, 1, o);
    const std::string jpeg = testimages::withExifOrientation(testimages::jpegBytes(sw, sh, 1, stored, 100), o, o % 2);
    Read r = readBytes(jpeg);
    ASSERT_EQ(r.image.xSize(), w);
    ASSERT_EQ(r.image.ySize(), h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) ASSERT_EQ(r.image(x, y, 0), upright[y * w + x]) << x << "," << y;
    r = readBytes(jpeg, CImageFile::kRawOrientation);
    ASSERT_EQ(r.image.xSize(), sw);
    ASSERT_EQ(r.image.ySize(), sh);
    for (int y = 0; y < sh; y++)
      for (int x = 0; x < sw; x++) ASSERT_EQ(r.image(x, y, 0), stored[y * sw + x]) << x << "," << y;
  }
}

// The orientation of EXIF data that is odd or cut short: read where it is
// whole, else upright, never beyond the data.
TEST(ImageFormats, ExifOrientationOfOddData) {
  const std::string jpeg = testimages::jpegBytes(8, 8, 1, std::vector<unsigned char>(64, 9));
  // The EXIF data of withExifOrientation: after the start marker, the
  // segment marker and length.
  auto exif = [&jpeg](int aOrientation, bool aBigEndian) {
    const std::string file = testimages::withExifOrientation(jpeg, aOrientation, aBigEndian);
    return file.substr(6, ((unsigned char)file[4] << 8 | (unsigned char)file[5]) - 2);
  };
  auto orientation = [](const std::string& aData) {
    return CJpegFile::exifOrientation(reinterpret_cast<const unsigned char*>(aData.data()), aData.size());
  };
  std::string wrongType = exif(6, true);
  wrongType[6 + 8 + 2 + 3] = 4;  // LONG instead of SHORT
  std::string farDirectory = exif(6, false);
  farDirectory[6 + 4] = (char)0xf0;  // first directory beyond the data
  const struct {
    const char* name;
    std::string data;
    int orientation;
  } rows[] = {
      {"big endian", exif(6, true), 6},
      {"little endian", exif(8, false), 8},
      {"value 0", exif(0, true), 1},
      {"value 9", exif(9, false), 1},
      {"entry cut short", exif(6, true).substr(0, 6 + 8 + 2 + 10), 1},
      {"header only", exif(6, true).substr(0, 10), 1},
      {"type LONG", wrongType, 1},
      {"directory beyond the data", farDirectory, 1},
      {"no EXIF name", "JFIF" + exif(6, true).substr(4), 1},
  };
  for (const auto& row : rows) EXPECT_EQ(orientation(row.data), row.orientation) << row.name;
}

// PNG and JPEG files from a pipe read as from a file; one announcing a size
// that the bytes it delivers cannot hold is refused once the stream has
// ended, with memory that follows those bytes, not the announced size.
TEST(ImageFormats, PipesGiveTheFilesPictureAndRefuseWhatTheyCannotHold) {
  Png png;
  png.w = 300;
  png.h = 200;
  png.kind = testimages::kRgb;
  png.interlaced = true;
  std::vector<unsigned char> rgb;
  for (int i = 0; i < 300 * 200 * 3; i++) {
    png.samples.push_back((unsigned)(i * 7919 % 253));
    rgb.push_back((unsigned char)(i * 7919 % 253));
  }
  for (const std::string& bytes : {testimages::pngBytes(png), testimages::jpegBytes(300, 200, 3, rgb, 90, true)}) {
    const Read file = readBytes(bytes);
    CTensor<float> piped;
    ASSERT_EQ(testfiles::readThroughPipe(bytes, piped), "");
    ASSERT_EQ(piped.size(), file.image.size());
    for (int i = 0; i < piped.size(); i++) ASSERT_EQ(piped.data()[i], file.image.data()[i]) << i;
  }

  // A PNG of 40000 x 40000 and a JPEG of 15000 x 46000 in a few hundred bytes.
  Png small;
  small.w = small.h = 8;
  small.kind = testimages::kGrey;
  small.samples.assign(64, 0);
  const std::string pngBomb = testimages::withPngSize(testimages::pngBytes(small), 40000, 40000);
  const std::string jpegBomb =
      testimages::withJpegSize(testimages::jpegBytes(16, 16, 3, std::vector<unsigned char>(16 * 16 * 3, 90)), 15000, 46000);
  for (const std::string& bomb : {pngBomb, jpegBomb}) {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    CTensor<float> image;
    const std::string err = testfiles::readThroughPipe(bomb, image);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NE(err.find("a file of " + std::to_string(bomb.size()) + " bytes cannot hold the declared"), std::string::npos)
        << err;
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 20 * 1024);
  }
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
  // 20000 x 20000: within the size limit, but not what files this short
  // can hold.
  const std::string huge = testimages::withPngSize(good, 20000, 20000);
  const std::string jpegHuge = testimages::withJpegSize(jpeg, 20000, 20000);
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
