#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "CTensor.h"
#include "EFileError.h"
#include "EInvalidFileFormat.h"
#include "TestFiles.h"
#include "ThrownMessage.h"

using testfiles::TempDir;

namespace {

// Reads aBytes as an image file; returns the tensor.
CTensor<float> readBytes(const TempDir& aDir, const std::string& aBytes) {
  const std::string path = aDir.file("in.ppm");
  testfiles::writeFile(path, aBytes);
  CTensor<float> t;
  t.readFromPPM(path.c_str());
  return t;
}

// Expects reading aBytes to fail with EFileError and a message containing
// aText and the file's name.
void expectRejected(const TempDir& aDir, const std::string& aBytes, const std::string& aText) {
  const std::string path = aDir.file("in.ppm");
  testfiles::writeFile(path, aBytes);
  CTensor<float> t;
  const std::string err = thrownMessage<EFileError>([&] { t.readFromPPM(path.c_str()); });
  EXPECT_NE(err.find(aText), std::string::npos) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
}

}  // namespace

TEST(ImageFile, WriteThenReadRoundTrip) {
  TempDir dir;
  CTensor<float> img(3, 2, 3);
  for (int i = 0; i < 18; i++) img.data()[i] = (float)(i * 14);
  const std::string path = dir.file("out.ppm");
  img.writeToPPM(path.c_str());
  const std::string bytes = testfiles::readFile(path);
  EXPECT_EQ(bytes.substr(0, 13), "P6 \n3 2 \n255\n");
  ASSERT_EQ(bytes.size(), 13u + 18u);
  // Interleaved on disk: pixel 0 is (layer0, layer1, layer2) at index 0.
  EXPECT_EQ((unsigned char)bytes[13], 0);
  EXPECT_EQ((unsigned char)bytes[14], 6 * 14);
  EXPECT_EQ((unsigned char)bytes[15], 12 * 14);
  CTensor<float> back;
  back.readFromPPM(path.c_str());
  ASSERT_EQ(back.xSize(), 3);
  ASSERT_EQ(back.ySize(), 2);
  ASSERT_EQ(back.zSize(), 3);
  for (int i = 0; i < 18; i++) EXPECT_EQ(back.data()[i], img.data()[i]);
  EXPECT_EQ(testfiles::listDir(dir.path()), std::vector<std::string>{"out.ppm"});
}

TEST(ImageFile, AcceptedHeaders) {
  const std::string px = std::string("\x01\x02\x03\x04\x05\x06", 6);
  struct Case {
    std::string header;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"P6\n# one\n# two\n2 1\n255\n", 2, 1},
      {"P6 2 1 255\n", 2, 1},
      {"P6\r\n2 1\r\n255\r\n", 2, 1},
      {"junk before P6\n2 1\n255\n", 2, 1},
      {std::string(1024, 'x') + "P6\n2 1\n255\n", 2, 1},
      {"P6\n1 2\n255\n", 1, 2},
      // Netpbm files may have whitespace and comments between any fields.
      {"P6\n  2\n# width above\n1 # height\n255\n", 2, 1},
      {"P6\n\n\t2 1\n255\n", 2, 1},
      {"P6#c\n2 1\n255\n", 2, 1},
      // Exactly one whitespace byte ends the maximum value.
      {"P6\t2\t1\t255\t", 2, 1},
      {"P6 2 1 255 ", 2, 1},
      {"P6\f2\v1\r255\r", 2, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    CTensor<float> t = readBytes(dir, c.header + px);
    EXPECT_EQ(t.xSize(), c.x) << c.header;
    EXPECT_EQ(t.ySize(), c.y) << c.header;
    ASSERT_EQ(t.zSize(), 3) << c.header;
    EXPECT_EQ(t(0, 0, 0), 1.0f);
    EXPECT_EQ(t(0, 0, 2), 3.0f);
    EXPECT_EQ(t.data()[t.xSize() * t.ySize() * 2 + 1], 6.0f) << c.header;
  }
}

