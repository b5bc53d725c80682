#ifndef TESTFILES_H
#define TESTFILES_H

#include <functional>
#include <string>
#include <vector>

#include "CTensor.h"

// Helpers for tests that work with files and run the programs.
namespace testfiles {

// A fresh empty directory under the system's temporary folder, removed with
// its contents when the object goes out of scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return mPath; }
  std::string file(const std::string& aName) const { return mPath + "/" + aName; }

private:
  std::string mPath;
};

// The bytes of a file. A missing file (or a directory) fails the current
// test, so two runs that both write nothing never compare equal.
std::string readFile(const std::string& aPath);
void writeFile(const std::string& aPath, const std::string& aBytes);
bool exists(const std::string& aPath);
// Names of the entries of a directory, sorted.
std::vector<std::string> listDir(const std::string& aPath);

// Reads aBytes as an image through a pipe (a writer thread feeds it while
// the reader reads /dev/fd/N) with the reading flags aFlags; returns the
// reader's message, "" when the image was read.
std::string readThroughPipe(const std::string& aBytes, CTensor<float>& aImage, int aFlags = 0);

// Binary P6 (or P5 when aChannels is 1) file text for interleaved samples.
std::string ppmBytes(int aXSize, int aYSize, const std::vector<unsigned char>& aSamples, int aChannels = 3);
// A tensor as a P6 file.
void writePPM(const std::string& aPath, const CTensor<float>& aImage);

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  long peakKb = 0;       // peak resident memory of the process, in kB
  double cpuSeconds = 0.0;  // processor time of the process, user and system
  double seconds = 0.0;  // wall time
};

// What run() gives the program besides its arguments.
struct RunSetup {
  std::vector<std::string> env;  // extra environment assignments (NAME=VALUE)
  std::string input;             // standard input (a pipe holding these bytes, at most 64 kB)
  int timeLimit = 0;             // seconds after which the program is killed (0: none)
  long fileSizeLimit = 0;        // largest file the program may write, in bytes (0: no limit)
  // Called with the program's process id once it has started; run() then
  // waits for the program to end (to signal a running program).
  std::function<void(int aPid)> whileRunning;
};

// Runs aProgram with aArgs in directory aWorkDir ("" for the current one),
// with extra environment assignments (NAME=VALUE), capturing both streams.
RunResult run(const std::string& aProgram, const std::vector<std::string>& aArgs, const std::string& aWorkDir = "",
              const std::vector<std::string>& aEnv = {});
RunResult run(const std::string& aProgram, const std::vector<std::string>& aArgs, const std::string& aWorkDir,
              const RunSetup& aSetup);

}  // namespace testfiles

#endif
