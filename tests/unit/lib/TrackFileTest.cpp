/*
 * Checks how track files are read and how the points of one frame are drawn into an image. Most
 * tests write a short text to a temporary file, run CUtility::readTracks on a white image with
 * both output streams captured, and compare the image, streams and outcome with what is expected.
 * The failure tests also require the image to stay white, so a file must be found valid to its
 * last announced track before anything is drawn. The number parsers are tested directly at the
 * end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "video/CTrackFileReader.h"
#include "CUtility.h"
#include "EFileError.h"
#include "ETrackFileNotFound.h"
#include "Palette.h"
#include "TestFiles.h"
#include "ThrownMessage.h"

using testfiles::TempDir;

namespace {

// The test texts and the expected "16 x 10" warning rely on this size, so they have to change
// along with it.
const int kW = 16, kH = 10;

// The palette colour of label k as a white-background pixel expectation.
struct Dot {
  int x, y, label;
};

// A white kW x kH image with the given dots in palette colours.
CTensor<float> expectedImage(const std::vector<Dot>& aDots) {
  CTensor<float> img(kW, kH, 3, 255.0f);
  for (const Dot& d : aDots) {
    img(d.x, d.y, 0) = (float)mR[d.label];
    img(d.x, d.y, 1) = (float)mG[d.label];
    img(d.x, d.y, 2) = (float)mB[d.label];
  }
  return img;
}

// A failing ASSERT returns from this helper only; the calling test carries on. The text passed in
// tells which case failed.
void expectSameImage(const CTensor<float>& aActual, const CTensor<float>& aExpected, const std::string& aWhat) {
  ASSERT_EQ(aActual.size(), aExpected.size()) << aWhat;
  for (int z = 0; z < aExpected.zSize(); z++)
    for (int y = 0; y < aExpected.ySize(); y++)
      for (int x = 0; x < aExpected.xSize(); x++)
        ASSERT_EQ(aActual(x, y, z), aExpected(x, y, z)) << aWhat << " at " << x << "," << y << " layer " << z;
}

// ok is the reader's return value and stays false when it throws, so threw is what tells an
// exception from an ordinary false result.
struct ReadResult {
  bool ok = false;
  bool threw = false;
  std::string out, err;
  CTensor<float> image;
};

// Runs the reader on a fresh white image, so "nothing drawn" equals expectedImage({}). Only
// EFileError and types derived from it are turned into a result; other exceptions go on to the
// test.
ReadResult readFile(const std::string& aPath, int aFrame) {
  ReadResult r;
  r.image = CTensor<float>(kW, kH, 3, 255.0f);
  CConsoleReporter reporter;
  // GoogleTest allows one capture per stream at a time, so both must be fetched again before the
  // next call.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string message;
  try {
    r.ok = CUtility::readTracks(aPath.c_str(), aFrame, r.image, reporter);
  } catch (const EFileError& e) {
    r.threw = true;
    message = std::string("Error: ") + e.what();
  }
  // Standard error as a program shows it: the warnings, then the failure.
  r.err = testing::internal::GetCapturedStderr();
  if (r.threw) r.err += message + "\n";
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The file name is fixed so that tests can rebuild the path when they check messages.
ReadResult readText(const TempDir& aDir, const std::string& aText, int aFrame) {
  const std::string path = aDir.file("tracks.dat");
  testfiles::writeFile(path, aText);
  return readFile(path, aFrame);
}

}  // namespace

TEST(TrackFile, DrawsThePointsOfTheChosenFrame) {
  TempDir dir;
  // Track 1 (label 0): frames 4 and 5; track 2 (label 2): frame 4; track 3
  // (label 1): frame 4 on the same pixel as track 1, drawn later.
  const std::string text =
      "5 3\n"
      "0 2  12.9 7.2 4   1 1 5\n"
      "2 1  3 3 4\n"
      "1 1  12.1 7.99 4\n";
  // The text holds a leading length of 5, 3 tracks, then for each track its label, its point count
  // and x y frame triples. In frame 4 both 12.9 7.2 and 12.1 7.99 truncate to pixel (12, 7), where
  // label 1 replaces the earlier label 0.
  ReadResult r = readText(dir, text, 4);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.threw);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expectSameImage(r.image, expectedImage({{12, 7, 1}, {3, 3, 2}}), "frame 4");

  r = readText(dir, text, 5);
  expectSameImage(r.image, expectedImage({{1, 1, 0}}), "frame 5");
  r = readText(dir, text, 6);
  expectSameImage(r.image, expectedImage({}), "frame 6");

  // Any white space between numbers, or none but single spaces, reads alike.
  for (const std::string& layout :
       {std::string("5 3 0 2 12.9 7.2 4 1 1 5 2 1 3 3 4 1 1 12.1 7.99 4"),
        std::string("5\n3\n0\n2\n12.9\t7.2\t4\n\n1e0 0.1e1 5 2 1 +3 3.0 4 1 1 1.21e1 7.99 4\n")}) {
    // The second layout also writes coordinates with exponents and a plus sign: 1e0 0.1e1 is (1,
    // 1), and 1.21e1 is 12.1.
    r = readText(dir, layout, 4);
    EXPECT_TRUE(r.ok);
    expectSameImage(r.image, expectedImage({{12, 7, 1}, {3, 3, 2}}), layout);
  }
}

TEST(TrackFile, NoTracksDrawNothing) {
  TempDir dir;
  // The smallest complete file: a length of 0 and zero tracks.
  ReadResult r = readText(dir, "0 0", 0);
  EXPECT_TRUE(r.ok);
  expectSameImage(r.image, expectedImage({}), "no tracks");
  // Numbers after the announced tracks are not part of the file's content.
  r = readText(dir, "0 1 3 0 trailing words", 0);
  EXPECT_TRUE(r.ok);
  expectSameImage(r.image, expectedImage({}), "empty track");
}

// The reader throws and prints nothing; the programs print "File not found."
// for ETrackFileNotFound (their messages are checked in the bad-input tables).
TEST(TrackFile, MissingFileThrowsAndDrawsNothing) {
  TempDir dir;
  for (const std::string& path : {dir.file("absent.dat"), dir.path()}) {  // a directory is no track file
    ReadResult r = readFile(path, 0);
    EXPECT_TRUE(r.threw) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err, "Error: cannot open track file " + path + "\n");
    expectSameImage(r.image, expectedImage({}), path);
    CTensor<float> image(kW, kH, 3, 255.0f);
    CConsoleReporter reporter;
    // readFile accepts the whole EFileError family, so a second call checks for the narrower type
    // that callers can handle separately.
    EXPECT_EQ(thrownMessage<ETrackFileNotFound>([&] { CUtility::readTracks(path.c_str(), 0, image, reporter); }),
              "cannot open track file " + path);
  }
}

// A named pipe nobody writes to reads as an empty file instead of waiting.
TEST(TrackFile, PipeWithoutWriterIsAnEmptyFile) {
  TempDir dir;
  const std::string pipe = dir.file("pipe.dat");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, so a reader that waits
  // would hang here. Without a writer the first read meets the end of the file, hence the message
  // about the very first number.
  ReadResult r = readFile(pipe, 0);
  EXPECT_TRUE(r.threw);
  EXPECT_NE(r.err.find("ends where the leading length is due"), std::string::npos) << r.err;
  expectSameImage(r.image, expectedImage({}), "pipe");
}

TEST(TrackFile, PointsOutsideTheImageAreSkipped) {
  TempDir dir;
  // Truncation toward zero puts -0.5 on column 0; -1, 16 and 10 are outside.
  const std::string text = "0 1 4 6  -0.5 2 1  -1 2 1  16 0 1  15.9 9.9 1  3 10 1  1e30 1 1";
  // Of the six points, (-0.5, 2) lands on (0, 2) and (15.9, 9.9) on (15, 9); the other four are
  // skipped with a warning while the read still succeeds. 1e30 does not fit an int, and converting
  // it would be undefined in C++, so the range must be checked on the float.
  ReadResult r = readText(dir, text, 1);
  EXPECT_TRUE(r.ok);
  expectSameImage(r.image, expectedImage({{0, 2, 4}, {15, 9, 4}}), "outside points");
  EXPECT_NE(r.err.find("4 points of frame 1 outside the 16 x 10 image are skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir.file("tracks.dat")), std::string::npos) << r.err;
}

TEST(TrackFile, MalformedFilesAreErrorsAndDrawNothing) {
  TempDir dir;
  // An empty message marks a file that must read successfully; otherwise it is the exact text
  // expected after the file's path.
  struct Case {
    std::string text, message;
  };
  // Every file starts with a valid point of frame 4, which must not be drawn.
  const std::vector<Case> cases = {
      {"", "the file ends where the leading length is due"},
      {"0", "the file ends where the number of tracks is due"},
      {"0 2 0 1 3 3 4", "the file ends where the label of track 2 is due"},
      {"0 2 0 1 3 3 4 1 5", "the file ends where x of point 1 of track 2 is due"},
      {"0 1 0 2 3 3 4 5", "the file ends where y of point 2 of track 1 is due"},
      {"0 1 0 2 3 3 4 5 5", "the file ends where the frame of point 2 of track 1 is due"},
      {"0 1 0 1 3 abc 4", "\"abc\" is not a finite number (y of point 1 of track 1 is due)"},
      {"0 1 0 1 3 3 4.5", "\"4.5\" is not an integer (the frame of point 1 of track 1 is due)"},
      {"0 1 0 1 inf 3 4", "\"inf\" is not a finite number (x of point 1 of track 1 is due)"},
      {"0 1 0 1 0x3 3 4", "\"0x3\" is not a finite number (x of point 1 of track 1 is due)"},
      {"0 1 0 1 3e39 3 4", "\"3e39\" is not a coordinate within +-3.4e38 (x of point 1 of track 1 is due)"},
      {"0 1 0 1 1e308 3 4", "\"1e308\" is not a coordinate within +-3.4e38 (x of point 1 of track 1 is due)"},
      {"0 1 0 1 3 3 4 x", ""},  // trailing text after the last track is ignored
      {"0 99999999999 0 1 3 3 4", "\"99999999999\" is not an integer (the number of tracks is due)"},
      {"0 -1", "the number of tracks is negative (-1)"},
      {"0 2 0 1 3 3 4 1 -2", "the number of points of track 2 is negative (-2)"},
      {"0 2 0 1 3 3 4 40 1 3 3 4", "label 40 of track 2 is outside the palette (0 to 39)"},
      {"0 2 0 1 3 3 4 -1 0", "label -1 of track 2 is outside the palette (0 to 39)"},
      // Counts far beyond what the file holds: an error, not a huge allocation.
      {"0 2000000000 0 1 3 3 4", "the file ends where the label of track 2 is due"},
      {"0 1 0 2147483647 3 3 4", "the file ends where x of point 2 of track 1 is due"},
  };
  for (const Case& c : cases) {
    // The limit catches a reader that allocates or loops by the announced count, such as
    // 2000000000 tracks, instead of stopping where the text ends.
    const auto start = std::chrono::steady_clock::now();
    ReadResult r = readText(dir, c.text, 4);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << c.text;
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok) << c.text;
      expectSameImage(r.image, expectedImage({{3, 3, 0}}), c.text);
      continue;
    }
    EXPECT_TRUE(r.threw) << c.text;
    // Standard error is compared as a whole, so a warning printed before the failure would also
    // break this check.
    EXPECT_EQ(r.err, "Error: track file " + dir.file("tracks.dat") + ": " + c.message + "\n") << c.text;
    EXPECT_EQ(r.out, "") << c.text;
    expectSameImage(r.image, expectedImage({}), c.text);
  }
}

TEST(TrackFile, NumberTokens) {
  struct IntCase {
    const char* token;
    bool ok;
    int value;
  };
  // The whole token must be used up, so "1.0" and "12a" fail. The smallest int is written as
  // -2147483647 - 1 because the literal 2147483648 does not fit an int. One step past the upper
  // limit must be refused, not wrapped.
  for (const IntCase& c : std::vector<IntCase>{{"42", true, 42},
                                               {"-7", true, -7},
                                               {"+3", true, 3},
                                               {"2147483647", true, 2147483647},
                                               {"-2147483648", true, -2147483647 - 1},
                                               {"2147483648", false, 0},
                                               {"-", false, 0},
                                               {"1.0", false, 0},
                                               {"1e2", false, 0},
                                               {"12a", false, 0}}) {
    int v = -1;
    EXPECT_EQ(CTrackFileReader::parseInt(c.token, v), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.token;
    }
  }
  struct FloatCase {
    const char* token;
    bool ok;
    float value;
  };
  // Values are compared exactly, so parsing "12.9" has to reach the same float as the literal
  // 12.9f. "1e40" is a well-formed number but lies beyond the float range of about 3.4e38.
  for (const FloatCase& c : std::vector<FloatCase>{{"12.9", true, 12.9f},
                                                   {"-.5", true, -0.5f},
                                                   {"3", true, 3.0f},
                                                   {"1.5e1", true, 15.0f},
                                                   {"2E-1", true, 0.2f},
                                                   {"nan", false, 0},
                                                   {"1e", false, 0},
                                                   {".", false, 0},
                                                   {"1..2", false, 0},
                                                   {"1e40", false, 0}}) {
    float v = -1;
    EXPECT_EQ(CTrackFileReader::parseFloat(c.token, v), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.token;
    }
  }
}
