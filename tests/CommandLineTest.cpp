/*
 * Tests how file names are split and how the labelspread program treats its command line. The
 * program tests write small inputs into a temporary folder, run the binary and compare exit
 * status, both output streams and the files left behind. writeScene supplies a picture whose two
 * halves are easy to tell apart, so one test can also check the dense result pixel by pixel. Steps
 * within a test may build on files that earlier steps wrote.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CTensor.h"
#include "CUtility.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

// Compared as a whole with standard output, so the blanks before some line ends are part of the
// expected text.
const std::string kUsage =
    "input image name missing! \n"
    "The program needs 3 arguments (plus 2 optional arguments):\n"
    "- argument 1 : image file (ppm)\n"
    "- argument 2 : number of hierarchy levels\n"
    "- argument 3 : initial sparse labels (ppm)\n"
    "- argument 3 : initial sparse labels (track-file; needs argument 4) \n"
    "- argument 4*: frame number in track file [set to 0 if ppm is given]\n"
    "- argument 5*: regularization parameter alpha [default = 0.3]\n"
    "- argument 6*: output [default = 0]\n"
    "              (0: dense region image,\n"
    "               1: 0 plus dense regions overlayed to original image,\n"
    "               2: as 1 with initial labels)\n"
    "- argument 7*: output folder\n";

// aWorkDir matters where a test passes relative paths.
RunResult labelspread(const std::vector<std::string>& aArgs, const std::string& aWorkDir = "") {
  return testfiles::run(LABELSPREAD_BIN, aArgs, aWorkDir);
}

// A 16 x 16 picture split into a dark left and a bright right half, with
// two segmentation files and a sparse-label image with one stroke per half.
void writeScene(const TempDir& aDir, const std::string& aName = "pic", int aSegFiles = 2) {
  const int n = 16;
  std::vector<unsigned char> img, seg, marks;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const bool right = x >= n / 2;
      for (int c = 0; c < 3; c++) {
        img.push_back(right ? 200 : 40);
        seg.push_back(right ? 201 : 41);
      }
      // Each stroke is one pixel: red at (3, 8) in the left half and blue at (12, 8) in the right
      // half. The rest of the marks picture is white.
      const bool stroke = y == 8 && (x == 3 || x == 12);
      marks.push_back(stroke ? (right ? 0 : 255) : 255);
      marks.push_back(stroke ? 0 : 255);
      marks.push_back(stroke ? (right ? 255 : 0) : 255);
    }
  testfiles::writeFile(aDir.file(aName + ".ppm"), testfiles::ppmBytes(n, n, img));
  // The segmentation files are all alike, with 41 on the left and 201 on the right. A smaller
  // aSegFiles leaves higher levels without a file, which the failure tests use.
  for (int i = 0; i < aSegFiles; i++)
    testfiles::writeFile(aDir.file(aName + "_seg" + std::to_string(i) + ".ppm"), testfiles::ppmBytes(n, n, seg));
  testfiles::writeFile(aDir.file("marks.ppm"), testfiles::ppmBytes(n, n, marks));
}

}  // namespace

TEST(FileNames, Decompose) {
  struct Case {
    std::string in, path, name, end;
  };
  const std::vector<Case> cases = {
      {"pic.ppm", "./", "pic", ".ppm"},
      {"a/b.c/pic.ppm", "a/b.c/", "pic", ".ppm"},
      {"/abs/x.y.ppm", "/abs/", "x.y", ".ppm"},
      {"a.b/pic", "a.b/", "pic", ""},
      {"pic", "./", "pic", ""},
  };
  for (const Case& c : cases) {
    std::string name = c.in, path, end;
    // name is passed as input and as output, so the case also checks that the function copes with
    // both being the same string.
    CUtility::decomposeFileName(&name, &path, &name, &end);
    EXPECT_EQ(path, c.path) << c.in;
    EXPECT_EQ(name, c.name) << c.in;
    EXPECT_EQ(end, c.end) << c.in;
  }
  struct EndCase {
    std::string in, end;
  };
  // Unlike decomposeFileName, getEnding does not stop at a slash, so a dot in a folder name starts
  // the ending. The preset "x" shows that a name without a dot clears the result.
  for (const EndCase& c : std::vector<EndCase>{{"tracks.dat", ".dat"}, {"run.1/marks", ".1/marks"}, {"marks", ""}}) {
    std::string end = "x";
    CUtility::getEnding(&c.in, &end);
    EXPECT_EQ(end, c.end) << c.in;
  }
}

TEST(CommandLine, UsageAndArgumentErrors) {
  TempDir dir;
  // Two arguments are one too few, and the usage text must come although pic.ppm does not exist.
  RunResult r = labelspread({"pic.ppm", "2"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUsage);

  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // An empty out marks the cases with a bad alpha: their message is looked for on standard error,
  // while the frame number errors go to standard output. The alpha values 1, -0.1 and nan must all
  // be refused.
  const std::vector<Case> cases = {
      {{"pic.ppm", "0", "tracks.dat"}, "Error: Need frame number in track file\n", 1},
      {{"pic.ppm", "0", "tracks.dat", "-1"}, "Error: Frame number must be positive integer\n", 1},
      {{"pic.ppm", "0", "marks.ppm", "0", "1"}, "", 1},
      {{"pic.ppm", "0", "marks.ppm", "0", "-0.1"}, "", 1},
      {{"pic.ppm", "0", "marks.ppm", "0", "nan"}, "", 1},
  };
  for (const Case& c : cases) {
    r = labelspread(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    if (c.out.empty()) {
      EXPECT_NE(r.err.find("alpha"), std::string::npos) << r.err;
    }
  }
  // None of these created or read anything.
  EXPECT_TRUE(testfiles::listDir(dir.path()).empty());
}

TEST(CommandLine, LoadsImageAndSegmentations) {
  TempDir dir;
  writeScene(dir);
  // The marks file is given by its bare name although it lies in the temporary folder beside the
  // image.
  RunResult r = labelspread({dir.file("pic.ppm"), "2", "marks.ppm"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string expected = "\nload input file:            " + dir.file("pic.ppm") +
                               "\nload superpixel file:       " + dir.file("pic_seg0.ppm") +
                               "\nload superpixel file:       " + dir.file("pic_seg1.ppm") + "\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(testfiles::exists(dir.file("KestrumResults")));

  // Relative path: directory "./", output folder ./KestrumResults.
  TempDir dir2;
  writeScene(dir2);
  r = labelspread({"pic.ppm", "0", "marks.ppm"}, dir2.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("load input file:            ./pic.ppm\n"), std::string::npos);
  // With 0 levels no segmentation file may be loaded, even though the scene has two.
  EXPECT_EQ(r.out.find("load superpixel file"), std::string::npos);
  EXPECT_TRUE(testfiles::exists(dir2.file("KestrumResults")));
}

TEST(CommandLine, OutputFolderArgument) {
  TempDir dir;
  writeScene(dir);
  const std::string out = dir.file("out");
  testfiles::run("/bin/mkdir", {out});
  // The folder argument acts as a plain prefix: "out/" gives out/KestrumResults, while "out"
  // without the slash gives outKestrumResults beside the folder.
  RunResult r = labelspread({dir.file("pic.ppm"), "0", "marks.ppm", "0", "0.3", "0", out + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testfiles::exists(out + "/KestrumResults"));
  r = labelspread({dir.file("pic.ppm"), "0", "marks.ppm", "0", "0.3", "0", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testfiles::exists(out + "KestrumResults"));

  // A folder whose parent does not exist cannot be created: the run stops
  // once the inputs are read, before the levels.
  r = labelspread({dir.file("pic.ppm"), "0", "marks.ppm", "0", "0.3", "0", dir.file("no/such/")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(dir.file("no/such/KestrumResults")), std::string::npos) << r.err;
  // The text "iterations on" would show that work on the levels had begun.
  EXPECT_EQ(r.out.find("iterations on"), std::string::npos);

  // Inputs that fail leave no output folder behind.
  r = labelspread({dir.file("pic.ppm"), "0", "none.ppm", "0", "0.3", "0", dir.file("new")});
  EXPECT_EQ(r.status, 2);
  // The name is joined without a slash because the argument "new" has none.
  EXPECT_FALSE(testfiles::exists(dir.file("newKestrumResults")));
}

TEST(CommandLine, BadSegmentationFiles) {
  TempDir dir;
  // With one segmentation file written, asking for two levels must fail on pic_seg1.ppm.
  writeScene(dir, "pic", 1);
  RunResult r = labelspread({dir.file("pic.ppm"), "2", "marks.ppm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "File not found: " + dir.file("pic_seg1.ppm") + "\n");

  // A level count beyond the int range does not wrap round to 1.
  r = labelspread({dir.file("pic.ppm"), "4294967297", "marks.ppm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "File not found: " + dir.file("pic_seg1.ppm") + "\n");

  // Another size: the message names the file and both sizes.
  testfiles::writeFile(dir.file("pic_seg1.ppm"), testfiles::ppmBytes(2, 1, {1, 2, 3, 4, 5, 6}));
  r = labelspread({dir.file("pic.ppm"), "2", "marks.ppm"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(dir.file("pic_seg1.ppm")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 x 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("16 x 16"), std::string::npos) << r.err;

  // A grey segmentation file is accepted.
  std::vector<unsigned char> grey(256);
  // i % 16 is the column, so columns 0 to 7 get 10 and columns 8 to 15 get 20.
  for (int i = 0; i < 256; i++) grey[i] = (i % 16) < 8 ? 10 : 20;
  testfiles::writeFile(dir.file("pic_seg1.ppm"), testfiles::ppmBytes(16, 16, grey, 1));
  r = labelspread({dir.file("pic.ppm"), "2", "marks.ppm"});
  // ASSERT stops the test here, since the dense picture read next exists only after a successful
  // run.
  ASSERT_EQ(r.status, 0) << r.err;
  // Its two segments are the two halves, which take the labels of their strokes.
  CTensor<float> dense;
  dense.readFromPPM(dir.file("KestrumResults/pic_dense.ppm").c_str());
  ASSERT_EQ(dense.xSize(), 16);
  ASSERT_EQ(dense.ySize(), 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      // Left pixels must be (255, 0, 0) and right ones (0, 0, 255), the colours of the two
      // strokes; 255 - red gives the blue value for both.
      const float red = x < 8 ? 255.0f : 0.0f;
      ASSERT_TRUE(dense(x, y, 0) == red && dense(x, y, 1) == 0.0f && dense(x, y, 2) == 255.0f - red) << x << "," << y;
    }
}
