#ifndef MODULEREPORTER_H
#define MODULEREPORTER_H

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "CReporter.h"

// The reporter the module hands the shared code. The computation runs
// without the GIL: warnings are kept and issued as Python warnings
// (UserWarning) once it is over (finish); each progress line is kept and,
// when a callable was given, passed to it as it comes (the GIL taken for
// the call). A callable that raises is called no more; the computation goes
// on and finish raises its exception.
class CModuleReporter : public CReporter {
public:
  // aProgress: None, or a callable taking one str (the line). Needs the GIL;
  // TypeError for anything else.
  explicit CModuleReporter(pybind11::object aProgress = pybind11::none());
  void progress(const std::string& aLine) override;
  void warning(const std::string& aText) override;

  // The progress lines so far, each ended by "\n".
  const std::string& lines() const { return mLines; }

  // With the GIL held: raises the callable's exception when it raised, else
  // issues the kept warnings (stacklevel 2: the caller of the module's
  // function).
  void finish();

private:
  pybind11::object mProgress;
  std::string mLines;
  std::vector<std::string> mWarnings;
  std::unique_ptr<pybind11::error_already_set> mFailure;
};

#endif
