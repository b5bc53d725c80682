/*
 * Checks the track rasteriser at two levels. The TrackrasterCore tests call the NTrackraster
 * functions in this process. The Trackraster tests run the built program in a temporary folder and
 * judge its exit status, its streams and the pictures it writes, read back as lists of non-white
 * pixels. The in-process tests share the namespace's variables, so a track file has to be loaded
 * before a frame is segmented, and what one call leaves in mLabNo affects the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "EFileError.h"
#include "ETrackFileNotFound.h"
#include "Palette.h"
#include "TestFiles.h"
#include "TrackRaster.h"
#include "ThrownMessage.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

using Colour = std::tuple<int, int, int>;
// Background of a label picture; any other colour counts as a drawn label, so a white palette
// entry would go unnoticed by labelled().
const Colour kWhite(255, 255, 255);

// k counts the labels present at a frame from 0; it is not the label number in the track file.
Colour palette(int k) { return Colour(mR[k], mG[k], mB[k]); }

RunResult trackraster(const std::vector<std::string>& aArgs, const std::string& aWorkDir) {
  return testfiles::run(TRACKRASTER_BIN, aArgs, aWorkDir);
}

// A uniform grey image file of the given size (P6, or P5 for one channel).
void writeImage(const std::string& aPath, int aXSize, int aYSize, int aChannels = 3) {
  // Every sample is 90, so an input pixel copied into the output would show up as non-white. The
  // cast comes first so that the whole product is computed in size_t.
  testfiles::writeFile(aPath, testfiles::ppmBytes(aXSize, aYSize,
                                                  std::vector<unsigned char>((size_t)aXSize * aYSize * aChannels, 90),
                                                  aChannels));
}

CTensor<float> readImage(const std::string& aPath) {
  CTensor<float> img;
  img.readFromPPM(aPath.c_str());
  return img;
}

// Needs an image with three channels; fractions are cut off by the casts.
Colour pixel(const CTensor<float>& aImg, int x, int y) {
  return Colour((int)aImg(x, y, 0), (int)aImg(x, y, 1), (int)aImg(x, y, 2));
}

// Pixels of aImg that are not white, in raster order.
std::vector<std::tuple<int, int, Colour>> labelled(const CTensor<float>& aImg) {
  std::vector<std::tuple<int, int, Colour>> out;
  // Rows form the outer loop, so expected lists must be sorted by y and then x: (2, 3) comes
  // before (10, 5).
  for (int y = 0; y < aImg.ySize(); y++)
    for (int x = 0; x < aImg.xSize(); x++)
      if (pixel(aImg, x, y) != kWhite) out.emplace_back(x, y, pixel(aImg, x, y));
  return out;
}

// Loads a track file into the program's state, with the image extents set.
void load(const TempDir& aDir, const std::string& aText, int aXSize = 16, int aYSize = 10) {
  NTrackraster::mXSize = aXSize;
  NTrackraster::mYSize = aYSize;
  NTrackraster::mTrackFile = aDir.file("t.dat");
  testfiles::writeFile(NTrackraster::mTrackFile, aText);
  // A failed ASSERT returns from load() only; the calling test carries on with whatever state is
  // there.
  ASSERT_TRUE(NTrackraster::readTracks(NTrackraster::mTrackFile.c_str()));
}

// Which labels getSegmentation keeps at aFrame, and where.
CTensor<float> segmentation(int aFrame) {
  // Starts with one layer per label of the file. getSegmentation cuts both the tensor and mLabNo
  // down to the labels present at the frame, so mLabNo must be set back before another frame is
  // asked for.
  CTensor<float> labels(NTrackraster::mXSize, NTrackraster::mYSize, NTrackraster::mLabNo, 0.0f);
  NTrackraster::getSegmentation(labels, aFrame);
  return labels;
}

TEST(TrackrasterCore, LabelsRenumberedByFirstAppearance) {
  TempDir dir;
  // After the first two numbers, the second being the track count, each track gives its label, its
  // number of points and then x, y and frame per point. Labels come as 7, 3, 7, 9, 3, so 7 becomes
  // 0, 3 becomes 1 and 9 becomes 2. The first track with label 3 has no points and still claims
  // number 1.
  load(dir, "0 5  7 1 1 1 0  3 0  7 1 2 2 0  9 2 3 3 0 4 4 1  3 1 5 5 0");
  using NTrackraster::mTracks;
  ASSERT_EQ(mTracks.size(), 5);
  const int expected[5] = {0, 1, 0, 2, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(mTracks(i).mLabel, expected[i]) << i;
  EXPECT_EQ(NTrackraster::mLabNo, 3);
  // The table is indexed by file label, 0 to 99, and holds -1 for labels the file does not use.
  EXPECT_EQ(NTrackraster::mapToProperLabel.size(), 100);
  EXPECT_EQ(NTrackraster::mapToProperLabel(7), 0);
  EXPECT_EQ(NTrackraster::mapToProperLabel(3), 1);
  EXPECT_EQ(NTrackraster::mapToProperLabel(9), 2);
  EXPECT_EQ(NTrackraster::mapToProperLabel(0), -1);
  ASSERT_EQ(mTracks(3).mPoints.size(), 2);
  EXPECT_EQ(mTracks(3).mPoints(1).mx, 4.0f);
  EXPECT_EQ(mTracks(3).mPoints(1).mFrame, 1);
  EXPECT_EQ(mTracks(1).mPoints.size(), 0);

  load(dir, "0 0");
  EXPECT_EQ(mTracks.size(), 0);
  // A file without tracks leaves the label count at 1, not 0.
  EXPECT_EQ(NTrackraster::mLabNo, 1);
}

TEST(TrackrasterCore, BadFileChangesNothing) {
  TempDir dir;
  // The state that has to survive every failed read below: two tracks, with label 4 numbered 0 and
  // label 8 numbered 1.
  load(dir, "0 2  4 1 1 1 0  8 1 2 2 0");
  struct Case {
    std::string text, message;
  };
  // Messages count tracks and points from 1. In the third text the first track is complete and the
  // second promises 3 points but stops after one x, so this case also shows that tracks parsed
  // before the error are not kept.
  for (const Case& c : std::vector<Case>{
           {"0 1 100 1 1 1 0", "label 100 of track 1 is outside 0 to 99"},
           {"0 1 -1 1 1 1 0", "label -1 of track 1 is outside 0 to 99"},
           {"0 2 5 1 1 1 0 6 3 1", "the file ends where y of point 1 of track 2 is due"},
           {"0 1 5 1 1 x 0", "\"x\" is not a finite number (y of point 1 of track 1 is due)"},
       }) {
    testfiles::writeFile(dir.file("bad.dat"), c.text);
    EXPECT_EQ(thrownMessage<EFileError>([&] { NTrackraster::readTracks(dir.file("bad.dat").c_str()); }),
              "track file " + dir.file("bad.dat") + ": " + c.message)
        << c.text;
    EXPECT_EQ(NTrackraster::mTracks.size(), 2);
    EXPECT_EQ(NTrackraster::mLabNo, 2);
    EXPECT_EQ(NTrackraster::mapToProperLabel(8), 1);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(thrownMessage<ETrackFileNotFound>([&] { NTrackraster::readTracks(dir.file("absent.dat").c_str()); }),
            "cannot open track file " + dir.file("absent.dat"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the program prints "File not found.", not the reader
  EXPECT_EQ(NTrackraster::mTracks.size(), 2);
}

// Point i of a track belongs to the frame of its first point plus i. Label 5 therefore covers
// frames 10 to 14, and at frame 12 its point of index 2 is drawn, in column 3.
TEST(TrackrasterCore, TrackPointsFollowTheFirstFrame) {
  TempDir dir;
  // Label 5 starts at frame 10 with 5 points whose own frame numbers are
  // ignored; label 6 has no points; label 2 has one point at frame 12.
  load(dir, "0 3  5 5  1 1 10  2 1 99  3 1 -4  4 1 0  5 1 7   6 0   2 1  8 8 12");
  struct Case {
    int frame;
    int x;       // column of the label-5 point, -1: not drawn
    bool other;  // label 2 drawn
  };
  for (const Case& c : std::vector<Case>{
           {9, -1, false}, {10, 1, false}, {12, 3, true}, {14, 5, false}, {15, -1, false}}) {
    // The previous pass reduced mLabNo to the labels of its frame; without the reset the next
    // tensor would have too few layers.
    NTrackraster::mLabNo = 3;
    const CTensor<float> labels = segmentation(c.frame);
    // Absent labels leave no empty layer. At frame 12 label 5 is layer 0 and label 2 moves down
    // from number 2 to layer 1, giving 2 layers; at frame 9 there are none.
    const int expectedLayers = (c.x >= 0) + c.other;
    ASSERT_EQ(NTrackraster::mLabNo, expectedLayers) << "frame " << c.frame;
    ASSERT_EQ(labels.zSize(), expectedLayers) << "frame " << c.frame;
    if (c.x >= 0) {
      EXPECT_EQ(labels(c.x, 1, 0), 1.0f) << "frame " << c.frame;
    }
    if (c.other) {
      EXPECT_EQ(labels(8, 8, expectedLayers - 1), 1.0f) << "frame " << c.frame;
    }
    // One marked pixel per layer is expected, so an additional mark anywhere would raise the sum
    // above the layer count.
    float sum = 0.0f;
    for (long long i = 0; i < labels.size(); i++) sum += labels.data()[i];
    EXPECT_EQ(sum, (float)expectedLayers) << "frame " << c.frame;
  }
}

TEST(TrackrasterCore, ConfidenceMarksLabelledPixels) {
  CTensor<float> labels(3, 1, 2, 0.0f);
  labels(0, 0, 0) = 0.6f;
  labels(1, 0, 1) = 0.5f;
  labels(2, 0, 1) = 1.0f;
  // The fill value 9 tells a pixel that was written as 0 from one that was not written at all.
  CMatrix<float> conf(3, 1, 9.0f);
  NTrackraster::mLabNo = 2;
  NTrackraster::labelsToConf(labels, conf);
  EXPECT_EQ(conf(0, 0), 1.0f);
  // A value of exactly 0.5 does not count as labelled; 0.6 does.
  EXPECT_EQ(conf(1, 0), 0.0f);
  EXPECT_EQ(conf(2, 0), 1.0f);
  // With no labels the confidences are left as they were, hence the 9 below.
  NTrackraster::mLabNo = 0;
  CMatrix<float> untouched(3, 1, 9.0f);
  NTrackraster::labelsToConf(labels, untouched);
  EXPECT_EQ(untouched(1, 0), 9.0f);
}

TEST(Trackraster, UsageWithTooFewArguments) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"pic.ppm", "t.dat"}}) {
    const RunResult r = trackraster(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "- argument 1 : input image (ppm)\n- argument 2 : track file (dat)\n"
              "- argument 3 : frame number (0, 1, 2, ...)\n");
    EXPECT_TRUE(testfiles::listDir(dir.path()).empty());
  }
}

TEST(Trackraster, ColoursFollowTheLabelsPresentAtTheFrame) {
  TempDir dir;
  // The image lies in a subfolder to show that the output goes next to the image, not into the
  // working folder.
  mkdir(dir.file("data").c_str(), 0777);
  writeImage(dir.file("data/pic.ppm"), 16, 10);
  // File label 7 first, then 3; at frame 7 both have a point, at frame 8 only
  // label 3. A third track (label 3) shares a pixel with the first at frame 7.
  testfiles::writeFile(dir.file("t.dat"), "0 3\n7 1 2.5 3.9 7\n3 2 10 5 7 11 6 8\n3 1 2 3 7\n");
  // Coordinates are cut to whole pixels, so 2.5 and 3.9 land on (2, 3).
  RunResult r = trackraster({"data/pic.ppm", "t.dat", "7"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "load input file:        data/pic.ppm\n"
            "read Track file:        t.dat\n"
            "write label image:      data/pic_labels0007.ppm\n");
  EXPECT_EQ(r.err, "");
  CTensor<float> img = readImage(dir.file("data/pic_labels0007.ppm"));
  ASSERT_EQ(img.xSize(), 16);
  ASSERT_EQ(img.ySize(), 10);
  // (2, 3): labels 7 and 3 both; the later layer (label 3) wins.
  EXPECT_EQ(labelled(img), (std::vector<std::tuple<int, int, Colour>>{{2, 3, palette(1)}, {10, 5, palette(1)}}));

  r = trackraster({"data/pic.ppm", "t.dat", "8"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  img = readImage(dir.file("data/pic_labels0008.ppm"));
  // Label 3 is alone at frame 8 and takes entry 0, although it had entry 1 at frame 7: a label's
  // colour can differ between frames.
  EXPECT_EQ(labelled(img), (std::vector<std::tuple<int, int, Colour>>{{11, 6, palette(0)}}));

  // Without the shared pixel, label 7 takes palette entry 0.
  testfiles::writeFile(dir.file("t.dat"), "0 2\n7 1 2.5 3.9 7\n3 2 10 5 7 11 6 8\n");
  r = trackraster({"data/pic.ppm", "t.dat", "7"}, dir.path());
  img = readImage(dir.file("data/pic_labels0007.ppm"));
  EXPECT_EQ(labelled(img), (std::vector<std::tuple<int, int, Colour>>{{2, 3, palette(0)}, {10, 5, palette(1)}}));
}

TEST(Trackraster, OutputNamesFromTheFrameArgument) {
  TempDir dir;
  writeImage(dir.file("pic.ppm"), 8, 8);
  testfiles::writeFile(dir.file("t.dat"), "0 1 0 1 1 1 3");
  struct Case {
    std::string frame, file;
    bool drawn;
  };
  // A fractional frame is cut, so 3.9 draws the point of frame 3. Numbers are padded to four
  // digits, and longer ones are written in full.
  for (const Case& c : std::vector<Case>{{"3.9", "pic_labels0003.ppm", true},
                                          {"0", "pic_labels0000.ppm", false},
                                          {"12345", "pic_labels12345.ppm", false}}) {
    const RunResult r = trackraster({"pic.ppm", "t.dat", c.frame}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("write label image:      ./" + c.file + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("load input file:        ./pic.ppm\n"), std::string::npos) << r.out;
    ASSERT_TRUE(testfiles::exists(dir.file(c.file))) << c.frame;
    EXPECT_EQ(labelled(readImage(dir.file(c.file))).size(), c.drawn ? 1u : 0u) << c.frame;
  }
}

TEST(Trackraster, AllFortyPaletteColoursInOrder) {
  TempDir dir;
  // Column 40 is reserved for the additional track, which would show there if it were drawn at the
  // wrong frame.
  writeImage(dir.file("pic.ppm"), 41, 2);
  // Labels 59, 58, ... 20 (file order gives entries 0 to 39), one point each
  // at frame 1 in column k; one more track at frame 2.
  std::string text = "0 41\n";
  for (int k = 0; k < 40; k++) text += std::to_string(59 - k) + " 1 " + std::to_string(k) + " 0 1\n";
  // The file has 41 different labels, but only 40 are present at frame 1, one for each palette
  // entry checked.
  text += "99 1 40 1 2\n";
  testfiles::writeFile(dir.file("t.dat"), text);
  const RunResult r = trackraster({"pic.ppm", "t.dat", "1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const CTensor<float> img = readImage(dir.file("pic_labels0001.ppm"));
  std::vector<std::tuple<int, int, Colour>> expected;
  for (int k = 0; k < 40; k++) expected.emplace_back(k, 0, palette(k));
  EXPECT_EQ(labelled(img), expected);
}

TEST(Trackraster, EmptyFramesAndOddInputs) {
  TempDir dir;
  writeImage(dir.file("grey.ppm"), 6, 4, 1);
  // No tracks: an all-white picture. Points off the image are skipped.
  testfiles::writeFile(dir.file("none.dat"), "0 0");
  RunResult r = trackraster({"grey.ppm", "none.dat", "0"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  CTensor<float> img = readImage(dir.file("grey_labels0000.ppm"));
  EXPECT_EQ(img.zSize(), 3);  // three channels, also for a grey input image
  EXPECT_TRUE(labelled(img).empty());
  // The file holds P6 data.
  EXPECT_EQ(testfiles::readFile(dir.file("grey_labels0000.ppm")).substr(0, 2), "P6");

  // Valid columns are 0 to 5, so x = 6 and x = -1.5 are skipped, while (5.5, 3.5) is cut to the
  // last pixel, (5, 3). The skipped labels use up no colour, so label 3 gets entry 0.
  testfiles::writeFile(dir.file("off.dat"), "0 3  1 1 6 0 0  2 1 -1.5 2 0  3 1 5.5 3.5 0");
  r = trackraster({"grey.ppm", "off.dat", "0"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Warning: track file off.dat: 2 points of frame 0 outside the 6 x 4 image are skipped\n");
  img = readImage(dir.file("grey_labels0000.ppm"));
  EXPECT_EQ(labelled(img), (std::vector<std::tuple<int, int, Colour>>{{5, 3, palette(0)}}));
}

TEST(Trackraster, LabelspreadReadsTheLabelImage) {
  TempDir dir;
  writeImage(dir.file("img.ppm"), 16, 16);
  // The second point of label 9 belongs to frame 8, so frame 7 shows one pixel per label.
  testfiles::writeFile(dir.file("tracks.dat"), "0 2  4 1 3 3 7  9 2 12 12 7 1 1 8");
  RunResult r = trackraster({"img.ppm", "tracks.dat", "7"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(testfiles::exists(dir.file("img_labels0007.ppm")));
  r = testfiles::run(LABELSPREAD_BIN, {"img.ppm", "0", "img_labels0007.ppm"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The white background is not counted as a label.
  EXPECT_NE(r.out.find("number of labels:  2\n"), std::string::npos) << r.out;
  const CTensor<float> init = readImage(dir.file("KestrumResults/img_initialLabels.ppm"));
  EXPECT_EQ(labelled(init), (std::vector<std::tuple<int, int, Colour>>{{3, 3, palette(0)}, {12, 12, palette(1)}}));
}

TEST(Trackraster, FrameRangeWritesWhatTheSingleRunsWrite) {
  TempDir dir;
  mkdir(dir.file("single").c_str(), 0777);
  mkdir(dir.file("range").c_str(), 0777);
  writeImage(dir.file("single/pic.ppm"), 16, 10);
  writeImage(dir.file("range/pic.ppm"), 16, 10);
  // The labels present (and so their colours) change from frame to frame.
  testfiles::writeFile(dir.file("t.dat"), "0 3\n7 1 2.5 3.9 7\n3 2 10 5 7 11 6 8\n5 3 1 1 6 2 2 7 3 3 8\n");
  // Frames 5 and 9 are empty. Label 5 takes entry 0 at frame 6, entry 2 at frame 7 and entry 1 at
  // frame 8, so label state carried over from one frame of a range to the next would change the
  // files.
  for (int f = 5; f <= 9; f++) {
    const RunResult r = trackraster({"single/pic.ppm", "t.dat", std::to_string(f)}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunResult r = trackraster({"--frames", "5:9", "range/pic.ppm", "t.dat"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // First and last occurrence coincide when the line is printed once: the range run reads the
  // track file a single time.
  EXPECT_EQ(r.out.find("read Track file:"), r.out.rfind("read Track file:")) << r.out;
  for (int f = 5; f <= 9; f++) {
    // The fixed zeros fit one-digit frames only.
    const std::string name = "/pic_labels000" + std::to_string(f) + ".ppm";
    EXPECT_NE(r.out.find("write label image:      range" + name + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(testfiles::readFile(dir.file("range" + name)), testfiles::readFile(dir.file("single" + name))) << name;
  }
  // The input image and five label images.
  EXPECT_EQ(testfiles::listDir(dir.file("range")).size(), 6u);

  // Refused are a frame argument besides the range, a range that runs backwards, one without a
  // colon and one ending at the largest 32-bit int.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--frames", "5:9", "range/pic.ppm", "t.dat", "7"},
           {"--frames", "9:5", "range/pic.ppm", "t.dat"},
           {"--frames", "5", "range/pic.ppm", "t.dat"},
           {"--frames", "0:2147483647", "range/pic.ppm", "t.dat"}}) {
    r = trackraster(args, dir.path());
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_NE(r.err.find("--frames"), std::string::npos) << r.err;
  }
  // The count is unchanged, so the refused runs added no files here.
  EXPECT_EQ(testfiles::listDir(dir.file("range")).size(), 6u);
}

}  // namespace
