// The completion records of labelspread --frames: --skip-existing trusts a
// frame only when its record names this run's inputs by full path and
// content, and says why it labels one again; a frame killed while its set
// is renamed into place is finished from its journal, never left as a mix
// or without its earlier pictures; a journal is outside input.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const std::string kLabelspread = LABELSPREAD_BIN;
const std::string kMake = MAKEEXAMPLE_BIN;
const std::vector<std::string> kOneThread = {"OMP_NUM_THREADS=1"};

class FrameRecords : public ::testing::Test {
public:
  void SetUp() override {
    for (const char* name : {"clip", "other"}) {
      const RunResult r = testfiles::run(kMake, {"--frames", "3", dir.path(), "64", "48", "3", name});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  // A batch of frames 0 to 2 of PATTERN with TRACKS, into dir/out.
  RunResult batch(const std::vector<std::string>& aOptions, const std::string& aPattern = "clip_%04d.ppm",
                  const std::string& aTracks = "clip_tracks.dat", const std::string& aAlpha = "0.3",
                  const std::vector<std::string>& aEnv = kOneThread) {
    std::vector<std::string> args = {"--frames", "0:2", "--output-dir", "out"};
    args.insert(args.end(), aOptions.begin(), aOptions.end());
    for (const std::string& a : {aPattern, std::string("2"), aTracks, aAlpha, std::string("2")}) args.push_back(a);
    return testfiles::run(kLabelspread, args, dir.path(), aEnv);
  }

  std::map<std::string, std::string> outputs() {
    std::map<std::string, std::string> files;
    for (const std::string& name : testfiles::listDir(dir.file("out")))
      files[name] = name.size() > 5 && name.compare(name.size() - 5, 5, ".done") == 0
                        ? "record"
                        : testfiles::readFile(dir.file("out/" + name));
    return files;
  }

  // Changes aName's content, not its size or time (as cp -p or touch -r
  // may leave a file): .25 becomes .75 in a track file, the last pixel
  // byte of an image flips.
  void changeKeepingTime(const std::string& aName) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(aName).c_str(), &st), 0);
    std::string bytes = testfiles::readFile(dir.file(aName));
    const size_t at = bytes.find(".25 ");
    if (aName.find("tracks") != std::string::npos && at != std::string::npos)
      bytes[at + 1] = '7';
    else
      bytes.back() ^= 1;
    testfiles::writeFile(dir.file(aName), bytes);
    struct utimbuf times = {st.st_atime, st.st_mtime};
    ASSERT_EQ(utime(dir.file(aName).c_str(), &times), 0);
    ASSERT_EQ(stat(dir.file(aName).c_str(), &st), 0);
  }

  TempDir dir;
};

