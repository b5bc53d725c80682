#ifndef CSTREAMCAPTURE_H
#define CSTREAMCAPTURE_H

#include <iostream>
#include <sstream>
#include <string>

// While it lives, what the shared code writes to std::cout and std::cerr
// (progress lines, warnings) is kept here instead
// of reaching the terminal of the process that loaded the module. The
// streams are process-wide: one capture at a time, under the caller's lock.
class CStreamCapture {
public:
  CStreamCapture();
  ~CStreamCapture();
  CStreamCapture(const CStreamCapture&) = delete;
  CStreamCapture& operator=(const CStreamCapture&) = delete;

  // What went to standard output or standard error so far.
  std::string output() const { return mOut.str(); }
  std::string errors() const { return mErr.str(); }

private:
  std::ostringstream mOut;
  std::ostringstream mErr;
  std::streambuf* mOldOut;
  std::streambuf* mOldErr;
};

#endif
