/*
 * Hands out a file's bytes in order and tells whether it holds a given amount; when the size is
 * unknown, holds() reads ahead into mAhead, which read() drains before it turns to the file again.
 */
#include "internal/CInputStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bytes read ahead per call of fread.
const size_t kAheadChunk = 1 << 16;

}  // namespace

size_t CInputStream::read(unsigned char* aBuffer, size_t aCount) {
  size_t done = 0;
  if (mAheadAt < mAhead.size()) {
    done = std::min(aCount, mAhead.size() - mAheadAt);
    memcpy(aBuffer, mAhead.data() + mAheadAt, done);
    mAheadAt += done;
    if (mAheadAt == mAhead.size()) {
      // Assigning an empty vector lets the buffer's memory go, which clear() would keep.
      mAhead = std::vector<unsigned char>();
      mAheadAt = 0;
    }
  }
  if (done < aCount) {
    const size_t got = fread(aBuffer + done, 1, aCount - done, mFile);
    mArrived += (long long)got;
    done += got;
  }
  return done;
}

bool CInputStream::holds(double aBytes) {
  if (mFileSize >= 0) return (double)mFileSize >= aBytes;
  while ((double)mArrived < aBytes) {
    // With 4096 bytes arrived and 100000 asked for, the pieces are 65536, then 30368.
    const size_t want = (size_t)std::min<double>((double)kAheadChunk, std::ceil(aBytes - (double)mArrived));
    const size_t have = mAhead.size();
    mAhead.resize(have + want);
    const size_t got = fread(mAhead.data() + have, 1, want, mFile);
    mAhead.resize(have + got);
    mArrived += (long long)got;
    if (got < want) break;
  }
  return (double)mArrived >= aBytes;
}
