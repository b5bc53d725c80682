#include "ExitStatus.h"

#include <exception>
#include <iostream>
#include <new>

ExitStatus reportFailure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error: unexpected failure" << std::endl;
  }
  return kExitFailure;
}
