/*
 * Turns soft label memberships into a hard labelling, pixel by pixel: one pass over the labels
 * finds the winner, a second overwrites them.
 */
#include "CProjection.h"

void CProjection::binary(CTensor<float>& aLabelFunction) {
  const int xSize = aLabelFunction.xSize();
  const int ySize = aLabelFunction.ySize();
  const int labelCount = aLabelFunction.zSize();
  if (xSize <= 0 || ySize <= 0 || labelCount <= 0) return;
#pragma omp parallel for schedule(static) if (aLabelFunction.size() >= kParallelCopyMin)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      float max = -1.0f;
      int maxIdx = -1;
      for (int k = 0; k < labelCount; k++) {
        const float v = aLabelFunction(x, y, k);
        if (v > max) {
          max = v;
          maxIdx = k;
        }
      }
      // Clearing has to wait until the search has read the old values: (0.2, 0.5, 0.5) gives
      // maxIdx 1 and becomes (0, 1, 0).
      for (int k = 0; k < labelCount; k++) aLabelFunction(x, y, k) = 0.0f;
      if (maxIdx >= 0) aLabelFunction(x, y, maxIdx) = 1.0f;
    }
}
