// What the batch keeps and tells of its frames: the state of their
// pictures before and after, the pictures a failed frame leaves, its
// messages and time, and the running line.

#include "cli/CFrameBatch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "COutputFile.h"
#include "run/RunOutputs.h"

CFrameBatch::FileState CFrameBatch::fileState(const std::string& aPath) {
  FileState state;
  struct stat st;
  if (stat(aPath.c_str(), &st) == 0) {
    state.exists = true;
    state.device = (unsigned long long)st.st_dev;
    state.inode = (unsigned long long)st.st_ino;
  }
  return state;
}

void CFrameBatch::clearRunningLine() {
  if (!mLineShown) return;
  std::cout << "\r\033[K" << std::flush;
  mLineShown = false;
}

void CFrameBatch::showRunningLine() {
  if (!mTerminal) return;
  std::ostringstream line;
  line << "frames done: " << mDone << " / " << mTotal;
  const int left = mToDo - mProcessed;
  if (mProcessed > 0 && left > 0)
    line << ", about " << std::fixed << std::setprecision(0) << (now() - mStart) / mProcessed * left
         << " seconds left";
  std::cout << "\r\033[K" << line.str() << std::flush;
  mLineShown = true;
}

void CFrameBatch::removeNewPictures(const Running& aRun, bool aKilled) const {
  // A frame whose set went into place before it was stopped is whole; one
  // killed while its set was renamed leaves new pictures beside old ones,
  // which go: the frame keeps only pictures of the earlier run.
  const bool whole = recordMismatch(mInputs, aRun.frame, aRun.image).empty();
  for (size_t i = 0; i < aRun.pictures.size() && !whole; i++) {
    const FileState after = fileState(aRun.pictures[i]);
    const FileState& before = aRun.before[i];
    // A picture is replaced by renaming a new file over it, so a picture
    // this frame wrote has another inode than before.
    if (after.exists && (!before.exists || after.device != before.device || after.inode != before.inode))
      unlink(aRun.pictures[i].c_str());
  }
  // A frame killed while writing leaves its temporary files.
  for (size_t i = 0; i < aRun.pictures.size() && aKilled; i++) COutputFile::removeTemporaries(aRun.pictures[i]);
}

bool CFrameBatch::finish(Running& aRun, int aWaitStatus, bool aStopping) {
  const double seconds = now() - aRun.start;
  const bool ok = WIFEXITED(aWaitStatus) && WEXITSTATUS(aWaitStatus) == 0;
  std::string messages;
  if (fflush(aRun.log) == 0 && fseek(aRun.log, 0, SEEK_SET) == 0) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), aRun.log)) > 0) messages.append(buffer, n);
  }
  fclose(aRun.log);
  aRun.log = nullptr;
  if (!ok && WIFSIGNALED(aWaitStatus)) {
    // Killed while its set was renamed: the set is finished from its
    // journal (its pictures were all written), so no earlier picture is
    // lost and no mix is left.
    const std::string problem = finishInterruptedSet(mInputs, aRun.image);
    if (!problem.empty()) messages += "Warning: " + problem + "\n";
  }
  if (!ok) removeNewPictures(aRun, aStopping || WIFSIGNALED(aWaitStatus));
  if (!ok && aStopping) return false;
  if (!messages.empty() && messages.back() != '\n') messages += '\n';
  if (WIFSIGNALED(aWaitStatus))
    messages += "Error: ended by signal " + std::to_string(WTERMSIG(aWaitStatus)) + " (" +
                strsignal(WTERMSIG(aWaitStatus)) + ")\n";

  clearRunningLine();
  std::istringstream lines(messages);
  std::string line;
  while (std::getline(lines, line)) std::cerr << "frame " << aRun.frame << ": " << line << '\n';
  std::cerr.flush();
  if (!mInputs.quiet) {
    std::cout << "frame " << aRun.frame << ": " << std::fixed << std::setprecision(2) << seconds
              << (ok ? " seconds" : " seconds, failed") << std::endl;
    std::cout.unsetf(std::ios::floatfield);
  }
  return ok;
}