// After the maximum value a space, tab or carriage return is the one
// whitespace byte: the next byte is a sample even when it is whitespace too.
// A carriage return and line feed end the line together unless the file
// holds exactly the samples after the carriage return.
TEST(ImageFile, OneWhitespaceByteAfterTheMaximumValue) {
  struct Case {
    std::string bytes;
    std::vector<float> samples;
  };
  const std::vector<Case> cases = {
      {"P5 2 1 255 \n\x07", {10, 7}},
      {"P5 2 1 255\t\t\x07", {9, 7}},
      {"P5 2 1 255\n\n\x07", {10, 7}},
      {"P5 2 1 255\r\n\x07", {10, 7}},
      {"P5 2 1 255\r\n\x07\x08", {7, 8}},
      {"P5 2 1 255\r\n\x07\x08\x09", {7, 8}},
      // Text after the maximum value runs to the end of its line.
      {"P5 2 1 255# eight bits\n\x07\x08", {7, 8}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    CTensor<float> t = readBytes(dir, c.bytes);
    ASSERT_EQ(t.xSize(), 2) << c.bytes;
    EXPECT_EQ(t(0, 0, 0), c.samples[0]) << c.bytes;
    EXPECT_EQ(t(1, 0, 0), c.samples[1]) << c.bytes;
  }
}

// Samples become v * 255 / maximum, rounded; a sample above the maximum is
// the maximum. With maximum 255 every byte reads as itself.
TEST(ImageFile, SamplesScaledByTheMaximumValue) {
  TempDir dir;
  CTensor<float> t = readBytes(dir, std::string("P5\n7 1\n100\n") + std::string("\x00\x01\x02\x32\x63\x64\xc8", 7));
  const float expected100[7] = {0, 3, 5, 128, 252, 255, 255};
  for (int x = 0; x < 7; x++) EXPECT_EQ(t(x, 0, 0), expected100[x]) << x;
  t = readBytes(dir, std::string("P5\n3 1\n1\n") + std::string("\x00\x01\x02", 3));
  EXPECT_EQ(t(0, 0, 0), 0.0f);
  EXPECT_EQ(t(1, 0, 0), 255.0f);
  EXPECT_EQ(t(2, 0, 0), 255.0f);
  std::string all;
  for (int v = 0; v < 256; v++) all += (char)v;
  t = readBytes(dir, "P5\n256 1\n255\n" + all);
  for (int v = 0; v < 256; v++) EXPECT_EQ(t(v, 0, 0), (float)v);
}

// The pixel data of a pipe is read as it arrives, more than a read chunk of
// it; a pipe that ends early is an error, with no allocation for the size
// its header announces.
TEST(ImageFile, PipeDataIsReadInPieces) {
  const int xSize = 1000, ySize = 400;
  std::string bytes = "P6\n" + std::to_string(xSize) + " " + std::to_string(ySize) + "\n255\n";
  for (int i = 0; i < xSize * ySize * 3; i++) bytes += (char)(i % 251);
  CTensor<float> t;
  EXPECT_EQ(testfiles::readThroughPipe(bytes, t), "");
  ASSERT_EQ(t.xSize(), xSize);
  ASSERT_EQ(t.ySize(), ySize);
  EXPECT_EQ(t(999, 399, 2), (float)((xSize * ySize * 3 - 1) % 251));
  EXPECT_EQ(t(5, 0, 1), (float)(16 % 251));

  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  CTensor<float> huge;
  const std::string err = testfiles::readThroughPipe("P5\n40000 40000\n255\nabc", huge);
  EXPECT_NE(err.find("unexpected end of file in the pixel data"), std::string::npos) << err;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024);
}

TEST(ImageFile, GreyFileHasOneLayer) {
  TempDir dir;
  CTensor<float> t = readBytes(dir, std::string("P5\n3 1\n255\n") + "\x07\x08\x09");
  EXPECT_EQ(t.zSize(), 1);
  EXPECT_EQ(t(2, 0, 0), 9.0f);
}

TEST(ImageFile, OtherMagicIsNotPPM) {
  TempDir dir;
  const std::string path = dir.file("in.ppm");
  testfiles::writeFile(path, "P3\n1 1\n255\n1 2 3\n");
  CTensor<float> t(2, 2, 1, 5.0f);
  const std::string err = thrownMessage<EInvalidFileFormat>([&] { t.readFromPPM(path.c_str()); });
  EXPECT_EQ(err.rfind("Exception EInvalidFileFormat: File is not in PPM format\n", 0), 0u) << err;
  EXPECT_NE(err.find(path), std::string::npos);
  EXPECT_EQ(t.xSize(), 2);
  EXPECT_EQ(t(1, 1, 0), 5.0f);
}

