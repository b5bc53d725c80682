#include "NDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace NDigest {
namespace {

const uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
const uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
const uint64_t kPrime3 = 0x165667B19E3779F9ULL;
const uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
const uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;
const size_t kStripe = 32;

inline uint64_t rotl(uint64_t aValue, int aBits) { return (aValue << aBits) | (aValue >> (64 - aBits)); }

// Eight bytes as a little-endian number, on any machine.
inline uint64_t word64(const unsigned char* aBytes) {
  uint64_t value;
  memcpy(&value, aBytes, sizeof(value));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

inline uint64_t mixIn(uint64_t aLane, uint64_t aWord) { return rotl(aLane + aWord * kPrime2, 31) * kPrime1; }

// The running state: four lanes over whole stripes, the stripe not yet
// complete, and the bytes taken.
struct State {
  uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  unsigned char pending[kStripe];
  size_t pendingSize = 0;
  uint64_t total = 0;

  void stripe(const unsigned char* aBytes) {
    for (int l = 0; l < 4; l++) lanes[l] = mixIn(lanes[l], word64(aBytes + 8 * l));
  }

  void add(const unsigned char* aBytes, size_t aSize) {
    total += aSize;
    if (pendingSize > 0) {
      const size_t take = std::min(kStripe - pendingSize, aSize);
      memcpy(pending + pendingSize, aBytes, take);
      pendingSize += take;
      aBytes += take;
      aSize -= take;
      if (pendingSize < kStripe) return;
      stripe(pending);
      pendingSize = 0;
    }
    for (; aSize >= kStripe; aBytes += kStripe, aSize -= kStripe) stripe(aBytes);
    memcpy(pending, aBytes, aSize);
    pendingSize = aSize;
  }

  uint64_t finish() const {
    uint64_t hash = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    for (int l = 0; l < 4; l++) hash = (hash ^ mixIn(0, lanes[l])) * kPrime1 + kPrime4;
    hash += total;
    size_t at = 0;
    for (; at + 8 <= pendingSize; at += 8) hash = rotl(hash ^ mixIn(0, word64(pending + at)), 27) * kPrime1 + kPrime4;
    for (; at < pendingSize; at++) hash = rotl(hash ^ (pending[at] * kPrime5), 11) * kPrime1;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
  }
};

}  // namespace

uint64_t ofBytes(const void* aData, size_t aSize) {
  State state;
  state.add(static_cast<const unsigned char*>(aData), aSize);
  return state.finish();
}

std::string ofFile(const std::string& aPath) {
  // Not blocking on a FIFO: only a regular file is read.
  const int fd = open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "";
  }
  State state;
  unsigned char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return "";
    }
    state.add(buffer, (size_t)n);
  }
  close(fd);
  char text[48];
  snprintf(text, sizeof(text), "%llu:%016llx", (unsigned long long)state.total, (unsigned long long)state.finish());
  return text;
}

}  // namespace NDigest
