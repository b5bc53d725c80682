#ifndef FUZZFILE_H
#define FUZZFILE_H

// The readers under test take file names: each fuzz input is written to a
// temporary file of this process, removed again when the object goes. Built
// with FUZZ_THROUGH_PIPE, the input is fed through a pipe instead, as from
// `cat input | program /dev/stdin`: the file name is /dev/fd/N of the pipe's
// read end, and a thread writes the input into it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "PipeFeed.h"

// Ends the run as a crash (which the fuzzer and the replay test report) when
// a property of a target does not hold.
#define FUZZ_CHECK(aCondition)                                                    \
  do {                                                                            \
    if (!(aCondition)) {                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #aCondition); \
      abort();                                                                    \
    }                                                                             \
  } while (0)

// The readers report bad files on the standard streams; silence them.
inline void silenceFuzzStreams() {
  std::cerr.setstate(std::ios::badbit);
  std::cout.setstate(std::ios::badbit);
}

#ifndef FUZZ_THROUGH_PIPE

class FuzzFile {
public:
  FuzzFile(const char* aSuffix, const uint8_t* aData, size_t aSize)
      : mPath("/tmp/fuzz." + std::to_string(getpid()) + aSuffix) {
    if (FILE* f = fopen(mPath.c_str(), "wb")) {
      fwrite(aData, 1, aSize, f);
      fclose(f);
    }
  }
  ~FuzzFile() { unlink(mPath.c_str()); }
  const char* path() const { return mPath.c_str(); }
  static void silenceStreams() { silenceFuzzStreams(); }

private:
  std::string mPath;
};

#else

class FuzzFile {
public:
  FuzzFile(const char*, const uint8_t* aData, size_t aSize) : mData(aData, aData + aSize) {
    if (pipe(mFds) != 0) abort();
    mPath = "/dev/fd/" + std::to_string(mFds[0]);
    mWriter = std::thread(feedPipe, mFds[1], mData.data(), mData.size());
  }
  // Closing the last read end ends a write still waiting for the reader.
  ~FuzzFile() {
    close(mFds[0]);
    mWriter.join();
  }
  const char* path() const { return mPath.c_str(); }
  static void silenceStreams() { silenceFuzzStreams(); }

private:
  std::vector<uint8_t> mData;
  int mFds[2] = {-1, -1};
  std::string mPath;
  std::thread mWriter;
};

#endif

#endif
