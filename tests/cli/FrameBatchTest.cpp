// labelspread --frames: a video labelled in one run gives every frame's
// pictures byte for byte as its single run does, shards split the frames,
// --skip-existing resumes, a failing frame fails alone and leaves no
// pictures; the image pattern and --make-segmentations.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "video/CFramePattern.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const std::string kLabelspread = LABELSPREAD_BIN;
const std::string kSegpyramid = SEGPYRAMID_BIN;
const std::string kMake = MAKEEXAMPLE_BIN;
const int kFrames = 4;

// Frames run on one thread each unless a test asks for more: the pictures do
// not depend on the thread count, and one thread keeps the runs quick on a
// busy machine.
const std::vector<std::string> kOneThread = {"OMP_NUM_THREADS=1"};

// A video of kFrames frames of 80 x 60 (clip_0000.ppm ..., its segmentation
// files and clip_tracks.dat) in a fresh directory.
class Video : public ::testing::Test {
protected:
  void SetUp() override {
    const RunResult r = testfiles::run(kMake, {"--frames", std::to_string(kFrames), dir.path(), "80", "60", "4", "clip"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The batch run with aOptions, writing into dir/OUT/KestrumResults.
  RunResult batch(const std::vector<std::string>& aOptions, const std::string& aOut = "out",
                  const std::vector<std::string>& aEnv = kOneThread) {
    std::vector<std::string> args = aOptions;
    for (const char* a : {"clip_%04d.ppm", "3", "clip_tracks.dat", "0.3", "2"}) args.push_back(a);
    args.push_back(aOut + "/");
    testfiles::run("/bin/mkdir", {"-p", dir.file(aOut)});
    return testfiles::run(kLabelspread, args, dir.path(), aEnv);
  }

  // Every file of dir/OUT/KestrumResults with its bytes, but the frames'
  // completion records (NAME.done).
  std::map<std::string, std::string> pictures(const std::string& aOut = "out") {
    std::map<std::string, std::string> files;
    const std::string folder = dir.file(aOut + "/KestrumResults");
    if (!testfiles::exists(folder)) return files;
    for (const std::string& name : testfiles::listDir(folder))
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".done") != 0)
        files[name] = testfiles::readFile(folder + "/" + name);
    return files;
  }

  static std::string frameName(int aFrame) {
    char name[32];
    snprintf(name, sizeof(name), "clip_%04d", aFrame);
    return name;
  }

  TempDir dir;
};

TEST_F(Video, BatchGivesTheBytesOfTheSingleRuns) {
  for (int f = 0; f < kFrames; f++) {
    testfiles::run("/bin/mkdir", {"-p", dir.file("single")});
    const RunResult r = testfiles::run(
        kLabelspread, {frameName(f) + ".ppm", "3", "clip_tracks.dat", std::to_string(f), "0.3", "2", "single/"},
        dir.path(), kOneThread);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::map<std::string, std::string> single = pictures("single");
  ASSERT_EQ(single.size(), 4u * kFrames);

  // One frame at a time on the cores' threads (OMP_NUM_THREADS unset), and
  // three at a time.
  for (const std::string jobs : {"1", "3"}) {
    const std::string out = "jobs" + jobs;
    const RunResult r = batch({"--frames", "0:" + std::to_string(kFrames - 1), "--jobs", jobs}, out,
                              jobs == "1" ? std::vector<std::string>() : kOneThread);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pictures(out) == single) << "--jobs " << jobs;
    // One progress line per frame, no frame's own lines.
    for (int f = 0; f < kFrames; f++)
      EXPECT_NE(r.out.find("frame " + std::to_string(f) + ": "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("resolution level"), std::string::npos) << r.out;
  }

  // A part of the range, and the same with --quiet: no progress lines.
  const RunResult r = batch({"--frames", "2:3", "--quiet"}, "part");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::map<std::string, std::string> part = pictures("part");
  ASSERT_EQ(part.size(), 8u);
  for (const auto& file : part) EXPECT_EQ(file.second, single.at(file.first)) << file.first;
  EXPECT_EQ(part.count(frameName(2) + "_dense.ppm"), 1u);
}

TEST_F(Video, ShardsTogetherMakeTheWholeRun) {
  const std::string range = "0:" + std::to_string(kFrames - 1);
  ASSERT_EQ(batch({"--frames", range}, "whole").status, 0);
  std::map<std::string, std::string> joined;
  std::set<std::string> seen;
  for (int k = 0; k < 3; k++) {
    const std::string out = "shard" + std::to_string(k);
    const RunResult r = batch({"--frames", range, "--shard", std::to_string(k) + "/3"}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& file : pictures(out)) {
      EXPECT_TRUE(seen.insert(file.first).second) << file.first << " in two shards";
      joined.insert(file);
    }
  }
  EXPECT_TRUE(joined == pictures("whole"));
  // Frames f with (f - FIRST) mod N = K: shard 0/3 of 0:3 holds frames 0 and 3.
  EXPECT_EQ(pictures("shard0").count(frameName(0) + "_dense.ppm") + pictures("shard0").count(frameName(3) + "_dense.ppm"),
            2u);
}

// The README's GNU parallel line on one machine (the login ":" is this
// machine): the shards of a 12-frame video give the one-run pictures.
TEST_F(Video, GnuParallelShardsGiveTheOneRunPictures) {
  const std::string parallel = "/usr/bin/parallel";
  if (!testfiles::exists(parallel)) GTEST_SKIP() << "GNU parallel not installed (Debian: parallel)";
  RunResult r = testfiles::run(kMake, {"--frames", "12", dir.file("video"), "80", "60", "4", "clip"});
  ASSERT_EQ(r.status, 0) << r.err;
  testfiles::writeFile(dir.file("nodes.txt"), ":\n");
  testfiles::run("/bin/mkdir", {"-p", dir.file("results"), dir.file("one")});
  const std::string bin = kLabelspread.substr(0, kLabelspread.rfind('/'));
  const std::vector<std::string> env = {"OMP_NUM_THREADS=1", "PATH=" + bin + ":/usr/bin:/bin", "HOME=" + dir.path()};
  r = testfiles::run(parallel,
                     {"--sshloginfile", "nodes.txt", "--workdir", ".", "labelspread", "--frames", "0:11", "--shard",
                      "{}/3", "--skip-existing", "--quiet", "video/clip_%04d.ppm", "3", "video/clip_tracks.dat", "0.3",
                      "1", "results/", ":::", "0", "1", "2"},
                     dir.path(), env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = testfiles::run(kLabelspread,
                     {"--frames", "0:11", "--quiet", "video/clip_%04d.ppm", "3", "video/clip_tracks.dat", "0.3", "1", "one/"},
                     dir.path(), env);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, std::string> one = pictures("one");
  EXPECT_EQ(one.size(), 12u * 4);
  EXPECT_TRUE(pictures("results") == one);
}

unsigned long long inode(const std::string& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0 ? (unsigned long long)st.st_ino : 0;
}

TEST_F(Video, SkipExistingRedoesOnlyTheFrameWithAPictureMissing) {
  const std::string range = "0:" + std::to_string(kFrames - 1);
  ASSERT_EQ(batch({"--frames", range}).status, 0);
  const std::map<std::string, std::string> before = pictures();
  const std::string folder = dir.file("out/KestrumResults/");
  std::map<std::string, unsigned long long> inodes;
  for (const auto& file : before) inodes[file.first] = inode(folder + file.first);
  ASSERT_EQ(unlink((folder + frameName(2) + "_dense.ppm").c_str()), 0);

  const RunResult r = batch({"--frames", range, "--skip-existing"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(pictures() == before);
  for (const auto& file : before) {
    // Frame 2 is written again (new files renamed into place), the others are left.
    if (file.first.compare(0, 9, frameName(2)) == 0)
      EXPECT_NE(inode(folder + file.first), inodes[file.first]) << file.first;
    else
      EXPECT_EQ(inode(folder + file.first), inodes[file.first]) << file.first;
  }
  EXPECT_NE(r.out.find("frame 2: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("frame 0: "), std::string::npos) << r.out;
}

TEST_F(Video, FailingFramesFailAloneAndLeaveNoPictures) {
  const std::string range = "0:" + std::to_string(kFrames - 1);
  // Frame 1 has no image; frame 3 cannot write its hard labelling (a folder
  // stands in its place), after its first pictures were written.
  ASSERT_EQ(unlink(dir.file(frameName(1) + ".ppm").c_str()), 0);
  testfiles::run("/bin/mkdir", {"-p", dir.file("out/KestrumResults/" + frameName(3) + "_dense.ppm")});

  const RunResult r = batch({"--frames", range, "--jobs", "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("frame 1: File not found: ./" + frameName(1) + ".ppm"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frame 3: Error: cannot write image file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed: 1 3\n"), std::string::npos) << r.err;
  const std::vector<std::string> names = testfiles::listDir(dir.file("out/KestrumResults"));
  const std::set<std::string> files(names.begin(), names.end());
  for (int f = 0; f < kFrames; f++) {
    for (const char* suffix : {"_initialLabels.ppm", "_dense_soft.ppm", "_denseOUT.ppm"})
      EXPECT_EQ(files.count(frameName(f) + suffix), f == 1 || f == 3 ? 0u : 1u) << f << suffix;
  }
  EXPECT_EQ(testfiles::listDir(dir.file("out/KestrumResults/" + frameName(3) + "_dense.ppm")).size(), 0u);
}

// An output folder that cannot be made is one error before any frame; the
// message says that FOLDER must exist and which option makes its parents.
TEST_F(Video, OutputFolderThatCannotBeMadeFailsOnce) {
  const RunResult r = testfiles::run(
      kLabelspread, {"--frames", "0:3", "clip_%04d.ppm", "3", "clip_tracks.dat", "0.3", "0", "absent/"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: cannot create output folder absent/KestrumResults: the folder absent does not exist "
                   "(FOLDER must exist; --output-dir DIR makes its folder with its parents)\n");
  EXPECT_EQ(r.out.find("frame"), std::string::npos) << r.out;
}

TEST_F(Video, ArgumentErrors) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frames", "0:4", "clip.ppm", "3", "clip_tracks.dat"}, "no integer conversion"},
      {{"--frames", "0:4", "clip_%d_%d.ppm", "3", "clip_tracks.dat"}, "2 conversions"},
      {{"--frames", "0:4", "clip_%s.ppm", "3", "clip_tracks.dat"}, "\"%s\" is not an integer conversion"},
      {{"--frames", "0:4", "clip_%ld.ppm", "3", "clip_tracks.dat"}, "is not an integer conversion"},
      {{"--frames", "0:4", "clip_%99999d.ppm", "3", "clip_tracks.dat"}, "more than 4 digits"},
      {{"--frames", "0:4", "clip_%", "3", "clip_tracks.dat"}, "is not an integer conversion"},
      {{"--frames", "4:0", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "FIRST:LAST"},
      {{"--frames", "-1:3", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "FIRST:LAST"},
      {{"--frames", "3", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "FIRST:LAST"},
      {{"--frames", "0:4", "--shard", "3/3", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "K/N"},
      {{"--frames", "0:4", "--shard", "0/0", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "K/N"},
      {{"--frames", "0:4", "--jobs", "0", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "--jobs takes"},
      {{"--frames", "0:2147483647", "clip_%04d.ppm", "3", "clip_tracks.dat"}, "split them with --shard"},
      {{"--jobs", "2", "clip_0000.ppm", "3", "clip_tracks.dat", "0"}, "--jobs needs --frames"},
      {{"--shard", "0/2", "clip_0000.ppm", "3", "clip_tracks.dat", "0"}, "--shard needs --frames"},
      {{"--frames", "0:4", "clip_%04d.ppm", "3", "clip_0000_truth.ppm"}, "needs a track file"},
      {{"--frames", "0:4", "clip_%04d.ppm", "3", "clip_tracks.dat", "0.3", "0", "out/", "x"}, "at most 6"},
      {{"--frames", "0:4", "d%d/clip.ppm", "3", "clip_tracks.dat", "0.3", "0", "out/"}, "numbers the directories"},
      {{"--frames", "0:4", "clip.%d", "3", "clip_tracks.dat"}, "numbers the file ending"},
      {{"--frames", "0:4", "clip.%.4d", "3", "clip_tracks.dat"}, "numbers the file ending"},
      {{"--frames", "0:4", "clip_%04d.ppm", "3", "clip_tracks.dat", "1.5"}, "alpha (argument 4)"},
      {{"--make-segmentations", "clip_0000.ppm", "101", "clip_tracks.dat", "0"}, "at most 100"},
  };
  for (const auto& c : cases) {
    const RunResult r = testfiles::run(kLabelspread, c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));

  // A track file that cannot be read ends the run before any frame.
  RunResult r = testfiles::run(kLabelspread, {"--frames", "0:4", "clip_%04d.ppm", "3", "absent.dat"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("absent.dat"), std::string::npos) << r.err;
  testfiles::writeFile(dir.file("bad.dat"), "1 1 45 1 3 4 0\n");
  r = testfiles::run(kLabelspread, {"--frames", "0:4", "clip_%04d.ppm", "3", "bad.dat"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("label 45 of track 1 is outside the palette"), std::string::npos) << r.err;
  EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));
}

TEST(FramePattern, FormatsTheFrameNumber) {
  const struct {
    const char* pattern;
    int frame;
    const char* path;
    bool inDirectory;
    bool inEnding;
  } cases[] = {
      {"clip_%04d.ppm", 7, "clip_0007.ppm", false, false},
      {"clip_%04d.ppm", 123456, "clip_123456.ppm", false, false},
      {"100%%/f%d.ppm", 12, "100%/f12.ppm", false, false},
      {"v/%-3d/a.ppm", 5, "v/5  /a.ppm", true, false},
      {"%x.ppm", 255, "ff.ppm", false, false},
      {"clip_%.3d", 4, "clip_004", false, false},
      {"a.b/clip%d", 4, "a.b/clip4", false, false},
      {"vid.%d", 4, "vid.4", false, true},
      {"vid.%.3d", 4, "vid.004", false, true},
      {"v.%d.ppm", 4, "v.4.ppm", false, false},
  };
  for (const auto& c : cases) {
    CFramePattern pattern;
    std::string why;
    ASSERT_TRUE(pattern.set(c.pattern, why)) << c.pattern << ": " << why;
    EXPECT_EQ(pattern.format(c.frame), c.path);
    EXPECT_EQ(pattern.inDirectory(), c.inDirectory) << c.pattern;
    EXPECT_EQ(pattern.inEnding(), c.inEnding) << c.pattern;
  }
}

TEST_F(Video, MakeSegmentationsWritesWhatSegpyramidWrites) {
  // Reference: segpyramid's files for frame 0 in a copy, then a run on them.
  testfiles::run("/bin/mkdir", {"-p", dir.file("ref")});
  testfiles::writeFile(dir.file("ref/" + frameName(0) + ".ppm"), testfiles::readFile(dir.file(frameName(0) + ".ppm")));
  RunResult r = testfiles::run(kSegpyramid, {"ref/" + frameName(0) + ".ppm", "3"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = testfiles::run(kLabelspread, {"ref/" + frameName(0) + ".ppm", "3", "clip_tracks.dat", "0"}, dir.path(),
                     kOneThread);
  ASSERT_EQ(r.status, 0) << r.err;

  for (int i = 0; i < 3; i++)
    ASSERT_EQ(unlink(dir.file(frameName(0) + "_seg" + std::to_string(i) + ".ppm").c_str()), 0);
  // Without the option the missing files are an error.
  r = testfiles::run(kLabelspread, {frameName(0) + ".ppm", "3", "clip_tracks.dat", "0"}, dir.path());
  EXPECT_EQ(r.status, 2);
  r = testfiles::run(kLabelspread, {"--make-segmentations", frameName(0) + ".ppm", "3", "clip_tracks.dat", "0"},
                     dir.path(), kOneThread);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("write superpixel file:      ./" + frameName(0) + "_seg2.ppm ("), std::string::npos) << r.out;
  for (int i = 0; i < 3; i++) {
    const std::string seg = frameName(0) + "_seg" + std::to_string(i) + ".ppm";
    EXPECT_EQ(testfiles::readFile(dir.file(seg)), testfiles::readFile(dir.file("ref/" + seg))) << seg;
  }
  for (const char* suffix : {"_initialLabels.ppm", "_dense_soft.ppm", "_dense.ppm"}) {
    const std::string name = "/KestrumResults/" + frameName(0) + suffix;
    EXPECT_EQ(testfiles::readFile(dir.file(name.substr(1))), testfiles::readFile(dir.file("ref" + name))) << name;
  }

  // An existing file is kept; only the missing one is made.
  testfiles::writeFile(dir.file(frameName(1) + "_seg0.ppm"), testfiles::readFile(dir.file(frameName(0) + "_seg0.ppm")));
  ASSERT_EQ(unlink(dir.file(frameName(1) + "_seg1.ppm").c_str()), 0);
  const std::string kept = testfiles::readFile(dir.file(frameName(1) + "_seg0.ppm"));
  r = batch({"--make-segmentations", "--frames", "1:1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testfiles::readFile(dir.file(frameName(1) + "_seg0.ppm")), kept);
  EXPECT_TRUE(testfiles::exists(dir.file(frameName(1) + "_seg1.ppm")));
}

}  // namespace
