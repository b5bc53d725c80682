/*
 * Holds one mutex, created on first call; C++11 makes that thread-safe.
 */
#include "ModuleLock.h"

std::mutex& moduleLock() {
  static std::mutex lock;
  return lock;
}
