/*
 * Checks how sparse labels reach the program, from a picture of coloured marks or from a track
 * file, and how they become numbered labels. Most tests run the whole labelspread program on a
 * small two-tone picture and read the marks back from the initial-label picture it writes, where
 * white means no label. The last two call the reading functions directly, to see the label arrays
 * and the limit on the number of labels. Marks are compared as lists in row order, so expected
 * lists must be sorted by y and then by x.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "EFileError.h"
#include "InputRules.h"
#include "Palette.h"
#include "run/SparseLabels.h"
#include "TestFiles.h"
#include "ThrownMessage.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

using Colour = std::tuple<int, int, int>;
using Pixel = std::tuple<int, int, Colour>;
const int kN = 16;

Colour palette(int k) { return Colour(mR[k], mG[k], mB[k]); }

RunResult labelspread(const std::vector<std::string>& aArgs, const std::string& aWorkDir) {
  return testfiles::run(LABELSPREAD_BIN, aArgs, aWorkDir);
}

// A file of the given size, white (or grey 255) except the listed pixels.
void writeMarks(const std::string& aPath, const std::vector<Pixel>& aPixels, int aXSize = kN, int aYSize = kN,
                int aChannels = 3) {
  // Starting from 255 everywhere leaves unlisted pixels white, which is read as no label.
  std::vector<unsigned char> s((size_t)aXSize * aYSize * aChannels, 255);
  for (const Pixel& p : aPixels) {
    // The index counts samples, not pixels: (5, 2) in a 16 pixel wide colour picture is (2 * 16 +
    // 5) * 3 = 111.
    const size_t i = ((size_t)std::get<1>(p) * aXSize + std::get<0>(p)) * aChannels;
    const Colour& c = std::get<2>(p);
    // With one channel only the first part of the colour is written, so grey 128 is given as
    // Colour(128, 0, 0).
    s[i] = (unsigned char)std::get<0>(c);
    if (aChannels == 3) {
      s[i + 1] = (unsigned char)std::get<1>(c);
      s[i + 2] = (unsigned char)std::get<2>(c);
    }
  }
  testfiles::writeFile(aPath, testfiles::ppmBytes(aXSize, aYSize, s, aChannels));
}

// data/pic.ppm: a kN x kN image with a dark left and a bright right half.
void writePicture(const TempDir& aDir, int aChannels = 3) {
  mkdir(aDir.file("data").c_str(), 0777);
  std::vector<unsigned char> s;
  for (int y = 0; y < kN; y++)
    for (int x = 0; x < kN; x++)
      for (int c = 0; c < aChannels; c++) s.push_back(x < kN / 2 ? 40 : 200);
  testfiles::writeFile(aDir.file("data/pic.ppm"), testfiles::ppmBytes(kN, kN, s, aChannels));
}

std::vector<Pixel> labelled(const std::string& aPath) {
  CTensor<float> img;
  img.readFromPPM(aPath.c_str());
  EXPECT_EQ(img.zSize(), 3) << aPath;
  std::vector<Pixel> out;
  for (int y = 0; y < img.ySize(); y++)
    for (int x = 0; x < img.xSize(); x++) {
      const Colour c((int)img(x, y, 0), (int)img(x, y, 1), (int)img(x, y, 2));
      // Only exact white is left out; (255, 255, 254) still counts as a mark.
      if (c != Colour(255, 255, 255)) out.emplace_back(x, y, c);
    }
  return out;
}

const char* kInitial = "data/KestrumResults/pic_initialLabels.ppm";

}  // namespace

TEST(SparseLabels, ImageIsReadFromTheInputImageDirectory) {
  TempDir dir;
  writePicture(dir);
  const Colour blue(0, 0, 255), black(0, 0, 0), nearWhite(255, 255, 254);
  // Four marks in three colours give three labels, as blue occurs twice. Black and a colour one
  // step from white are included because both must count as labels.
  const std::vector<Pixel> marks = {{5, 2, blue}, {1, 4, black}, {10, 4, nearWhite}, {3, 9, blue}};
  writeMarks(dir.file("data/marks.ppm"), marks);
  // A different file of the same name in the working directory is not used.
  writeMarks(dir.file("marks.ppm"), {{0, 0, Colour(255, 0, 0)}});
  const RunResult r = labelspread({"data/pic.ppm", "0", "marks.ppm"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("read sparse label file:     marks.ppm\n"
                       "number of labels:  3\n"
                       "alpha:             0.3\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(labelled(dir.file(kInitial)), marks);
}

TEST(SparseLabels, TrackFileIsReadWhereTheArgumentPoints) {
  TempDir dir;
  writePicture(dir);
  mkdir(dir.file("runs").c_str(), 0777);
  // After the first two numbers, the second being the count of tracks, a track is its label, its
  // number of points, and x, y and frame for each point. For frame 4 this gives (2, 3) and (3, 3)
  // with label 5 and (9.5, 11.5), drawn at (9, 11), with label 2. The point (1, 1) belongs to
  // frame 5 and is not drawn. Two tracks share label 5, so there are two labels, not three.
  testfiles::writeFile(dir.file("runs/tracks.dat"), "0 3  5 1 2 3 4  2 2 9.5 11.5 4 1 1 5  5 1 3 3 4");
  const RunResult r = labelspread({"data/pic.ppm", "0", "runs/tracks.dat", "4", "0.5"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("read sparse label file:     runs/tracks.dat\n"
                       "number of labels:  2\n"
                       "alpha:             0.5\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(labelled(dir.file(kInitial)),
            (std::vector<Pixel>{{2, 3, palette(5)}, {3, 3, palette(5)}, {9, 11, palette(2)}}));
}

TEST(SparseLabels, GreyInputsGiveColourLabels) {
  TempDir dir;
  writePicture(dir, 1);
  // Grey sparse-label image: 0 and 128 are labels, 255 is no label.
  writeMarks(dir.file("data/marks.ppm"), {{4, 4, Colour(128, 0, 0)}, {12, 4, Colour(0, 0, 0)}}, kN, kN, 1);
  RunResult r = labelspread({"data/pic.ppm", "0", "marks.ppm"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("number of labels:  2\n"), std::string::npos) << r.out;
  // Grey 128 comes back as three equal channels, since the label picture has colour even for grey
  // input.
  EXPECT_EQ(labelled(dir.file(kInitial)),
            (std::vector<Pixel>{{4, 4, Colour(128, 128, 128)}, {12, 4, Colour(0, 0, 0)}}));

  // A track file on a grey image draws palette colours.
  testfiles::writeFile(dir.file("t.dat"), "0 1 1 1 7 7 0");
  r = labelspread({"data/pic.ppm", "0", "t.dat", "0"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(labelled(dir.file(kInitial)), (std::vector<Pixel>{{7, 7, palette(1)}}));
}

TEST(SparseLabels, TrackPointsOffTheImageAreSkipped) {
  TempDir dir;
  writePicture(dir);
  // Columns and rows run from 0 to 15, so (16, 1) and (1, 16) lie just outside. Their track keeps
  // its third point, (5, 5), so a bad point does not discard the rest.
  testfiles::writeFile(dir.file("t.dat"), "0 2 0 1 2 2 3  1 3 16 1 3 1 16 3 5 5 3");
  const RunResult r = labelspread({"data/pic.ppm", "0", "t.dat", "3"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: track file t.dat: 2 points of frame 3 outside the 16 x 16 image are skipped\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(labelled(dir.file(kInitial)), (std::vector<Pixel>{{2, 2, palette(0)}, {5, 5, palette(1)}}));
}

TEST(SparseLabels, ResultsForTheLevelLoop) {
  TempDir dir;
  // Labels are numbered as their colours first appear in row order: blue at (3, 1) becomes 0, (9,
  // 9, 9) at (0, 2) becomes 1, and blue at (2, 3) takes 0 again.
  writeMarks(dir.file("marks.ppm"), {{3, 1, Colour(0, 0, 255)}, {0, 2, Colour(9, 9, 9)}, {2, 3, Colour(0, 0, 255)}},
             4, 4);
  RunArguments arguments;
  // No such picture is written. The path only tells in which folder the marks lie, and the size is
  // passed to readSparseLabels as 4 x 4.
  arguments.imageArg = dir.file("pic.ppm");
  arguments.labelsArg = "marks.ppm";
  arguments.frameNo = -1;
  const RunRecord record = describeRun(arguments);
  EXPECT_EQ(record.labelsPath, dir.file("marks.ppm"));
  SparseLabels sparse;
  CConsoleReporter reporter;
  // Standard output stays redirected until GetCapturedStdout is called, so the two calls must come
  // in a pair.
  testing::internal::CaptureStdout();
  const int labels = readSparseLabels(arguments, record, 4, 4, sparse, reporter);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "read sparse label file:     marks.ppm\nnumber of labels:  2\n");
  EXPECT_EQ(labels, 2);
  ASSERT_EQ(sparse.mapLabelToColor.size(), 2u);
  EXPECT_EQ(sparse.mapLabelToColor[0](2), 255);
  EXPECT_EQ(sparse.mapLabelToColor[1](0), 9);
  ASSERT_EQ(sparse.aLabels.zSize(), 2);
  ASSERT_EQ(sparse.aConf.xSize(), 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const int label = (x == 3 && y == 1) || (x == 2 && y == 3) ? 0 : (x == 0 && y == 2) ? 1 : -1;
      // A marked pixel has confidence 1 and a 1 in the layer of its own label only; an unmarked
      // one is 0 in aConf and in both layers.
      EXPECT_EQ(sparse.aConf(x, y), label >= 0 ? 1.0f : 0.0f) << x << "," << y;
      for (int k = 0; k < 2; k++) EXPECT_EQ(sparse.aLabels(x, y, k), label == k ? 1.0f : 0.0f) << x << "," << y;
    }
  // Reading makes no folder and writes no picture: that is the outputs' step.
  EXPECT_EQ(testfiles::listDir(dir.path()), std::vector<std::string>{"marks.ppm"});
}

// kMaxLabels distinct colours are taken; one more is refused with the count
// and the limit, before any label function is made.
TEST(SparseLabels, LabelCountLimit) {
  for (const int count : {NInputRules::kMaxLabels, NInputRules::kMaxLabels + 1}) {
    // 17 x 16 gives 272 pixels, enough for one colour each up to 257. Pixels left over stay white
    // and add no label.
    CTensor<float> colours(17, 16, 3, 255.0f);
    // Red alone has 256 values, so green takes over from there: i = 255 gives (255, 0, 255) and i
    // = 256 gives (0, 1, 255), which differs from (0, 0, 255) at i = 0. None of them is white, as
    // green stays at 0 or 1.
    for (int i = 0; i < count; i++) colours(i % 17, i / 17, 0) = (float)(i % 256), colours(i % 17, i / 17, 1) = (float)(i / 256);
    Strokes strokes;
    strokesFromPicture(colours, strokes);
    SparseLabels sparse;
    CConsoleReporter reporter;
    if (count <= NInputRules::kMaxLabels) {
      EXPECT_EQ(labelsFromStrokes(strokes, nullptr, "sparse labels m.ppm", sparse, reporter), count);
      EXPECT_EQ(sparse.aLabels.zSize(), count);
    } else {
      // The message names the option that reads such strokes by their colours.
      const std::string message =
          thrownMessage<EFileError>([&] { labelsFromStrokes(strokes, nullptr, "sparse labels m.ppm", sparse, reporter); });
      // rfind from position 0 can match only at the start, so this tests that the message begins
      // with the text.
      EXPECT_EQ(message.rfind("sparse labels m.ppm hold 257 distinct colours, each one a label: at most 256 labels "
                              "are supported; ", 0), 0u) << message;
      EXPECT_NE(message.find("--antialiased"), std::string::npos) << message;
      EXPECT_EQ(sparse.aLabels.size(), 0);
    }
  }
}