TEST_F(FrameRecords, SkipExistingTrustsOnlyTheInputsOfThisRun) {
  struct Row {
    const char* what;
    std::function<void(FrameRecords&)> change;
    std::string pattern, tracks;
    const char* why;  // "" when every frame is left
  };
  const std::vector<Row> rows = {
      {"nothing changed", [](FrameRecords&) {}, "clip_%04d.ppm", "clip_tracks.dat", ""},
      {"another track file", [](FrameRecords&) {}, "clip_%04d.ppm", "other_tracks.dat",
       "it was made from another track file"},
      {"another video of the same names into the same folder", [](FrameRecords&) {}, "b/clip_%04d.ppm",
       "clip_tracks.dat", "it was made from another image"},
      {"track file replaced, size and time kept",
       [](FrameRecords& t) { t.changeKeepingTime("clip_tracks.dat"); }, "clip_%04d.ppm",
       "clip_tracks.dat", "clip_tracks.dat has other content"},
      {"frame replaced, size and time kept",
       [](FrameRecords& t) {
         for (int f = 0; f < 3; f++) t.changeKeepingTime("clip_000" + std::to_string(f) + ".ppm");
       },
       "clip_%04d.ppm", "clip_tracks.dat", "has other content"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testfiles::run("/bin/rm", {"-rf", dir.file("out")});
    for (const char* name : {"clip", "other"})
      ASSERT_EQ(testfiles::run(kMake, {"--frames", "3", dir.path(), "64", "48", "3", name}).status, 0);
    ASSERT_EQ(testfiles::run(kMake, {"--frames", "3", dir.file("b"), "64", "48", "3", "clip"}).status, 0);
    ASSERT_EQ(batch({}).status, 0);
    row.change(*this);
    const RunResult r = batch({"--skip-existing"}, row.pattern, row.tracks);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string why = row.why;
    if (why.empty()) {
      EXPECT_NE(r.out.find("skipped (pictures exist):   3"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("skipped (pictures exist):   0"), std::string::npos) << r.out;
    {
      for (int f = 0; f < 3; f++)
        EXPECT_NE(r.out.find("frame " + std::to_string(f) + ": labelled again: "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
  }
}

TEST_F(FrameRecords, FrameKilledWhileRenamingKeepsOneWholeSet) {
  // A first run, and the set a clean rerun with another alpha gives.
  ASSERT_EQ(batch({}, "clip_%04d.ppm", "clip_tracks.dat", "0.3").status, 0);
  const std::map<std::string, std::string> first = outputs();
  ASSERT_EQ(batch({}, "clip_%04d.ppm", "clip_tracks.dat", "0.6").status, 0);
  const std::map<std::string, std::string> second = outputs();
  ASSERT_NE(first, second);
  // Frame 1's set is 4 pictures and the record: killed before its first,
  // third and last rename.
  for (const char* rename : {"1", "3", "5"}) {
    SCOPED_TRACE(rename);
    testfiles::run("/bin/rm", {"-rf", dir.file("out")});
    ASSERT_EQ(batch({}, "clip_%04d.ppm", "clip_tracks.dat", "0.3").status, 0);
    std::vector<std::string> env = kOneThread;
    env.push_back(std::string("LABELSPREAD_TEST_FAULT=kill:1:") + rename);
    const RunResult r = batch({}, "clip_%04d.ppm", "clip_tracks.dat", "0.6", env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("frame 1: Error: ended by signal 9"), std::string::npos) << r.err;
    // The whole new set, finished from the journal; nothing else left.
    EXPECT_EQ(outputs(), second);
    const RunResult again = batch({"--skip-existing"}, "clip_%04d.ppm", "clip_tracks.dat", "0.6");
    EXPECT_NE(again.out.find("skipped (pictures exist):   3"), std::string::npos) << again.out;
  }
}

// A completion record or a journal left in the output folder is outside
// input: a hostile record only makes its frame labelled again; a journal
// naming other files than the frame's set is refused with a warning and
// left alone. Nothing outside the folder is read as a picture, renamed or
// removed, and nothing hangs.
TEST_F(FrameRecords, HostileRecordsAndJournalsAreRefused) {
  ASSERT_EQ(batch({}).status, 0);
  const std::map<std::string, std::string> before = outputs();
  const std::string record = testfiles::readFile(dir.file("out/clip_0001.done"));
  const std::string header = record.substr(0, record.find('\n', record.find('\n') + 1) + 1);
  const std::string journal = "labelspread rename journal 1\n";
  testfiles::writeFile(dir.file("victim.txt"), "victim");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"clip_0001.done", "[]"},
      {"clip_0001.done", header + "input 0:0 /dev/zero\n"},
      {"clip_0001.done", header + "input 0:0 " + dir.file("fifo") + "\n"},
      {"clip_0001.done", header + "picture 6 0.0 0 ../victim.txt\n"},
      {"clip_0001.done", header + std::string(100000, 'x')},
      {"clip_0001.journal", journal + "clip_0001_dense.ppm.tmpAAAAAA\t../victim.txt\n"},
      {"clip_0001.journal", journal + "../victim.txt\tclip_0001_dense.ppm\n"},
      {"clip_0001.journal", journal + "clip_0000_dense.ppm\tclip_0001_dense.ppm\n"},
      {"clip_0001.journal", "[]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first + ": " + row.second.substr(0, 200));
    const bool isRecord = row.first == "clip_0001.done";
    testfiles::run("/bin/rm", {"-rf", dir.file("out")});
    ASSERT_EQ(batch({}).status, 0);
    testfiles::writeFile(dir.file("out/" + row.first), row.second);
    const RunResult r = batch({"--skip-existing"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testfiles::readFile(dir.file("victim.txt")), "victim");
    if (isRecord) {
      EXPECT_NE(r.out.find("skipped (pictures exist):   2"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("frame 1: labelled again: "), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.err.find("frame 1: the rename journal out/clip_0001.journal is refused"),
              std::string::npos)
        << r.err;
    std::map<std::string, std::string> after = outputs();
    after.erase("clip_0001.journal");
    EXPECT_EQ(after, before);
  }
}

}  // namespace
