/*
 * Runs the labelspread program on small generated pictures and checks its exit status, its console
 * text and the files it writes; one test calls the file name helpers directly instead. A test that
 * needs pictures makes its own temporary directory, fills it with writeScene and then starts the
 * program through labelspread(). Where picture names are relative, that directory is also passed
 * as the working directory, so results land inside it and tests share no files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CUtility.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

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
      // With n = 16, columns 0 to 7 are the dark half and columns 8 to 15 the bright one.
      const bool right = x >= n / 2;
      for (int c = 0; c < 3; c++) {
        img.push_back(right ? 200 : 40);
        // One grey level away from the picture's 40 and 200, so the segmentation files differ in
        // content from the picture.
        seg.push_back(right ? 201 : 41);
      }
      // Each stroke is a single pixel in row 8: red (255, 0, 0) at column 3 and blue (0, 0, 255)
      // at column 12. White everywhere else means unlabelled.
      const bool stroke = y == 8 && (x == 3 || x == 12);
      marks.push_back(stroke ? (right ? 0 : 255) : 255);
      marks.push_back(stroke ? 0 : 255);
      marks.push_back(stroke ? (right ? 255 : 0) : 255);
    }
  testfiles::writeFile(aDir.file(aName + ".ppm"), testfiles::ppmBytes(n, n, img));
  // The files are identical and numbered from 0. A test's LEVELS argument must not exceed
  // aSegFiles, as LEVELS 2 loads _seg0 and _seg1.
  for (int i = 0; i < aSegFiles; i++)
    testfiles::writeFile(aDir.file(aName + "_seg" + std::to_string(i) + ".ppm"), testfiles::ppmBytes(n, n, seg));
  testfiles::writeFile(aDir.file("marks.ppm"), testfiles::ppmBytes(n, n, marks));
}

}  // namespace

TEST(FileNames, Decompose) {
  struct Case {
    std::string in, path, name, end;
  };
  // Only a dot after the last slash starts an ending, so "a.b/pic" has none, and a name without a
  // directory gets "./".
  const std::vector<Case> cases = {
      {"pic.ppm", "./", "pic", ".ppm"},
      {"a/b.c/pic.ppm", "a/b.c/", "pic", ".ppm"},
      {"/abs/x.y.ppm", "/abs/", "x.y", ".ppm"},
      {"a.b/pic", "a.b/", "pic", ""},
      {"pic", "./", "pic", ""},
  };
  for (const Case& c : cases) {
    std::string name = c.in, path, end;
    // The same string is passed as input and as the name result, so the function has to cope with
    // overwriting its own input.
    CUtility::decomposeFileName(&name, &path, &name, &end);
    EXPECT_EQ(path, c.path) << c.in;
    EXPECT_EQ(name, c.name) << c.in;
    EXPECT_EQ(end, c.end) << c.in;
  }
  struct EndCase {
    std::string in, end;
  };
  // Unlike decomposeFileName, getEnding cuts at the last dot even when a slash follows it.
  // Starting from "x" shows that a name without a dot clears the result.
  for (const EndCase& c : std::vector<EndCase>{{"tracks.dat", ".dat"}, {"run.1/marks", ".1/marks"}, {"marks", ""}}) {
    std::string end = "x";
    CUtility::getEnding(&c.in, &end);
    EXPECT_EQ(end, c.end) << c.in;
  }
}

TEST(CommandLine, LoadsImageAndSegmentations) {
  TempDir dir;
  writeScene(dir);
  RunResult r = labelspread({dir.file("pic.ppm"), "2", "marks.ppm"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string expected = "\nload input file:            " + dir.file("pic.ppm") +
                               "\nload superpixel file:       " + dir.file("pic_seg0.ppm") +
                               "\nload superpixel file:       " + dir.file("pic_seg1.ppm") + "\n";
  // Only the start of the output is compared, so later messages may change freely, but these three
  // must come first and in this order.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(testfiles::exists(dir.file("KestrumResults")));

  // Relative path: directory "./", output folder ./KestrumResults.
  TempDir dir2;
  // The segmentation files exist here too; LEVELS 0 must leave them unread.
  writeScene(dir2);
  r = labelspread({"pic.ppm", "0", "marks.ppm"}, dir2.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("load input file:            ./pic.ppm\n"), std::string::npos);
  EXPECT_EQ(r.out.find("load superpixel file"), std::string::npos);
  EXPECT_TRUE(testfiles::exists(dir2.file("KestrumResults")));
}

TEST(CommandLine, OutputFolderArgument) {
  TempDir dir;
  writeScene(dir);
  const std::string out = dir.file("out");
  testfiles::run("/bin/mkdir", {out});
  RunResult r = labelspread({dir.file("pic.ppm"), "0", "marks.ppm", "0", "0.3", "0", out + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testfiles::exists(out + "/KestrumResults"));
  // Without the closing slash the argument acts as a plain prefix: ".../out" gives
  // ".../outKestrumResults", beside the folder and not in it.
  r = labelspread({dir.file("pic.ppm"), "0", "marks.ppm", "0", "0.3", "0", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testfiles::exists(out + "KestrumResults"));
}

// Too few arguments: the one missing is named, then the synopsis and the
// arguments exactly as the help starts with them (one text for both), and
// status 1 with nothing on standard error.
TEST(CommandLine, UsageTextIsTheStartOfTheHelp) {
  const std::string help = labelspread({"--help"}).out;
  const struct {
    std::vector<std::string> args;
    std::string missing;
  } cases[] = {{{}, "IMAGE (argument 1)"}, {{"pic.ppm"}, "LEVELS (argument 2)"}, {{"pic.ppm", "2"}, "LABELS (argument 3)"}};
  for (const auto& c : cases) {
    const RunResult r = labelspread(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::string first = "labelspread: " + c.missing + " is missing\n\n";
    const std::string last = "\nRun labelspread --help for the options.\n";
    ASSERT_EQ(r.out.substr(0, first.size()), first) << r.out;
    // This must stop the test on short output, since the unsigned subtractions below would wrap
    // round.
    ASSERT_GE(r.out.size(), first.size() + last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    const std::string usage = r.out.substr(first.size(), r.out.size() - first.size() - last.size());
    EXPECT_EQ(help.substr(0, usage.size()), usage);
    // An empty text would match the start of any help, so this makes sure there is something to
    // compare.
    EXPECT_NE(usage.find("LABELS"), std::string::npos);
  }
  // The quality mode is described for what it gives, not as slower.
  EXPECT_EQ(help.find("slower"), std::string::npos);
}

// --overlay and --overlay-strokes write what OUTPUT 1 and 2 write, byte
// for byte, without placeholders for FRAME and ALPHA; an OUTPUT that says
// otherwise is refused.
TEST(CommandLine, OverlayOptionsAreOutputOneAndTwo) {
  TempDir dir;
  writeScene(dir);
  const struct {
    std::vector<std::string> options;
    // When both options are given, the strokes win, as OUTPUT 2.
    std::string output;
  } cases[] = {{{"--overlay"}, "1"}, {{"--overlay-strokes"}, "2"}, {{"--overlay", "--overlay-strokes"}, "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " for OUTPUT " + c.output);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--output-dir", "a", "pic.ppm", "2", "marks.ppm"});
    ASSERT_EQ(labelspread(args, dir.path()).status, 0);
    ASSERT_EQ(labelspread({"--output-dir", "b", "pic.ppm", "2", "marks.ppm", "0", "0.3", c.output}, dir.path()).status,
              0);
    for (const char* picture : {"pic_denseOUT.ppm", "pic_dense.ppm", "pic_initialLabels.ppm"})
      EXPECT_EQ(testfiles::readFile(dir.file(std::string("a/") + picture)),
                testfiles::readFile(dir.file(std::string("b/") + picture)));
    // The next case writes the same file names, so leftovers could hide a picture it failed to
    // write.
    testfiles::run("/bin/rm", {"-r", dir.file("a"), dir.file("b")});
  }
  // Naming the same OUTPUT as the option is no conflict. An explicit 0 below is one: it isn't
  // taken as "not given".
  EXPECT_EQ(labelspread({"--overlay", "pic.ppm", "2", "marks.ppm", "0", "0.3", "1"}, dir.path()).status, 0);
  for (const auto& refused : std::vector<std::vector<std::string>>{
           {"--overlay", "pic.ppm", "2", "marks.ppm", "0", "0.3", "0"},
           {"--overlay", "pic.ppm", "2", "marks.ppm", "0", "0.3", "2"},
           {"--overlay-strokes", "pic.ppm", "2", "marks.ppm", "0", "0.3", "1"}}) {
    const RunResult r = labelspread(refused, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("asks for OUTPUT"), std::string::npos) << r.err;
  }
}
