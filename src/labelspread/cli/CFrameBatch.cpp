#include "cli/CFrameBatch.h"

#include <fcntl.h>
#include <omp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "cli/CFrameBatchThreads.h"
#include "COutputFile.h"
#include "video/CTrackPoints.h"
#include "CUtility.h"
#include "EFileError.h"
#include "ExitStatus.h"
#include "NDigest.h"
#include "run/ColourModelFrames.h"
#include "run/RunOutputs.h"

namespace {

// Progress lines nobody reads (--quiet).
class SilentReporter : public CReporter {
public:
  void progress(const std::string&) override {}
  void warning(const std::string&) override {}
};

// The signals the batch takes in its loop: the stop signals and a frame's end.
sigset_t batchEvents() {
  sigset_t events;
  sigemptyset(&events);
  for (const int sig : COutputFile::kStopSignals) sigaddset(&events, sig);
  sigaddset(&events, SIGCHLD);
  return events;
}

bool isStopSignal(int aSignal) {
  for (const int sig : COutputFile::kStopSignals)
    if (aSignal == sig) return true;
  return false;
}

// A frame process ended by a stop signal, by its handler (status 128 + the
// signal) or by the signal itself.
bool stoppedBySignal(int aWaitStatus) {
  if (WIFSIGNALED(aWaitStatus)) return isStopSignal(WTERMSIG(aWaitStatus));
  return WIFEXITED(aWaitStatus) && WEXITSTATUS(aWaitStatus) > 128 && isStopSignal(WEXITSTATUS(aWaitStatus) - 128);
}

}  // namespace

double CFrameBatch::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool CFrameBatch::start(int aFrame, const CTrackPoints& aTracks, int aThreads, std::vector<Running>& aRunning) {
  Running run;
  run.frame = aFrame;
  run.image = mInputs.framePattern.format(aFrame);
  run.pictures = outputPictures(mInputs, run.image);
  run.pictures.push_back(completionRecordPath(mInputs, run.image));
  for (const std::string& picture : run.pictures) {
    run.before.push_back(fileState(picture));
    // What a frame killed in an earlier run left.
    COutputFile::removeTemporaries(picture);
  }
  run.log = tmpfile();
  if (run.log == nullptr) {
    clearRunningLine();
    std::cerr << "Error: frame " << aFrame << ": cannot create a file for its messages: " << strerror(errno)
              << std::endl;
    return false;
  }
  // Nothing buffered may be written twice, by the parent and by the child.
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  run.start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    fclose(run.log);
    clearRunningLine();
    std::cerr << "Error: frame " << aFrame << ": cannot start a process for it: " << strerror(err) << std::endl;
    return false;
  }
  if (pid == 0) {
    // The frame ends (removing its temporary files) when the batch dies
    // without stopping it, and takes stop signals again.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != mParent) _exit(kExitFailure);
    sigprocmask(SIG_SETMASK, &mChildMask, nullptr);
    // The frame's own progress lines are not shown; its messages go to the
    // log, which the parent shows once the frame has finished.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    dup2(fileno(run.log), STDERR_FILENO);
    if (!threadsSetByUser()) omp_set_num_threads(aThreads);
    RunArguments frame = mInputs;
    frame.hasFrames = false;
    frame.imageArg = run.image;
    frame.frameNo = aFrame;
    frame.tracks = &aTracks;
    frame.writeRecord = true;
    const int status = mRunOne(frame);
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    _exit(status);
  }
  run.pid = pid;
  aRunning.push_back(run);
  return true;
}

void CFrameBatch::signalFrames(const std::vector<Running>& aRunning, int aSignal) {
  // A frame not yet waited for keeps its process id, so no other process
  // can be hit.
  for (const Running& r : aRunning) {
    kill(r.pid, aSignal);
    if (aSignal != SIGKILL) kill(r.pid, SIGCONT);
  }
}

