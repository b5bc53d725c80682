/*
 * Turns RGB samples into L, a and b layers pixel by pixel. A 256-entry table gives linear light, a
 * matrix and the white point give X, Y, Z, and labF bends these before they are combined. The
 * table and labF both take their roots from root(). The table is only read once built, and each
 * thread owns its cache of results.
 */
#include "CColourConversion.h"

#include <cstdint>
#include <vector>

#include "CImageFile.h"

namespace {

// Reference white D65.
const double kWhiteX = 0.95047;
const double kWhiteY = 1.0;
const double kWhiteZ = 1.08883;

// Linear light of every 8-bit sRGB value.
struct LinearTable {
  double mValue[256];
  LinearTable() {
    for (int v = 0; v < 256; v++) {
      const double c = v / 255.0;
      if (c <= 0.04045) {
        mValue[v] = c / 12.92;
      } else {
        // ((c + 0.055) / 1.055)^2.4 = t^2 * (t^2)^(1/5)
        const double t = (c + 0.055) / 1.055;
        const double t2 = t * t;
        mValue[v] = t2 * CColourConversion::root(t2, 5);
      }
    }
  }
};

// The straight line replaces the cube root for small t. Both branches meet at eps: kappa * eps =
// 8, and (8 + 16) / 116 = 6/29, the cube root of eps.
double labF(double t) {
  const double eps = 216.0 / 24389.0;
  const double kappa = 24389.0 / 27.0;
  if (t > eps) return CColourConversion::root(t, 3);
  return (kappa * t + 16.0) / 116.0;
}

}  // namespace

double CColourConversion::root(double aValue, int n) {
  if (!(aValue > 0.0)) return 0.0;
  // Start above the root; Newton's steps then fall monotonically until
  // rounding stops them.
  double y = aValue > 1.0 ? aValue : 1.0;
  for (int it = 0; it < 2000; it++) {
    double p = 1.0;
    for (int k = 1; k < n; k++) p *= y;
    const double next = ((n - 1) * y + aValue / p) / n;
    // For aValue 8 and n 3, y falls from 8 to 5.375 and on towards 2.
    if (!(next < y)) break;
    y = next;
  }
  return y;
}

void CColourConversion::rgbToLab(const CTensor<float>& aRGB, CTensor<float>& aLab) {
  static const LinearTable table;
  const int xSize = aRGB.xSize();
  const int ySize = aRGB.ySize();
  const long long n = (long long)xSize * ySize;
  aLab.setSize(xSize, ySize, 3);
  const float* src = aRGB.data();
  const long long gOffset = aRGB.zSize() >= 3 ? n : 0;
  const long long bOffset = aRGB.zSize() >= 3 ? 2 * n : 0;
  float* dst = aLab.data();
  // Pictures repeat their colours: each thread keeps the last conversions
  // in a small table indexed by a hash of the colour (the cube roots cost).
  const int cacheBits = 14;
  const size_t cacheSize = (size_t)1 << cacheBits;
#pragma omp parallel
  {
    // No key exceeds 0xffffff, so this filler makes the first lookup in each slot a miss.
    std::vector<uint32_t> keys(cacheSize, 0xffffffffu);
    std::vector<float> values(3 * cacheSize);
#pragma omp for schedule(static)
    for (long long i = 0; i < n; i++) {
      const uint32_t red = CImageFile::toByte(src[i]), green = CImageFile::toByte(src[i + gOffset]),
                     blue = CImageFile::toByte(src[i + bOffset]);
      const uint32_t key = (red << 16) | (green << 8) | blue;
      // The product wraps at 32 bits and its top 14 bits give the slot, 0 to 16383; key 1 lands in
      // slot 10125.
      const size_t slot = (size_t)((key * 2654435761u) >> (32 - cacheBits));
      float* value = &values[3 * slot];
      // The whole key is compared, so colours that share a slot replace each other and cost time,
      // but cannot change the result.
      if (keys[slot] != key) {
        const double r = table.mValue[red];
        const double g = table.mValue[green];
        const double b = table.mValue[blue];
        const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
        const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kWhiteY;
        const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
        const double fx = labF(x);
        const double fy = labF(y);
        const double fz = labF(z);
        value[0] = (float)(116.0 * fy - 16.0);
        value[1] = (float)(500.0 * (fx - fy));
        value[2] = (float)(200.0 * (fy - fz));
        keys[slot] = key;
      }
      dst[i] = value[0];
      dst[i + n] = value[1];
      dst[i + 2 * n] = value[2];
    }
  }
}
