/*
 * Checks how CTensor<float> reads binary PPM and PGM files and writes PPM files. The reading tests
 * put hand-made bytes into a file in a temporary folder and read it back, then compare sizes and
 * samples or the text of the exception. A wrong magic number is expected as EInvalidFileFormat,
 * while damaged, missing or unwritable files are expected as EFileError naming the path. The
 * writing tests inspect the raw bytes on disk, so they depend on the exact header the writer
 * produces. Each test makes its own folder, so none relies on another's files or on test order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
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
  // Repeated calls with one folder reuse this name, so each call must write its bytes before
  // reading.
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
  // The largest value is 17 * 14 = 238, so all 18 samples are distinct whole numbers within a
  // byte, and neither clamping nor truncation can disturb the round trip.
  for (int i = 0; i < 18; i++) img.data()[i] = (float)(i * 14);
  const std::string path = dir.file("out.ppm");
  img.writeToPPM(path.c_str());
  const std::string bytes = testfiles::readFile(path);
  // The header takes 4 + 5 + 4 = 13 bytes, which is why the samples start at offset 13 below.
  EXPECT_EQ(bytes.substr(0, 13), "P6 \n3 2 \n255\n");
  ASSERT_EQ(bytes.size(), 13u + 18u);
  // Interleaved on disk: pixel 0 is (layer0, layer1, layer2) at index 0.
  EXPECT_EQ((unsigned char)bytes[13], 0);
  // In memory the layers follow one another, 3 * 2 = 6 values each, so pixel 0 has its second
  // sample at index 6 (84) and its third at index 12 (168).
  EXPECT_EQ((unsigned char)bytes[14], 6 * 14);
  EXPECT_EQ((unsigned char)bytes[15], 12 * 14);
  CTensor<float> back;
  back.readFromPPM(path.c_str());
  ASSERT_EQ(back.xSize(), 3);
  ASSERT_EQ(back.ySize(), 2);
  ASSERT_EQ(back.zSize(), 3);
  for (int i = 0; i < 18; i++) EXPECT_EQ(back.data()[i], img.data()[i]);
  // The exact listing also fails if the writer leaves a temporary file behind.
  EXPECT_EQ(testfiles::listDir(dir.path()), std::vector<std::string>{"out.ppm"});
}

TEST(ImageFile, AcceptedHeaders) {
  // Six bytes are two pixels of three samples, which fits both the 2 x 1 and the 1 x 2 headers.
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
      {"P6\n1 2\n100\n", 1, 2},
      // Netpbm files may have whitespace and comments between any fields.
      {"P6\n  2\n# width above\n1 # height\n255\n", 2, 1},
      {"P6\n\n\t2 1\n255\n", 2, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    CTensor<float> t = readBytes(dir, c.header + px);
    EXPECT_EQ(t.xSize(), c.x) << c.header;
    EXPECT_EQ(t.ySize(), c.y) << c.header;
    // This must stop the test on failure, because the checks after it index the third layer.
    ASSERT_EQ(t.zSize(), 3) << c.header;
    // Pixel 0 takes bytes 1, 2 and 3. The last check reads index 2 * 2 + 1 = 5, the second pixel's
    // third sample, which stays 6 even under the maximum value 100.
    EXPECT_EQ(t(0, 0, 0), 1.0f);
    EXPECT_EQ(t(0, 0, 2), 3.0f);
    // Samples are never rescaled by the maximum value.
    EXPECT_EQ(t.data()[t.xSize() * t.ySize() * 2 + 1], 6.0f) << c.header;
  }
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
  // The tensor starts with known contents so that the last two checks can show a refused read
  // leaves its size and values alone.
  CTensor<float> t(2, 2, 1, 5.0f);
  const std::string err = thrownMessage<EInvalidFileFormat>([&] { t.readFromPPM(path.c_str()); });
  // Searching backwards from position 0 can match only at the start, so this tests the message's
  // prefix.
  EXPECT_EQ(err.rfind("Exception EInvalidFileFormat: File is not in PPM format\n", 0), 0u) << err;
  EXPECT_NE(err.find(path), std::string::npos);
  EXPECT_EQ(t.xSize(), 2);
  EXPECT_EQ(t(1, 1, 0), 5.0f);
}

TEST(ImageFile, BadFilesAreRefused) {
  struct Case {
    std::string bytes, text;
  };
  // The two big sizes differ on purpose: 100000 x 100000 is refused for its size alone, while
  // 20000 x 20000 passes that check and fails because only three data bytes follow.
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
  // 12.9 becomes 12, so fractions are cut off, not rounded; values above 255 become 255, and
  // negatives and NaN become 0.
  const float v[6] = {12.9f, 256.0f, 300.0f, -0.5f, -7.0f, NAN};
  for (int i = 0; i < 6; i++) t.data()[i] = v[i];
  const std::string path = dir.file("g.ppm");
  t.writeToPPM(path.c_str());
  const std::string bytes = testfiles::readFile(path);
  const unsigned char expected[6] = {12, 255, 255, 0, 0, 0};
  // One layer goes in, but three bytes per pixel come out: 6 * 3 = 18 after the 13-byte header.
  ASSERT_EQ(bytes.size(), 13u + 18u);
  for (int i = 0; i < 6; i++)
    for (int c = 0; c < 3; c++) EXPECT_EQ((unsigned char)bytes[13 + 3 * i + c], expected[i]) << i;
}

TEST(ImageFile, FailedWriteReportsAndLeavesNothing) {
  TempDir dir;
  CTensor<float> t(1, 1, 3, 0.0f);
  // The parent folder does not exist, and the empty listing below shows that the writer does not
  // create it.
  const std::string path = dir.file("missing/x.ppm");
  EXPECT_NE(thrownMessage<EFileError>([&] { t.writeToPPM(path.c_str()); }).find(path), std::string::npos);
  EXPECT_TRUE(testfiles::listDir(dir.path()).empty());
}
