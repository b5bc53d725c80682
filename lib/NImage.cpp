/*
 * Copies channel by channel, each one a contiguous block of n values.
 */
#include "NImage.h"

namespace NImage {

void toThreeChannels(const CTensor<float>& aIn, CTensor<float>& aOut) {
  aOut.setSize(aIn.xSize(), aIn.ySize(), 3);
  const long long n = (long long)aIn.xSize() * aIn.ySize();
  for (int c = 0; c < 3; c++) {
    // Two input channels give z = 0, 1, 1; none gives -1, hence the null source.
    const int z = c < aIn.zSize() ? c : aIn.zSize() - 1;
    float* dst = aOut.data() + c * n;
    const float* src = z >= 0 ? aIn.data() + z * n : nullptr;
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
    for (long long i = 0; i < n; i++) dst[i] = src != nullptr ? src[i] : 0.0f;
  }
}

}  // namespace NImage
