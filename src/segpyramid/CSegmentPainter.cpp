/*
 * Gives each segment one colour and paints it into a three-layer picture. paint first sums byte
 * colours per segment, then sorts the segments by size, then picks colours one segment at a time,
 * and last fills the pixels. The picks depend on each other through the table of taken colours:
 * nearestFree just reads it, and paint marks the result before the next call, so changing the
 * order of segments changes the colours.
 */
#include "CSegmentPainter.h"

#include <algorithm>

#include "CImageFile.h"

int CSegmentPainter::nearestFree(int aWanted, const std::vector<bool>& aTaken) {
  if (!aTaken[aWanted]) return aWanted;
  const int c[3] = {(aWanted >> 16) & 255, (aWanted >> 8) & 255, aWanted & 255};
  int best = -1;
  long long bestD2 = 0;
  int bestD[3] = {0, 0, 0};
  // Shells of growing Chebyshev radius r hold every change whose largest
  // component is r; its squared length is at least r^2, so once the best
  // colour found is nearer than (r + 1)^2 no later shell can beat it.
  for (int r = 1; r <= 255; r++) {
    for (int dr = -r; dr <= r; dr++) {
      if (c[0] + dr < 0 || c[0] + dr > 255) continue;
      for (int dg = -r; dg <= r; dg++) {
        if (c[1] + dg < 0 || c[1] + dg > 255) continue;
        const bool onShell = dr == -r || dr == r || dg == -r || dg == r;
        // With dr and dg both inside the shell, just db = -r and db = r lie on it, so the step 2 *
        // r visits these two. On the rim each db counts.
        for (int db = -r; db <= r; db += onShell ? 1 : 2 * r) {
          if (c[2] + db < 0 || c[2] + db > 255) continue;
          const int colour = ((c[0] + dr) << 16) | ((c[1] + dg) << 8) | (c[2] + db);
          if (aTaken[colour]) continue;
          const long long d2 = (long long)dr * dr + (long long)dg * dg + (long long)db * db;
          const bool better = best < 0 || d2 < bestD2 ||
                              (d2 == bestD2 && (dr < bestD[0] || (dr == bestD[0] && (dg < bestD[1] ||
                                                                                   (dg == bestD[1] && db < bestD[2])))));
          if (better) {
            best = colour;
            bestD2 = d2;
            bestD[0] = dr;
            bestD[1] = dg;
            bestD[2] = db;
          }
        }
      }
    }
    // The comparison is strict because a later shell can still tie. The change (-2, -2, -1) has
    // squared length 9 at r = 2, and (-3, 0, 0) has 9 at r = 3 and wins as the smaller change.
    if (best >= 0 && bestD2 < (long long)(r + 1) * (r + 1)) break;
  }
  return best;
}

void CSegmentPainter::paint(const CMatrix<int>& aLabels, int aCount, const CTensor<float>& aImage,
                            CTensor<float>& aPicture) {
  const int xSize = aLabels.xSize();
  const int ySize = aLabels.ySize();
  const long long n = (long long)xSize * ySize;
  // A grey image has one layer, so zero offsets read it three times.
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

  std::vector<bool> taken(1 << 24, false);
  std::vector<int> colour(aCount, 0);
  for (int s : order) {
    int wanted = 0;
    // A segment of 2 pixels with sum 5 has mean 2.5: (10 + 2) / 4 = 3.
    for (int z = 0; z < 3; z++) {
      // Mean rounded half up; empty segments get black.
      const long long mean = size[s] > 0 ? (2 * sum[(size_t)s * 3 + z] + size[s]) / (2 * size[s]) : 0;
      wanted = (wanted << 8) | (int)mean;
    }
    const int chosen = nearestFree(wanted, taken);
    // More than 2^24 segments cannot all differ; the last ones share.
    colour[s] = chosen >= 0 ? chosen : wanted;
    if (chosen >= 0) taken[chosen] = true;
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
