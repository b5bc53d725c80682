// SIGINT, SIGTERM and SIGHUP: a batch of frames stopped while frames are in
// progress ends with 130, 143 or 129 and one line, and leaves only whole
// frames; started again with --skip-existing it finishes the video as one
// run would. A re-run over an earlier result, stopped or failing between two
// of a frame's files, leaves every frame the files of one run.
// A frame killed while it writes leaves no picture and no temporary file,
// however long its name; a single run stopped while it writes leaves no
// temporary file.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "COutputFile.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::RunSetup;
using testfiles::TempDir;

namespace {

const std::string kLabelspread = LABELSPREAD_BIN;
const std::string kMake = MAKEEXAMPLE_BIN;
const char* const kSuffixes[] = {"_initialLabels.ppm", "_dense_soft.ppm", "_dense.ppm", "_denseOUT.ppm"};

std::string frameName(const std::string& aName, int aFrame) {
  char number[16];
  snprintf(number, sizeof(number), "_%04d", aFrame);
  return aName + number;
}

// The pictures of every frame found in aFolder, by frame; fails the test on
// any other file (a temporary file above all) than the frames' completion
// records.
std::map<int, int> picturesByFrame(const std::string& aFolder, const std::string& aName, int aFrames) {
  std::map<int, int> count;
  for (const std::string& file : testfiles::listDir(aFolder)) {
    bool known = false;
    for (int f = 0; f < aFrames; f++) {
      known = known || file == frameName(aName, f) + ".done";
      for (const char* suffix : kSuffixes)
        if (file == frameName(aName, f) + suffix) {
          count[f]++;
          known = true;
        }
    }
    EXPECT_TRUE(known) << "left in the output folder: " << file;
  }
  return count;
}

// The state letter of process aPid in /proc ('T' stopped, 'Z' ended and
// not yet reaped), or 0 when it is gone.
char processState(int aPid) {
  std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Waits (at most 5 s) until aPid, sent SIGSTOP, is stopped; false when it
// ended first (it may finish between being named and being signalled).
bool waitStopped(int aPid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const char state = processState(aPid);
    if (state == 'T') return true;
    if (state == 0 || state == 'Z' || state == 'X' || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Waits (at most 60 s) for a temporary file to appear in aFolder, stops the
// process aWriter() names with SIGSTOP and returns its id once the file is
// still there with the writer stopped; -1 when that never happened.
int stopWhileWriting(const std::string& aFolder, const std::function<int()>& aWriter) {
  const int watch = inotify_init1(IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, aFolder.c_str(), IN_CREATE) < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int stopped = -1;
  while (stopped < 0 && std::chrono::steady_clock::now() < end) {
    pollfd fd = {watch, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    alignas(inotify_event) char buffer[8192];
    const ssize_t n = read(watch, buffer, sizeof(buffer));
    for (ssize_t at = 0; stopped < 0 && at < n;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += (ssize_t)sizeof(inotify_event) + event->len;
      const std::string name = event->len > 0 ? event->name : "";
      const int pid = name.find(".tmp") != std::string::npos ? aWriter() : -1;
      if (pid <= 0) continue;
      kill(pid, SIGSTOP);
      if (waitStopped(pid) && testfiles::exists(aFolder + "/" + name))
        stopped = pid;
      else
        kill(pid, SIGCONT);
    }
  }
  close(watch);
  return stopped;
}

// The processes that label the frames of the batch aBatch.
std::vector<int> frameProcesses(int aBatch) {
  std::ifstream children("/proc/" + std::to_string(aBatch) + "/task/" + std::to_string(aBatch) + "/children");
  std::vector<int> pids;
  int pid;
  while (children >> pid) pids.push_back(pid);
  return pids;
}

// A video of aFrames frames of aWidth x aHeight named aName in a fresh
// folder, and the pictures of the batch over it into OUT/KestrumResults.
class StopVideo {
public:
  StopVideo(int aFrames, int aWidth, int aHeight, const std::string& aName) : mFrames(aFrames), mName(aName) {
    const RunResult r = testfiles::run(
        kMake, {"--frames", std::to_string(aFrames), dir.path(), std::to_string(aWidth), std::to_string(aHeight), "4", aName});
    EXPECT_EQ(r.status, 0) << r.err;
  }

  RunResult batch(const std::vector<std::string>& aOptions, const std::string& aOut,
                  const std::function<void(int)>& aWhileRunning = nullptr, const std::string& aAlpha = "0.3",
                  const std::string& aFault = "") const {
    std::vector<std::string> args = {"--frames", "0:" + std::to_string(mFrames - 1)};
    args.insert(args.end(), aOptions.begin(), aOptions.end());
    for (const std::string& a : {mName + "_%04d.ppm", std::string("3"), mName + "_tracks.dat", aAlpha,
                                 std::string("1"), aOut + "/"})
      args.push_back(a);
    testfiles::run("/bin/mkdir", {"-p", dir.file(aOut + "/KestrumResults")});
    RunSetup setup;
    setup.env = {"OMP_NUM_THREADS=1"};
    if (!aFault.empty()) setup.env.push_back("LABELSPREAD_TEST_FAULT=" + aFault);
    setup.timeLimit = 300;
    setup.whileRunning = aWhileRunning;
    return testfiles::run(kLabelspread, args, dir.path(), setup);
  }

  std::string folder(const std::string& aOut) const { return dir.file(aOut + "/KestrumResults"); }

  // The files of the output folder but the completion records.
  std::map<std::string, std::string> pictures(const std::string& aOut) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : testfiles::listDir(folder(aOut)))
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".done") != 0)
        files[name] = testfiles::readFile(folder(aOut) + "/" + name);
    return files;
  }

  TempDir dir;
  int mFrames;
  std::string mName;
};

TEST(StopSignal, StoppedBatchLeavesWholeFramesAndResumes) {
  // The signal goes to the batch alone, or first to its frames and then to
  // the batch (as Ctrl-C or a scheduler may deliver it): either way the run
  // stops, and frames stopped by the signal are no failed frames.
  const struct {
    int signal;
    int status;
    const char* name;
    bool framesFirst;
  } cases[] = {{SIGTERM, 143, "SIGTERM", false},
               {SIGINT, 130, "SIGINT", false},
               {SIGHUP, 129, "SIGHUP", false},
               {SIGTERM, 143, "SIGTERM", true}};
  StopVideo video(5, 160, 120, "clip");
  ASSERT_EQ(video.batch({"--jobs", "2"}, "whole").status, 0);
  const std::map<std::string, std::string> whole = video.pictures("whole");
  for (const auto& c : cases) {
    const std::string out = std::string("out") + c.name + (c.framesFirst ? "-frames-first" : "");
    SCOPED_TRACE(out);
    const std::string folder = video.folder(out);
    // The signal goes out once a frame has written its first picture (under
    // a temporary name) but not put its set in place: that frame is in
    // progress.
    bool sent = false;
    const RunResult r = video.batch({"--jobs", "2"}, out, [&](int aPid) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!sent && std::chrono::steady_clock::now() < end) {
        for (int f = 0; f < video.mFrames && !sent; f++) {
          const std::string base = frameName("clip", f);
          bool writing = false;
          for (const std::string& file : testfiles::listDir(folder))
            writing = writing || (file.compare(0, base.size(), base) == 0 && file.find(".tmp") != std::string::npos);
          if (writing && !testfiles::exists(folder + "/" + base + "_denseOUT.ppm")) {
            if (c.framesFirst) {
              for (const int frame : frameProcesses(aPid)) kill(frame, c.signal);
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(aPid, c.signal);
            sent = true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    ASSERT_TRUE(sent) << "no frame was seen in progress\n" << r.out;
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string head = std::string("Stopped by ") + c.name + ": ";
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 5 frames finished; run it again with --skip-existing to label the rest\n", at),
              std::string::npos)
        << r.err;
    // The stopped frames say nothing of their own.
    EXPECT_EQ(r.err.find("frame "), std::string::npos) << r.err;
    const int finished = atoi(r.err.c_str() + at + head.size());
    EXPECT_LT(finished, 5);

    // Only whole frames, as many as the line says.
    const std::map<int, int> frames = picturesByFrame(folder, "clip", video.mFrames);
    for (const auto& frame : frames) EXPECT_EQ(frame.second, 4) << "frame " << frame.first;
    EXPECT_EQ((int)frames.size(), finished);

    // Started again it labels the rest: the video as one run makes it.
    const RunResult again = video.batch({"--jobs", "2", "--skip-existing"}, out);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("skipped (pictures exist):   " + std::to_string(finished) + "\n"), std::string::npos)
        << again.out;
    EXPECT_TRUE(video.pictures(out) == whole);
  }
}

// A frame killed while it writes a picture is a failed frame: its pictures
// and its temporary file go, also where the temporary file's name had to be
// cut short (a picture name near the file-name limit).
TEST(StopSignal, FrameKilledWhileWritingLeavesNoTemporaryFile) {
  // Every picture's temporary name is cut short: "_dense.ppm" is the
  // shortest suffix, "_initialLabels.ppm" the longest.
  const std::string name = std::string(232, 'v');
  StopVideo video(3, 200, 150, name);
  const std::string folder = video.folder("out");
  ASSERT_GT(name.size() + strlen("_0000_dense.ppm.tmpXXXXXX"), 255u);
  ASSERT_EQ(name.size() + strlen("_0000_initialLabels.ppm"), 255u);
  int killedFrame = -1;
  const RunResult r = video.batch({"--jobs", "1"}, "out", [&](int aPid) {
    // With --jobs 1 the batch has one frame process at a time.
    const int frame = stopWhileWriting(folder, [aPid] {
      const std::vector<int> frames = frameProcesses(aPid);
      return frames.empty() ? -1 : frames.front();
    });
    if (frame < 0) return;
    // The frame in progress is the one without its last picture.
    for (int f = 0; f < video.mFrames && killedFrame < 0; f++)
      if (!testfiles::exists(folder + "/" + frameName(name, f) + "_denseOUT.ppm")) killedFrame = f;
    kill(frame, SIGKILL);
  });
  ASSERT_GE(killedFrame, 0) << "no frame was caught writing\n" << r.out << r.err;
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("frame " + std::to_string(killedFrame) + ": Error: ended by signal 9"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("failed: " + std::to_string(killedFrame) + "\n"), std::string::npos) << r.err;
  const std::map<int, int> frames = picturesByFrame(folder, name, video.mFrames);
  for (int f = 0; f < video.mFrames; f++) EXPECT_EQ(frames.count(f) ? frames.at(f) : 0, f == killedFrame ? 0 : 4) << f;
}

// A single run stopped while it writes a large file removes the file's
// temporary and ends with 143.
TEST(StopSignal, SingleRunStoppedWhileWritingLeavesNoTemporaryFile) {
  TempDir dir;
  RunSetup setup;
  setup.timeLimit = 120;
  bool caught = false;
  setup.whileRunning = [&](int aPid) {
    const int writer = stopWhileWriting(dir.path(), [aPid] { return aPid; });
    if (writer < 0) return;
    caught = true;
    kill(writer, SIGTERM);
    kill(writer, SIGCONT);
  };
  const RunResult r = testfiles::run(kMake, {dir.path(), "2048", "2048", "4", "big"}, "", setup);
  ASSERT_TRUE(caught) << "no file was caught while written\n" << r.err;
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(r.err, "Stopped by SIGTERM\n");
  for (const std::string& file : testfiles::listDir(dir.path()))
    EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

// Only names that the temporary-file template of a picture gives are taken
// for its leftovers.
TEST(StopSignal, LeftoverTemporaryFilesAreFoundByTheirTemplate) {
  TempDir dir;
  const std::string picture = dir.file(std::string(250, 'p') + ".ppm");
  const std::string tmpl = COutputFile::temporaryTemplate(picture);
  ASSERT_EQ(tmpl.size() - dir.path().size() - 1, 255u);
  const std::string stem = tmpl.substr(0, tmpl.size() - 6);
  const struct {
    std::string path;
    bool removed;
  } cases[] = {
      {stem + "a1B2c3", true}, {stem + "a1B2c", false},     {stem + "a1B2.3", false},
      {picture, false},        {dir.file("other.ppm.tmpa1B2c3"), false},
  };
  for (const auto& c : cases) testfiles::writeFile(c.path, "x");
  COutputFile::removeTemporaries(picture);
  for (const auto& c : cases) EXPECT_EQ(testfiles::exists(c.path), !c.removed) << c.path.substr(dir.path().size());
}

// A re-run with other options over a complete earlier result, its frame 1
// held between its second and third file: SIGKILL of the batch and its
// frames, SIGTERM or SIGHUP to the batch, or the second rename of frame 1's
// set failing. Every frame then holds the pictures of one run, old or new,
// and a --skip-existing run completes the video as the new run makes it,
// leaving the frame that finished (its record vouches for it).
TEST(StopSignal, RerunStoppedBetweenTwoFilesKeepsEachFrameOneRun) {
  const struct {
    const char* name;
    const char* fault;
    int signal;  // sent once frame 1 holds (0: none)
    int status;  // the batch's exit status (-1: killed)
    int skipped; // frames the rerun leaves
  } cases[] = {{"SIGKILL", "pause:1:2", SIGKILL, -1, 1},
               {"SIGTERM", "pause:1:2", SIGTERM, 143, 1},
               {"SIGHUP", "pause:1:2", SIGHUP, 129, 1},
               {"rename", "rename:1:2", 0, 2, 2}};
  StopVideo video(3, 64, 48, "clip");
  ASSERT_EQ(video.batch({"--jobs", "1"}, "old").status, 0);
  ASSERT_EQ(video.batch({"--jobs", "1"}, "new", nullptr, "0.6").status, 0);
  const std::map<std::string, std::string> before = video.pictures("old"), after = video.pictures("new");
  ASSERT_EQ(before.size(), 12u);
  ASSERT_NE(before, after);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("rerun-") + c.name;
    ASSERT_EQ(testfiles::run("/bin/mkdir", {"-p", video.dir.file(out)}).status, 0);
    ASSERT_EQ(testfiles::run("/bin/cp", {"-a", video.folder("old"), video.dir.file(out)}).status, 0);
    bool held = c.signal == 0;
    const RunResult r = video.batch(
        {"--jobs", "1"}, out,
        [&](int aPid) {
          if (c.signal == 0) return;
          // Frame 1 stops itself at the fault; then the signal goes out.
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
          std::vector<int> frames;
          while (!held && std::chrono::steady_clock::now() < end) {
            frames = frameProcesses(aPid);
            held = !frames.empty() && processState(frames.front()) == 'T';
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (c.signal == SIGKILL)
            for (const int frame : frames) kill(frame, SIGKILL);
          kill(aPid, c.signal);
        },
        "0.6", c.fault);
    ASSERT_TRUE(held) << r.out << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.signal == SIGTERM || c.signal == SIGHUP) {
      EXPECT_NE(r.err.find(std::string("Stopped by ") + c.name + ": 1 of 3 frames finished"), std::string::npos)
          << r.err;
    }
    if (c.signal == 0) {
      EXPECT_NE(r.err.find("frame 1: Error: cannot write"), std::string::npos) << r.err;
    }

    // Each frame: all its pictures from the old run or all from the new one.
    const std::map<std::string, std::string> now = video.pictures(out);
    for (int f = 0; f < 3; f++) {
      int old = 0, fresh = 0;
      for (const char* suffix : kSuffixes) {
        const std::string name = frameName("clip", f) + suffix;
        const auto at = now.find(name);
        ASSERT_NE(at, now.end()) << name;
        old += at->second == before.at(name);
        fresh += at->second == after.at(name);
      }
      EXPECT_TRUE(old == 4 || fresh == 4) << "frame " << f << ": " << old << " old, " << fresh << " new pictures";
      if (f == 1) {
        EXPECT_EQ(old, 4);
      }
    }

    const RunResult again = video.batch({"--jobs", "1", "--skip-existing"}, out, nullptr, "0.6");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("skipped (pictures exist):   " + std::to_string(c.skipped) + "\n"), std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("frame 1: labelled again: "), std::string::npos) << again.out;
    EXPECT_EQ(video.pictures(out), after);
    const std::map<int, int> frames = picturesByFrame(video.folder(out), "clip", 3);
    EXPECT_EQ(frames.size(), 3u);
  }
}

// A single run over an earlier result stopped by SIGTERM between two of its
// files keeps the earlier pictures, all of them, and leaves no temporary file.
TEST(StopSignal, SingleRerunStoppedKeepsTheEarlierPictures) {
  StopVideo video(1, 64, 48, "clip");
  ASSERT_EQ(video.batch({"--jobs", "1"}, "old").status, 0);
  const std::map<std::string, std::string> before = video.pictures("old");
  RunSetup setup;
  setup.env = {"OMP_NUM_THREADS=1", "LABELSPREAD_TEST_FAULT=pause:0:2"};
  setup.timeLimit = 120;
  bool held = false;
  setup.whileRunning = [&](int aPid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held && std::chrono::steady_clock::now() < end) {
      held = processState(aPid) == 'T';
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(aPid, SIGTERM);
    kill(aPid, SIGCONT);
  };
  const RunResult r = testfiles::run(kLabelspread, {"clip_0000.ppm", "3", "clip_tracks.dat", "0", "0.6", "1", "old/"},
                                     video.dir.path(), setup);
  ASSERT_TRUE(held) << r.err;
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(r.err, "Stopped by SIGTERM\n");
  EXPECT_EQ(video.pictures("old"), before);
}

}  // namespace
