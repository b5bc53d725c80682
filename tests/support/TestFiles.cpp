/*
 * Gives tests scratch directories, file access, image input through a pipe, and a way to run a
 * program and measure it. run() points both output streams at temporary files, forks, applies the
 * setup in the child before execv, then waits in the parent and collects status, resource use and
 * output. The shorter run() wraps its environment list in a RunSetup and passes it on. Trouble
 * shows in different ways: TempDir's constructor throws, readFile() fails the current test, and a
 * child that cannot start the program exits with 127.
 */
#include "TestFiles.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "EFileError.h"
#include "EInvalidFileFormat.h"
#include "PipeFeed.h"

namespace testfiles {

std::string readThroughPipe(const std::string& aBytes, CTensor<float>& aImage, int aFlags) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  // feedPipe closes fds[1] itself, so this function must leave that end alone. aBytes outlives the
  // thread because the join comes before the return.
  std::thread writer(feedPipe, fds[1], aBytes.data(), aBytes.size());
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  std::string err;
  try {
    aImage.readFromPPM(path.c_str(), aFlags);
  } catch (const EFileError& e) {
    err = e.what();
  } catch (const EInvalidFileFormat& e) {
    err = e.what();
  }
  // A reader that stops early leaves the writer blocked on a full pipe:
  // closing the last read end ends its write.
  close(fds[0]);
  writer.join();
  return err;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X in place, so
  // it needs a writable string.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lstest.XXXXXX";
  if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
  mPath = tmpl;
}

TempDir::~TempDir() {
  const std::string cmd = "rm -rf '" + mPath + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

std::string readFile(const std::string& aPath) {
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // ADD_FAILURE does not stop the test: the caller goes on with an empty string.
    ADD_FAILURE() << "no such file: " << aPath;
    return std::string();
  }
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary);
  out << aBytes;
}

bool exists(const std::string& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& aPath) {
  std::vector<std::string> names;
  if (DIR* d = opendir(aPath.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ppmBytes(int aXSize, int aYSize, const std::vector<unsigned char>& aSamples, int aChannels) {
  std::string s = (aChannels == 1 ? "P5\n" : "P6\n") + std::to_string(aXSize) + " " + std::to_string(aYSize) + "\n255\n";
  s.append(aSamples.begin(), aSamples.end());
  return s;
}

void writePPM(const std::string& aPath, const CTensor<float>& aImage) { aImage.writeToPPM(aPath.c_str()); }

RunResult run(const std::string& aProgram, const std::vector<std::string>& aArgs, const std::string& aWorkDir,
              const std::vector<std::string>& aEnv) {
  RunSetup setup;
  setup.env = aEnv;
  return run(aProgram, aArgs, aWorkDir, setup);
}

RunResult run(const std::string& aProgram, const std::vector<std::string>& aArgs, const std::string& aWorkDir,
              const RunSetup& aSetup) {
  // The output goes to files rather than pipes, so the program can write more than a pipe holds
  // while the parent just waits.
  char outName[] = "/tmp/lsout.XXXXXX";
  char errName[] = "/tmp/lserr.XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (!aSetup.input.empty()) {
      // The bytes wait in the pipe; its end of file comes right after them.
      int fds[2];
      if (pipe(fds) != 0) _exit(127);
      if (write(fds[1], aSetup.input.data(), aSetup.input.size()) != (ssize_t)aSetup.input.size()) _exit(127);
      // Left open, this write end would pass through execv into the program, which would then wait
      // for an end of file that cannot come.
      close(fds[1]);
      dup2(fds[0], 0);
      close(fds[0]);
    }
    // This comes before execv, so a relative aProgram is looked up from aWorkDir.
    if (!aWorkDir.empty() && chdir(aWorkDir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, hence the copy.
    for (const std::string& e : aSetup.env) putenv(strdup(e.c_str()));
    if (aSetup.fileSizeLimit > 0) {
      // The captured streams are regular files too, so the limit also applies to them.
      const struct rlimit limit = {(rlim_t)aSetup.fileSizeLimit, (rlim_t)aSetup.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // A pending alarm survives exec and ends a program that runs too long.
    if (aSetup.timeLimit > 0) alarm((unsigned)aSetup.timeLimit);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(aProgram.c_str()));
    for (const std::string& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(aProgram.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stream buffers inherited from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
  }
  if (aSetup.whileRunning) aSetup.whileRunning((int)pid);
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof(usage));
  // wait4 reports the usage of this one child, where getrusage would add up all children waited
  // for so far.
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKb = usage.ru_maxrss;
  result.cpuSeconds = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
                      usage.ru_stime.tv_usec / 1e6;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  close(outFd);
  close(errFd);
  result.out = readFile(outName);
  result.err = readFile(errName);
  unlink(outName);
  unlink(errName);
  return result;
}

}  // namespace testfiles
