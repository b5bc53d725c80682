#ifndef CPROJECTION_H
#define CPROJECTION_H

#include "CTensor.h"

// Stateless projections of label values.
class CProjection {
public:
  // Clamps *val to [a, b]; a value inside the interval (or NaN) is left as is.
  static void interval(float* val, float a, float b) {
    if (*val < a)
      *val = a;
    else if (*val > b)
      *val = b;
  }

  // Hard labelling in place: at every pixel the label with the largest
  // membership (the lowest index among equal maxima) becomes 1, all others 0.
  // A pixel where no membership exceeds -1 (no labels, NaN) becomes all 0.
  // The columns are split into contiguous blocks, one per thread.
  static void binary(CTensor<float>& aLabelFunction);
};

#endif
