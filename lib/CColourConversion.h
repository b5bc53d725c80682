#ifndef CCOLOURCONVERSION_H
#define CCOLOURCONVERSION_H

#include "CTensor.h"

// Conversion of 8-bit sRGB pictures to CIELAB (D65 white). Only the four
// basic operations are used, so the values are the same on every machine.
class CColourConversion {
public:
  // aLab gets the image's width and height and three layers L, a, b. aRGB has
  // three layers (red, green, blue) or one (grey, read as three equal ones);
  // samples are truncated to whole numbers and clamped to 0..255.
  static void rgbToLab(const CTensor<float>& aRGB, CTensor<float>& aLab);

  // The n-th root (n >= 2) of aValue >= 0, by Newton's method from above.
  static double root(double aValue, int n);
};

#endif
