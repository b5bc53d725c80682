// The batch's plan: the frames of a shard, and how many frames run at a time
// with how many threads each.

#include "cli/CFrameBatch.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cli/CFrameBatchThreads.h"

std::vector<int> CFrameBatch::shardFrames(const RunArguments& aInputs) {
  std::vector<int> frames;
  const long long first = aInputs.frames.first();
  for (long long f = first + aInputs.shardIndex; f <= aInputs.frames.last(); f += aInputs.shardCount)
    frames.push_back((int)f);
  return frames;
}

int CFrameBatch::cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? (int)online : 1;
}

bool threadsSetByUser() {
  const char* threads = std::getenv("OMP_NUM_THREADS");
  return threads != nullptr && threads[0] != '\0';
}

int CFrameBatch::threadsPerFrame(int aJobs) {
  // omp_get_max_threads only reads the setting; it starts no thread, so the
  // parent stays safe to fork.
  if (threadsSetByUser()) return std::max(1, omp_get_max_threads());
  return std::max(1, cores() / std::max(1, aJobs));
}

int CFrameBatch::defaultJobs() {
  if (threadsSetByUser()) return std::max(1, cores() / std::max(1, omp_get_max_threads()));
  return cores();
}
