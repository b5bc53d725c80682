#ifndef MODULEERRORS_H
#define MODULEERRORS_H

#include <pybind11/pybind11.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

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

// A message of the programs without its "Error: " or "Warning: " start.
std::string bare(const std::string& aMessage);

// Runs aWork under the lock. A failure of the shared code (an exception
// with its message) becomes ValueError when aInputFault, else RuntimeError;
// errors raised here for Python pass unchanged.
template <class Work>
void runShared(Work&& aWork, bool aInputFault) {
  std::lock_guard<std::mutex> lock(moduleLock());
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

#endif
