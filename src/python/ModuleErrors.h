#ifndef MODULEERRORS_H
#define MODULEERRORS_H

#include <pybind11/pybind11.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "ModuleLock.h"

// How failures of the shared code reach Python from the module's functions.

namespace py = pybind11;

// A track file that cannot be opened; raised as FileNotFoundError.
class FileMissing : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A failure of the shared code on inputs that passed the checks here.
class CoreFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A message of the shared code (which holds no console start such as
// "Error: ") without line ends at its end.
std::string bare(const std::string& aMessage);

// Runs aWork under the lock (unless aLocked is false: work that keeps all
// its state in the call). A failure of the shared code (an exception with
// its message) becomes ValueError when aInputFault, else RuntimeError;
// errors raised here for Python pass unchanged, and running out of memory
// is MemoryError. The caller holds the GIL or has released it.
template <class Work>
void runShared(Work&& aWork, bool aInputFault, bool aLocked = true) {
  std::unique_lock<std::mutex> lock(moduleLock(), std::defer_lock);
  if (aLocked) lock.lock();
  std::string message;
  try {
    aWork();
    return;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const FileMissing&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  if (message.empty()) message = "the computation failed";
  if (aInputFault) throw py::value_error(bare(message));
  throw CoreFailure(bare(message));
}

// runShared without the GIL: Python threads go on while aWork runs.
template <class Work>
void runWithoutGil(Work&& aWork, bool aInputFault, bool aLocked = true) {
  py::gil_scoped_release release;
  runShared(std::forward<Work>(aWork), aInputFault, aLocked);
}

#endif
