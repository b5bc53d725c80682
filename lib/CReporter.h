#ifndef CREPORTER_H
#define CREPORTER_H

#include <string>

// Where the shared code sends what it tells while it works: progress lines
// ("resolution level: 2 / 3", "load input file: ...") and warnings (a result
// is still made, but something in the input is likely not what was meant).
// The shared code prints nothing itself; every entry that reports is handed
// a reporter. The programs hand a CConsoleReporter, the Python module one
// of its own (warnings as Python warnings, progress to a callback).
class CReporter {
public:
  virtual ~CReporter() = default;
  // One progress line without its line end; "" is an empty line.
  virtual void progress(const std::string& aLine) = 0;
  // One warning without the "Warning: " start and the line end.
  virtual void warning(const std::string& aText) = 0;
};

// The programs' reporter: every progress line to standard output, every
// warning as "Warning: TEXT" to standard error, each line ended and flushed
// as it comes.
class CConsoleReporter : public CReporter {
public:
  void progress(const std::string& aLine) override;
  void warning(const std::string& aText) override;
};

#endif
