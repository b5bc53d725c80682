#ifndef FUZZFILE_H
#define FUZZFILE_H

// The readers under test take file names: each fuzz input is written to a
// temporary file of this process, removed again when the object goes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

// Ends the run as a crash (which the fuzzer and the replay test report) when
// a property of a target does not hold.
#define FUZZ_CHECK(aCondition)                                                    \
  do {                                                                            \
    if (!(aCondition)) {                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #aCondition); \
      abort();                                                                    \
    }                                                                             \
  } while (0)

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

  // The readers report bad files on the standard streams; silence them.
  static void silenceStreams() {
    std::cerr.setstate(std::ios::badbit);
    std::cout.setstate(std::ios::badbit);
  }

private:
  std::string mPath;
};

#endif
