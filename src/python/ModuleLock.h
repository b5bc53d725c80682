#ifndef MODULELOCK_H
#define MODULELOCK_H

#include <mutex>

// The shared code keeps a run in process-wide values, so every function of
// the Python module that calls it holds this one lock while it does.
std::mutex& moduleLock();

#endif
