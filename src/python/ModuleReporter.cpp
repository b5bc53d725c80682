/*
 * Collects what a run reports: progress lines go to the callable at once, while warnings and the
 * callable's exception wait for finish(), which must run with the GIL held.
 */
#include "ModuleReporter.h"

namespace py = pybind11;

namespace {

// A message as a Python str; bytes that are no UTF-8 (a file name) become
// U+FFFD.
py::str text(const std::string& aMessage) {
  PyObject* decoded = PyUnicode_DecodeUTF8(aMessage.data(), (Py_ssize_t)aMessage.size(), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

CModuleReporter::CModuleReporter(py::object aProgress) : mProgress(std::move(aProgress)) {
  if (!mProgress.is_none() && !PyCallable_Check(mProgress.ptr()))
    throw py::type_error("progress must be None or a callable taking one str, got " +
                         py::repr(mProgress).cast<std::string>());
}

void CModuleReporter::progress(const std::string& aLine) {
  mLines += aLine + "\n";
  // The line is already kept in mLines, so lines() stays complete after a failure.
  if (mProgress.is_none() || mFailure) return;
  py::gil_scoped_acquire gil;
  try {
    mProgress(text(aLine));
  } catch (py::error_already_set& e) {
    mFailure.reset(new py::error_already_set(std::move(e)));
  }
}

void CModuleReporter::warning(const std::string& aText) {
  mWarnings.push_back(aText);
}

void CModuleReporter::finish() {
  if (mFailure) {
    std::unique_ptr<py::error_already_set> failure(std::move(mFailure));
    // Throws a copy; the original is freed with the local, and mFailure is already null.
    throw *failure;
  }
  std::vector<std::string> warnings;
  // Emptied first: a filter that turns warnings into errors makes warn raise midway, and a later
  // finish() must not repeat them.
  warnings.swap(mWarnings);
  py::object warn = py::module_::import("warnings").attr("warn");
  for (const std::string& w : warnings) warn(text(w), py::arg("stacklevel") = 2);
}
