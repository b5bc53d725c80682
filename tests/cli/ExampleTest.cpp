// The example tools: labelscore's counts and errors, makeexample's true
// labelling, and the committed example files being exactly what the
// generator and segpyramid write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CTensor.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const std::string kScore = LABELSCORE_BIN;
const std::string kMake = MAKEEXAMPLE_BIN;
const std::string kSeg = SEGPYRAMID_BIN;

using Rgb = std::vector<unsigned char>;

// A w x h picture of the colours aPixels (one index per pixel into aColours).
std::string picture(int w, int h, const std::vector<int>& aPixels, const std::vector<Rgb>& aColours) {
  std::vector<unsigned char> s;
  for (int i = 0; i < w * h; i++) s.insert(s.end(), aColours[aPixels[i]].begin(), aColours[aPixels[i]].end());
  return testfiles::ppmBytes(w, h, s);
}

int packed(const CTensor<float>& aPic, int x, int y) {
  return ((int)aPic(x, y, 0) << 16) | ((int)aPic(x, y, 1) << 8) | (int)aPic(x, y, 2);
}

// Scores of 4 x 2 truth and result pictures (and of a 2 x 1 all-void
// truth): equal colours counted overall and per truth colour; pure white
// truth pixels are void, counted apart and never scored whatever the result
// holds there (white included); a truth that is all void scores 0.
TEST(Labelscore, CountsEqualColoursPerTruthColourLeavingWhiteOut) {
  const Rgb red = {255, 10, 10}, blue = {10, 10, 255}, green = {0, 180, 0}, black = {0, 0, 0},
            white = {255, 255, 255}, offWhite = {255, 255, 254};
  struct Case {
    const char* what;
    int w;
    std::vector<Rgb> colours;
    std::vector<int> truth, dense;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"wrong on one red (black), one blue (red) and two greens", 4, {red, blue, green, black},
       {0, 0, 1, 1, 2, 2, 2, 0}, {3, 0, 1, 0, 2, 1, 3, 0},
       "pixels:    8\nvoid:      0\ncorrect:   4\naccuracy:  0.5000\n"
       "colour 255  10  10:  3 pixels, 0.6667 correct\n"
       "colour  10  10 255:  2 pixels, 0.5000 correct\n"
       "colour   0 180   0:  3 pixels, 0.3333 correct\n"},
      {"all right", 4, {red, blue, green}, {0, 0, 1, 1, 2, 2, 2, 0}, {0, 0, 1, 1, 2, 2, 2, 0},
       "pixels:    8\nvoid:      0\ncorrect:   8\naccuracy:  1.0000\n"
       "colour 255  10  10:  3 pixels, 1.0000 correct\n"
       "colour  10  10 255:  2 pixels, 1.0000 correct\n"
       "colour   0 180   0:  3 pixels, 1.0000 correct\n"},
      // Right on the first red and the off-white (a label, not void), wrong
      // on the second red and both blues; the void pixels hold white, red
      // and blue.
      {"white truth is void", 4, {red, white, blue, offWhite}, {0, 1, 1, 2, 1, 0, 2, 3}, {0, 1, 0, 0, 2, 2, 0, 3},
       "pixels:    5\nvoid:      3\ncorrect:   2\naccuracy:  0.4000\n"
       "colour 255  10  10:  2 pixels, 0.5000 correct\n"
       "colour  10  10 255:  2 pixels, 0.0000 correct\n"
       "colour 255 255 254:  1 pixels, 1.0000 correct\n"},
      {"all void", 2, {white}, {0, 0}, {0, 0}, "pixels:    0\nvoid:      2\ncorrect:   0\naccuracy:  0.0000\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const int h = (int)c.truth.size() / c.w;
    testfiles::writeFile(dir.file("truth.ppm"), picture(c.w, h, c.truth, c.colours));
    testfiles::writeFile(dir.file("dense.ppm"), picture(c.w, h, c.dense, c.colours));
    const RunResult r = testfiles::run(kScore, {dir.file("truth.ppm"), dir.file("dense.ppm")});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

TEST(Labelscore, GreyPicturesCompareAsEqualChannels) {
  TempDir dir;
  testfiles::writeFile(dir.file("grey.pgm"), testfiles::ppmBytes(2, 1, {7, 200}, 1));
  testfiles::writeFile(dir.file("rgb.ppm"), testfiles::ppmBytes(2, 1, {7, 7, 7, 200, 200, 201}));
  const RunResult r = testfiles::run(kScore, {dir.file("grey.pgm"), dir.file("rgb.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("correct:   1\naccuracy:  0.5000\n"), std::string::npos) << r.out;
}

TEST(Labelscore, BadArgumentsAndFilesEndWithAMessageAndAStatus) {
  TempDir dir;
  const std::vector<Rgb> colours = {{1, 2, 3}};
  testfiles::writeFile(dir.file("a.ppm"), picture(3, 2, std::vector<int>(6, 0), colours));
  testfiles::writeFile(dir.file("b.ppm"), picture(2, 3, std::vector<int>(6, 0), colours));
  testfiles::writeFile(dir.file("cut.ppm"), picture(3, 2, std::vector<int>(6, 0), colours).substr(0, 20));
  // A JPEG start marker: refused before decoding, colours identify labels.
  testfiles::writeFile(dir.file("c.jpg"), std::string("\xff\xd8\xff\xe0", 4));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> inMessage;
  };
  const std::vector<Case> cases = {
      {{}, 1, {"usage: labelscore TRUTH RESULT"}},
      {{dir.file("a.ppm")}, 1, {"usage"}},
      {{dir.file("a.ppm"), dir.file("a.ppm"), dir.file("a.ppm")}, 1, {"usage"}},
      {{dir.file("a.ppm"), dir.file("none.ppm")}, 2, {"none.ppm"}},
      {{dir.file("none.ppm"), dir.file("a.ppm")}, 2, {"none.ppm"}},
      {{dir.file("a.ppm"), dir.file("cut.ppm")}, 2, {"cut.ppm"}},
      {{dir.file("a.ppm"), dir.file("b.ppm")}, 2, {"b.ppm is 2 x 3", "a.ppm is 3 x 2"}},
      {{dir.file("a.ppm"), dir.file("c.jpg")}, 2, {"c.jpg is a JPEG file"}},
  };
  for (const Case& c : cases) {
    const RunResult r = testfiles::run(kScore, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    for (const std::string& m : c.inMessage) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
  }
}

TEST(Example, ToolsTakeHelpAndVersion) {
  for (const std::string& bin : {kScore, kMake}) {
    const RunResult help = testfiles::run(bin, {"--help"});
    EXPECT_EQ(help.status, 0) << bin;
    EXPECT_NE(help.out.find("usage:"), std::string::npos) << bin;
    EXPECT_NE(help.out.find("Example"), std::string::npos) << bin;
    const RunResult version = testfiles::run(bin, {"--version"});
    EXPECT_EQ(version.status, 0) << bin;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << bin;
    EXPECT_EQ(testfiles::run(bin, {"--no-such-option", "a", "b"}).status, 1) << bin;
  }
}

// Every stroke pixel has its own colour in the true labelling, every object
// is covered by strokes of its colour, and the true labelling uses no other
// colours: so labelspread's _dense picture and the truth speak the same
// colours.
TEST(Makeexample, TrueLabellingAgreesWithTheStrokes) {
  for (int labels : {2, 3, 4}) {
    SCOPED_TRACE(labels);
    TempDir dir;
    RunResult r = testfiles::run(kMake, {dir.path(), "96", "72", std::to_string(labels), "pic"});
    ASSERT_EQ(r.status, 0) << r.err;
    CTensor<float> truth, strokes;
    truth.readFromPPM(dir.file("pic_truth.ppm").c_str());
    strokes.readFromPPM(dir.file("pic_labels.ppm").c_str());
    ASSERT_EQ(truth.xSize(), 96);
    ASSERT_EQ(truth.ySize(), 72);
    std::map<int, long long> truthArea, strokeArea;
    for (int y = 0; y < 72; y++)
      for (int x = 0; x < 96; x++) {
        truthArea[packed(truth, x, y)]++;
        const int s = packed(strokes, x, y);
        if (s == 0xffffff) continue;
        EXPECT_EQ(s, packed(truth, x, y)) << x << "," << y;
        strokeArea[s]++;
      }
    EXPECT_EQ(truthArea.size(), (size_t)labels);
    for (const auto& [colour, area] : truthArea) EXPECT_GT(strokeArea[colour], 0) << std::hex << colour;

    // The generator's own segmentation files are nested, and no segment
    // crosses an object edge (each lies in one truth colour): the accuracy
    // table's column for them rests on this.
    std::vector<CTensor<float>> segs(3);
    for (int i = 0; i < 3; i++) {
      segs[i].readFromPPM(dir.file("pic_seg" + std::to_string(i) + ".ppm").c_str());
      ASSERT_EQ(segs[i].xSize(), 96);
      ASSERT_EQ(segs[i].ySize(), 72);
      std::map<int, int> object, parent;
      for (int y = 0; y < 72; y++)
        for (int x = 0; x < 96; x++) {
          const int segment = packed(segs[i], x, y);
          ASSERT_EQ(object.emplace(segment, packed(truth, x, y)).first->second, packed(truth, x, y))
              << "segment " << std::hex << segment << " of file " << i << " crosses an object edge at " << std::dec
              << x << "," << y;
          if (i == 0) continue;
          const int child = packed(segs[i - 1], x, y);
          ASSERT_EQ(parent.emplace(child, segment).first->second, segment)
              << "file " << i - 1 << " not nested in file " << i << " at " << x << "," << y;
        }
      EXPECT_GT(object.size(), truthArea.size()) << "file " << i << " has more segments than objects";
    }

    // On these segmentations labelspread gets all but a few edge pixels of
    // this small scene right (fewer than 1 in 100).
    r = testfiles::run(LABELSPREAD_BIN, {dir.file("pic.ppm"), "3", "pic_labels.ppm", "0", "0.3", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = testfiles::run(kScore, {dir.file("pic_truth.ppm"), dir.file("KestrumResults/pic_dense.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "pixels:    6912\nvoid:      0\ncorrect:   ";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(atoi(r.out.c_str() + at + head.size()), 6912 - 69) << r.out;
  }
}

// Sizes and label counts that are no whole number in range are refused,
// including numbers too large for an int and trailing text.
TEST(Makeexample, ArgumentsThatAreNoNumberInRangeAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"4294967312", "16"}, {"16", "16abc"}, {"-16", "16"}, {"", "16"}, {"16", "16", "4x"}, {"16", "16", "1"},
      {"15", "16"},         {"16", "15"},    {"16", "16", "5"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {dir.path()};
    args.insert(args.end(), c.begin(), c.end());
    const RunResult r = testfiles::run(kMake, args);
    EXPECT_EQ(r.status, 1) << c[0] << " " << c[1];
    EXPECT_NE(r.err.find("usage: makeexample"), std::string::npos) << r.err;
    EXPECT_FALSE(testfiles::exists(dir.file("scene.ppm"))) << c[0] << " " << c[1];
  }
  // The smallest size and the most labels are accepted.
  TempDir dir;
  const RunResult r = testfiles::run(kMake, {dir.path(), "16", "16", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  CTensor<float> truth;
  truth.readFromPPM(dir.file("scene_truth.ppm").c_str());
  EXPECT_EQ(truth.xSize(), 16);
  EXPECT_EQ(truth.ySize(), 16);
}

// makeexample makes its folder and the folders above it; a file in the
// folder's place is an error.
TEST(Makeexample, MakesItsFolder) {
  TempDir dir;
  RunResult r = testfiles::run(kMake, {"--frames", "1", dir.file("a/b"), "16", "16", "2", "v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testfiles::exists(dir.file("a/b/v_0000.ppm")));
  testfiles::writeFile(dir.file("file"), "x");
  r = testfiles::run(kMake, {dir.file("file"), "16", "16", "2", "v"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: " + dir.file("file") + " is not a folder\n");
}

// The only end-to-end run with four labels on a picture of real size: the
// committed example with segpyramid's files finds every object exactly.
TEST(Example, LabelspreadFindsEveryObjectOfTheExample) {
  TempDir dir;
  const std::string examples = std::string(SOURCE_DIR) + "/examples/";
  RunResult r = testfiles::run(LABELSPREAD_BIN,
                               {examples + "scene.ppm", "3", "scene_labels.ppm", "0", "0.3", "0", dir.path() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("number of labels:  4\n"), std::string::npos) << r.out;
  r = testfiles::run(kScore, {examples + "scene_truth.ppm", dir.file("KestrumResults/scene_dense.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pixels:    76800\nvoid:      0\ncorrect:   76800\naccuracy:  1.0000\n"), std::string::npos) << r.out;
}

// The committed example is reproducible: the generator writes its image,
// strokes, track file and truth, and segpyramid its segmentation files.
TEST(Example, CommittedFilesAreWhatTheProgramsWrite) {
  TempDir dir;
  RunResult r = testfiles::run(kMake, {dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string examples = std::string(SOURCE_DIR) + "/examples/";
  for (const char* name : {"scene.ppm", "scene_labels.ppm", "scene_tracks.dat", "scene_truth.ppm"})
    EXPECT_TRUE(testfiles::readFile(dir.file(name)) == testfiles::readFile(examples + name)) << name;

  TempDir segs;
  testfiles::writeFile(segs.file("scene.ppm"), testfiles::readFile(examples + "scene.ppm"));
  r = testfiles::run(kSeg, {segs.file("scene.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"scene_seg0.ppm", "scene_seg1.ppm", "scene_seg2.ppm"})
    EXPECT_TRUE(testfiles::readFile(segs.file(name)) == testfiles::readFile(examples + name)) << name;
}

}  // namespace
