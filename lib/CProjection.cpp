#include "CProjection.h"

#include <omp.h>

void CProjection::binary(CTensor<float>& aLabelFunction) {
  const int xSize = aLabelFunction.xSize();
  const int ySize = aLabelFunction.ySize();
  const int labelCount = aLabelFunction.zSize();
  if (xSize <= 0 || ySize <= 0 || labelCount <= 0) return;
#pragma omp parallel
  {
    const int threads = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    const long long block = ((long long)xSize + threads - 1) / threads;
    const long long begin = block * thread;
    const long long end = begin + block < xSize ? begin + block : xSize;
    for (long long x = begin; x < end; x++) {
      for (int y = 0; y < ySize; y++) {
        float max = -1.0f;
        int maxIdx = -1;
        for (int k = 0; k < labelCount; k++) {
          const float v = aLabelFunction((int)x, y, k);
          if (v > max) {
            max = v;
            maxIdx = k;
          }
        }
        for (int k = 0; k < labelCount; k++) aLabelFunction((int)x, y, k) = 0.0f;
        if (maxIdx >= 0) aLabelFunction((int)x, y, maxIdx) = 1.0f;
      }
    }
  }
}
