#ifndef LABELSPREAD_CFRAMEBATCH_H
#define LABELSPREAD_CFRAMEBATCH_H

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run/RunArguments.h"

class CTrackPoints;

// Labels the frames of a video in one run (--frames). The track file is read
// once; every frame then runs the whole single-image pipeline in a process
// of its own, forked from this one with the track points already read, so
// the process-wide values of one frame never meet another's and a frame's
// pictures are exactly those of the single run. At most `jobs` frames run at
// a time, so at most that many frames are in memory. Each frame puts its
// pictures into place as one set and then its completion record; a frame
// that fails keeps its earlier pictures, and the others go on. SIGINT,
// SIGTERM or SIGHUP stops the batch: the signal goes on to the running
// frames, which are waited for (kStopWait seconds at most, or until a second
// signal, then they are killed); the unfinished frames' temporary files are
// removed and their earlier pictures kept, one line tells how many frames
// finished, and the status is 128 + the signal.
class CFrameBatch {
public:
  // The single-image run: loads, labels and writes; returns its exit status.
  typedef int (*RunOne)(RunArguments& aInputs);

  CFrameBatch(const RunArguments& aInputs, RunOne aRunOne) : mInputs(aInputs), mRunOne(aRunOne) {}

  // Runs the frames of the range and shard; returns 0 when none failed,
  // kExitFailure when some did (listed on standard error), 130, 143 or 129
  // when stopped by SIGINT, SIGTERM or SIGHUP. Throws EFileError when the track file cannot
  // be read or the output folder cannot be made.
  int run();

  // Seconds a stopped batch waits for its running frames to end.
  static constexpr int kStopWait = 5;
  // Seconds a frame stopped by a signal waits for the batch's own signal.
  static constexpr double kStopGrace = 0.2;

  // Frames of the range that belong to the shard, in increasing order.
  static std::vector<int> shardFrames(const RunArguments& aInputs);

  // Processors this process may run on.
  static int cores();
  // OpenMP threads of one frame when aJobs frames run at a time: the
  // OMP_NUM_THREADS setting when there is one, else the cores shared out.
  static int threadsPerFrame(int aJobs);
  // Frames at the same time when --jobs is not given: with OMP_NUM_THREADS
  // set, as many as fit the cores with that many threads each; else one per
  // core (each frame then runs on one thread).
  static int defaultJobs();

private:
  struct FileState {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
  };
  struct Running {
    int pid = -1;
    int frame = 0;
    std::string image;
    std::vector<std::string> pictures;
    std::vector<FileState> before;
    FILE* log = nullptr;  // receives the frame's standard error
    double start = 0.0;
  };

  static FileState fileState(const std::string& aPath);
  // Starts frame aFrame in a child process; false (after reporting) when no
  // process could be started.
  bool start(int aFrame, const CTrackPoints& aTracks, int aThreads, std::vector<Running>& aRunning);
  // Reports how a finished frame went; removes the pictures of a failed one.
  // A frame that did not finish while the batch stops is not reported.
  bool finish(Running& aRun, int aWaitStatus, bool aStopping);
  void removeNewPictures(const Running& aRun, bool aKilled) const;
  // Waits for a stop signal or, with aFrameEnds, for a frame to end, at most
  // aSeconds (< 0: one second); returns the stop signal taken, or 0.
  int waitForEvent(double aSeconds, bool aFrameEnds) const;
  // Sends aSignal to every running frame.
  static void signalFrames(const std::vector<Running>& aRunning, int aSignal);

  double now() const;
  void clearRunningLine();
  void showRunningLine();

  RunArguments mInputs;  // with the digest of the track file as read
  RunOne mRunOne;
  bool mTerminal = false;
  bool mLineShown = false;
  int mTotal = 0;      // frames of the shard
  int mDone = 0;       // finished, skipped included
  int mProcessed = 0;  // finished, skipped not included
  int mToDo = 0;       // frames to label (not skipped)
  int mFinished = 0;   // labelled or skipped
  int mParent = 0;     // process id of the batch
  double mStart = 0.0;
  sigset_t mChildMask;  // the signal mask the frames' processes start with
};

#endif
