#include "segmentation/CSegmentPainter.h"

#include <algorithm>

#include "CImageFile.h"

namespace {

// The offset list grows to this radius at most (about 8.8 million changes,
// enough for a million segments that all ask for one corner colour); farther
// colours are found by the shell search.
const int kMaxListRadius = 128;

// A change (dr, dg, db) with its squared length, packed so that the natural
// order of the numbers is (squared length, dr, dg, db).
long long packOffset(int dr, int dg, int db) {
  const long long d2 = (long long)dr * dr + (long long)dg * dg + (long long)db * db;
  return (d2 << 27) | ((long long)(dr + 256) << 18) | ((long long)(dg + 256) << 9) | (long long)(db + 256);
}

void unpackOffset(long long aPacked, int& dr, int& dg, int& db) {
  dr = (int)((aPacked >> 18) & 511) - 256;
  dg = (int)((aPacked >> 9) & 511) - 256;
  db = (int)(aPacked & 511) - 256;
}

bool lexicallyBefore(long long d2, const int d[3], long long bestD2, const int best[3]) {
  if (d2 != bestD2) return d2 < bestD2;
  if (d[0] != best[0]) return d[0] < best[0];
  if (d[1] != best[1]) return d[1] < best[1];
  return d[2] < best[2];
}

}  // namespace

CSegmentPainter::CSegmentPainter() : mTaken(1 << 24, false), mRadius(0) {}

void CSegmentPainter::extendOffsets(int aRadius) {
  // Appends every change of squared length above the old radius^2 and up to
  // aRadius^2, in order, so the list stays sorted and resume positions valid.
  const long long low = (long long)mRadius * mRadius;
  const long long high = (long long)aRadius * aRadius;
  std::vector<long long> added;
  for (int dr = -aRadius; dr <= aRadius; dr++)
    for (int dg = -aRadius; dg <= aRadius; dg++)
      for (int db = -aRadius; db <= aRadius; db++) {
        const long long d2 = (long long)dr * dr + (long long)dg * dg + (long long)db * db;
        if ((d2 > low || mRadius == 0) && d2 <= high) added.push_back(packOffset(dr, dg, db));
      }
  std::sort(added.begin(), added.end());
  mOffsets.insert(mOffsets.end(), added.begin(), added.end());
  mRadius = aRadius;
}

int CSegmentPainter::searchShells(int aWanted, int aFirstShell) const {
  const int c[3] = {(aWanted >> 16) & 255, (aWanted >> 8) & 255, aWanted & 255};
  int best = -1;
  long long bestD2 = 0;
  int bestD[3] = {0, 0, 0};
  // Shell r holds the changes whose largest component is r; their squared
  // length is at least r^2, so once the best colour found is nearer than
  // (r + 1)^2 no later shell can beat it.
  for (int r = aFirstShell < 1 ? 1 : aFirstShell; r <= 255; r++) {
    for (int dr = -r; dr <= r; dr++) {
      if (c[0] + dr < 0 || c[0] + dr > 255) continue;
      for (int dg = -r; dg <= r; dg++) {
        if (c[1] + dg < 0 || c[1] + dg > 255) continue;
        const bool onShell = dr == -r || dr == r || dg == -r || dg == r;
        for (int db = -r; db <= r; db += onShell ? 1 : 2 * r) {
          if (c[2] + db < 0 || c[2] + db > 255) continue;
          const int colour = ((c[0] + dr) << 16) | ((c[1] + dg) << 8) | (c[2] + db);
          if (mTaken[colour]) continue;
          const int d[3] = {dr, dg, db};
          const long long d2 = (long long)dr * dr + (long long)dg * dg + (long long)db * db;
          if (best < 0 || lexicallyBefore(d2, d, bestD2, bestD)) {
            best = colour;
            bestD2 = d2;
            for (int k = 0; k < 3; k++) bestD[k] = d[k];
          }
        }
      }
    }
    if (best >= 0 && bestD2 < (long long)(r + 1) * (r + 1)) break;
  }
  return best;
}

int CSegmentPainter::claim(int aWanted) {
  if (!mTaken[aWanted]) {
    mTaken[aWanted] = true;
    return aWanted;
  }
  const int c[3] = {(aWanted >> 16) & 255, (aWanted >> 8) & 255, aWanted & 255};
  size_t& at = mResume[aWanted];
  for (;;) {
    if (at >= mOffsets.size()) {
      if (mRadius >= kMaxListRadius) break;
      extendOffsets(mRadius == 0 ? 8 : std::min(mRadius + mRadius / 4, kMaxListRadius));
      continue;
    }
    int dr, dg, db;
    unpackOffset(mOffsets[at], dr, dg, db);
    const int r = c[0] + dr, g = c[1] + dg, b = c[2] + db;
    if (r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255) {
      const int colour = (r << 16) | (g << 8) | b;
      if (!mTaken[colour]) {
        mTaken[colour] = true;
        return colour;
      }
    }
    at++;
  }
  // Every colour within the list's radius is taken; shells whose every
  // change lies inside that radius (3 r^2 <= radius^2) hold nothing free.
  int firstShell = 1;
  while (3LL * (firstShell + 1) * (firstShell + 1) <= (long long)mRadius * mRadius) firstShell++;
  const int colour = searchShells(aWanted, firstShell + 1);
  if (colour >= 0) mTaken[colour] = true;
  return colour;
}

void CSegmentPainter::paint(const CMatrix<int>& aLabels, int aCount, const CTensor<float>& aImage,
                            CTensor<float>& aPicture) {
  const int xSize = aLabels.xSize();
  const int ySize = aLabels.ySize();
  const long long n = (long long)xSize * ySize;
  const long long gOffset = aImage.zSize() >= 3 ? n : 0;
  const long long bOffset = aImage.zSize() >= 3 ? 2 * n : 0;
  std::vector<long long> size(aCount, 0);
  std::vector<long long> sum((size_t)aCount * 3, 0);
  const float* img = aImage.data();
  for (long long i = 0; i < n; i++) {
    const int s = aLabels.data()[i];
    size[s]++;
    sum[(size_t)s * 3 + 0] += CImageFile::toByte(img[i]);
    sum[(size_t)s * 3 + 1] += CImageFile::toByte(img[i + gOffset]);
    sum[(size_t)s * 3 + 2] += CImageFile::toByte(img[i + bOffset]);
  }
  std::vector<int> order(aCount);
  for (int s = 0; s < aCount; s++) order[s] = s;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return size[a] > size[b]; });

  CSegmentPainter painter;
  std::vector<int> colour(aCount, 0);
  for (int s : order) {
    int wanted = 0;
    for (int z = 0; z < 3; z++) {
      // Mean rounded half up; empty segments ask for black.
      const long long mean = size[s] > 0 ? (2 * sum[(size_t)s * 3 + z] + size[s]) / (2 * size[s]) : 0;
      wanted = (wanted << 8) | (int)mean;
    }
    const int chosen = painter.claim(wanted);
    // More than 2^24 segments cannot all differ; the last ones share.
    colour[s] = chosen >= 0 ? chosen : wanted;
  }

  aPicture.setSize(xSize, ySize, 3);
  float* dst = aPicture.data();
  for (long long i = 0; i < n; i++) {
    const int c = colour[aLabels.data()[i]];
    dst[i] = (float)((c >> 16) & 255);
    dst[i + n] = (float)((c >> 8) & 255);
    dst[i + 2 * n] = (float)(c & 255);
  }
}