// An endless device, or a file with more than 1024 bytes before its 'P', is
// not an image file: refused without reading on.
TEST(ImageFile, NoMagicNearTheStartIsNotPPM) {
  TempDir dir;
  const std::string path = dir.file("in.ppm");
  testfiles::writeFile(path, std::string(1025, 'x') + "P6\n1 1\n255\nabc");
  for (const std::string& name : {path, std::string("/dev/zero")}) {
    CTensor<float> t;
    const std::string err = thrownMessage<EInvalidFileFormat>([&] { t.readFromPPM(name.c_str()); });
    EXPECT_NE(err.find("Error: image file " + name + " is not a binary PPM (P6) or PGM (P5) file (no magic number "
                       "within its first 1024 bytes)"),
              std::string::npos)
        << err;
  }
}

TEST(ImageFile, BadFilesAreRefused) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"", "end of file"},
      {"P6\n2 1\n", "end of file"},
      {"P6\n2 1\n255\n\x01\x02\x03\x04", "end of file"},
      {"P6\n2 1\n0\n\x01\x02\x03\x04\x05\x06", "maximum value 0"},
      {"P6\n2 1\n65535\n\x01\x02\x03\x04\x05\x06", "maximum value 65535"},
      {"P6\n0 1\n255\n", "empty"},
      {"P6\n2 0\n255\n", "empty"},
      {"P6\n-2 1\n255\n\x01\x02\x03\x04\x05\x06", "negative"},
      {"P6\n2 -1\n255\n\x01\x02\x03\x04\x05\x06", "negative"},
      {"P6\n100000 100000\n255\n\x01\x02\x03", "too large"},
      {"P6\n20000 20000\n255\n\x01\x02\x03", "end of file"},
      {"P6\n99999999999999999999 1\n255\n", "too large"},
      {"P6\nx 1\n255\n", "malformed"},
  };
  TempDir dir;
  for (const Case& c : cases) expectRejected(dir, c.bytes, c.text);
}

TEST(ImageFile, MissingFileAndDirectory) {
  TempDir dir;
  CTensor<float> t;
  const std::string missing = dir.file("nothing.ppm");
  EXPECT_EQ(thrownMessage<EFileError>([&] { t.readFromPPM(missing.c_str()); }), "File not found: " + missing);
  EXPECT_NE(thrownMessage<EFileError>([&] { t.readFromPPM(dir.path().c_str()); }).find("directory"),
            std::string::npos);
}

// A named pipe nobody writes to reads as an empty file instead of waiting.
TEST(ImageFile, PipeWithoutWriterIsAnEmptyFile) {
  TempDir dir;
  const std::string pipe = dir.file("pipe.ppm");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  CTensor<float> t;
  const std::string err = thrownMessage<EFileError>([&] { t.readFromPPM(pipe.c_str()); });
  EXPECT_NE(err.find("unexpected end of file in the header"), std::string::npos) << err;
  EXPECT_NE(err.find(pipe), std::string::npos) << err;
}

TEST(ImageFile, WriterClampsAndWritesGreyAsThreeChannels) {
  TempDir dir;
  CTensor<float> t(6, 1, 1);
  const float v[6] = {12.9f, 256.0f, 300.0f, -0.5f, -7.0f, NAN};
  for (int i = 0; i < 6; i++) t.data()[i] = v[i];
  const std::string path = dir.file("g.ppm");
  t.writeToPPM(path.c_str());
  const std::string bytes = testfiles::readFile(path);
  const unsigned char expected[6] = {12, 255, 255, 0, 0, 0};
  ASSERT_EQ(bytes.size(), 13u + 18u);
  for (int i = 0; i < 6; i++)
    for (int c = 0; c < 3; c++) EXPECT_EQ((unsigned char)bytes[13 + 3 * i + c], expected[i]) << i;
}

TEST(ImageFile, FailedWriteReportsAndLeavesNothing) {
  TempDir dir;
  CTensor<float> t(1, 1, 3, 0.0f);
  const std::string path = dir.file("missing/x.ppm");
  EXPECT_NE(thrownMessage<EFileError>([&] { t.writeToPPM(path.c_str()); }).find(path), std::string::npos);
  EXPECT_TRUE(testfiles::listDir(dir.path()).empty());
}