int CFrameBatch::waitForEvent(double aSeconds, bool aFrameEnds) const {
  sigset_t events = batchEvents();
  if (!aFrameEnds) sigdelset(&events, SIGCHLD);
  // A frame's end is also looked for every second, whatever became of its
  // SIGCHLD.
  const double wait = aSeconds < 0.0 || aSeconds > 1.0 ? 1.0 : std::max(0.0, aSeconds);
  timespec timeout;
  timeout.tv_sec = (time_t)wait;
  timeout.tv_nsec = (long)((wait - (double)timeout.tv_sec) * 1e9);
  const int sig = sigtimedwait(&events, nullptr, &timeout);
  return isStopSignal(sig) ? sig : 0;
}

int CFrameBatch::run() {
  const std::vector<int> frames = shardFrames(mInputs);
  mTotal = (int)frames.size();
  mTerminal = !mInputs.quiet && isatty(STDOUT_FILENO) == 1;

  // The track file's digest is taken before it is read: a file changed
  // while it is read gives frames whose records fail the next check.
  mInputs.tracksDigest = NDigest::ofFile(fullPath(mInputs.labelsArg));
  CTrackPoints tracks;
  tracks.read(mInputs.labelsArg.c_str());
  // The labelled frames of the colour model, likewise read once.
  ColourModelFrames colourFrames;
  if (!mInputs.colourModel.empty()) {
    std::string why;
    CConsoleReporter console;
    SilentReporter silent;
    colourFrames = readColourModelFrames(colourModelPaths(mInputs.colourModel, why),
                                         CClassTable::read(mInputs.classesFile),
                                         mInputs.quiet ? (CReporter&)silent : console);
    mInputs.colourFrames = &colourFrames;
  }

  std::vector<int> toDo;
  int skipped = 0;
  std::vector<std::string> relabelled;
  for (int f : frames) {
    // A frame whose process ended while its set was renamed into place
    // is finished first from its journal.
    const std::string problem = finishInterruptedSet(mInputs, mInputs.framePattern.format(f));
    if (!problem.empty()) std::cerr << "Warning: frame " << f << ": " << problem << std::endl;
    // A frame is left only when its completion record vouches for its
    // pictures; one with pictures but no such record is labelled again.
    const std::string why = mInputs.skipExisting ? recordMismatch(mInputs, f, mInputs.framePattern.format(f)) : "-";
    if (why.empty()) {
      skipped++;
      continue;
    }
    toDo.push_back(f);
    bool any = false;
    if (mInputs.skipExisting)
      for (const std::string& picture : outputPictures(mInputs, mInputs.framePattern.format(f)))
        any = any || fileState(picture).exists;
    if (any) relabelled.push_back("frame " + std::to_string(f) + ": labelled again: " + why);
  }
  mToDo = (int)toDo.size();
  mDone = skipped;
  mFinished = skipped;
  // One output folder for all frames unless the pattern numbers the
  // directories: it is made before the first frame, so a folder that cannot
  // be made is one error instead of one per frame.
  if (!toDo.empty() && !mInputs.framePattern.inDirectory()) {
    std::string dir, name, ending;
    const std::string image = mInputs.framePattern.format(toDo.front());
    CUtility::decomposeFileName(&image, &dir, &name, &ending);
    makeResultFolder(resultFolder(mInputs, dir), mInputs.hasOutputDir);
  }

  const int jobs = std::max(1, std::min(mInputs.jobs > 0 ? mInputs.jobs : defaultJobs(), std::max(1, mToDo)));
  const int threads = threadsPerFrame(jobs);
  if (!mInputs.quiet) {
    std::cout << "frames:                     " << mTotal;
    if (mInputs.shardCount > 1) std::cout << " (shard " << mInputs.shardIndex << " of " << mInputs.shardCount << ")";
    std::cout << std::endl;
    if (mInputs.skipExisting) std::cout << "skipped (pictures exist):   " << skipped << std::endl;
    for (const std::string& line : relabelled) std::cout << line << std::endl;
    std::cout << "jobs:                       " << jobs << " (" << threads << " thread" << (threads == 1 ? "" : "s")
              << " each)" << std::endl;
  }

  // From here the stop signals are taken in the loop below (waitForEvent),
  // between two of its steps; the frames' processes take them again at once.
  signal(SIGCHLD, SIG_DFL);
  const sigset_t events = batchEvents();
  sigprocmask(SIG_BLOCK, &events, &mChildMask);
  mParent = getpid();

  mStart = now();
  std::vector<int> failed;
  std::vector<Running> running;
  size_t next = 0;
  int stopSignal = 0;
  double stopAt = 0.0;
  bool killed = false;
  showRunningLine();
  while ((stopSignal == 0 && next < toDo.size()) || !running.empty()) {
    while (stopSignal == 0 && running.size() < (size_t)jobs && next < toDo.size()) {
      const int frame = toDo[next++];
      if (!start(frame, tracks, threads, running)) {
        failed.push_back(frame);
        mDone++;
        mProcessed++;
      }
    }
    if (running.empty()) continue;
    int waitStatus = 0;
    const pid_t pid = waitpid(-1, &waitStatus, WNOHANG);
    if (pid < 0 && errno != EINTR) {
      // No child left to wait for: nothing that still runs can be reported.
      for (Running& r : running) {
        if (stopSignal == 0) failed.push_back(r.frame);
        if (r.log != nullptr) fclose(r.log);
      }
      running.clear();
      break;
    }
    if (pid > 0) {
      const auto it = std::find_if(running.begin(), running.end(), [pid](const Running& r) { return r.pid == pid; });
      if (it == running.end()) continue;
      Running ended = *it;
      running.erase(it);
      // Ctrl-C and a scheduler signal the frames together with the batch, and
      // a frame may end before the batch's own signal is taken: a frame
      // stopped by a stop signal waits a moment for it.
      if (stopSignal == 0 && stoppedBySignal(waitStatus)) {
        stopSignal = waitForEvent(kStopGrace, false);
        stopAt = now();
        if (stopSignal != 0) signalFrames(running, stopSignal);
      }
      if (finish(ended, waitStatus, stopSignal != 0)) {
        mFinished++;
      } else if (stopSignal == 0) {
        failed.push_back(ended.frame);
      }
      mDone++;
      mProcessed++;
      showRunningLine();
      continue;
    }
    const double left = stopSignal == 0 ? -1.0 : stopAt + kStopWait - now();
    const int sig = waitForEvent(left, true);
    if (stopSignal == 0 && sig != 0) {
      stopSignal = sig;
      stopAt = now();
      signalFrames(running, sig);
    } else if (stopSignal != 0 && !killed && (sig != 0 || now() >= stopAt + kStopWait)) {
      // A second signal, or frames that outlast the wait, end at once.
      killed = true;
      stopAt = now();
      signalFrames(running, SIGKILL);
    } else if (killed && now() >= stopAt + kStopWait) {
      // Frames that not even SIGKILL ends (stuck in a hung file system) are
      // given up; what they wrote is removed now.
      for (Running& r : running) {
        removeNewPictures(r, true);
        fclose(r.log);
      }
      running.clear();
    }
  }
  clearRunningLine();

  if (stopSignal != 0) {
    std::cerr << "Stopped by " << COutputFile::stopSignalName(stopSignal) << ": " << mFinished << " of "
              << mTotal << " frame" << (mTotal == 1 ? "" : "s") << " finished";
    if (!failed.empty()) std::cerr << ", " << failed.size() << " failed";
    std::cerr << "; run it again with --skip-existing to label the rest" << std::endl;
    return 128 + stopSignal;
  }
  if (!mInputs.quiet)
    std::cout << "frames labelled:            " << mProcessed - (int)failed.size() << " of " << mTotal << " ("
              << skipped << " skipped, " << failed.size() << " failed) in " << std::fixed << std::setprecision(2)
              << now() - mStart << " seconds" << std::endl;
  std::cout.unsetf(std::ios::floatfield);
  if (failed.empty()) return kExitOk;
  std::sort(failed.begin(), failed.end());
  std::cerr << "Error: " << failed.size() << " of " << mTotal << " frame" << (mTotal == 1 ? "" : "s")
            << " failed:";
  for (int f : failed) std::cerr << ' ' << f;
  std::cerr << std::endl;
  return kExitFailure;
}
