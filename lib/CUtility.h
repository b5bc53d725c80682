#ifndef CUTILITY_H
#define CUTILITY_H

#include <string>

#include "CMatrix.h"
#include "CTensor.h"

// Stateless helpers shared by both programs: file names, segmentation
// sampling, labels and label pictures.
class CUtility {
public:
  // Part of aIn from its last "." on ("" when there is none).
  static void getEnding(const std::string* aIn, std::string* aEnd);
  // Splits aIn into directory (up to and including the last "/", "./" when
  // there is none), ending (as getEnding) and bare name. aFileName may be aIn.
  static void decomposeFileName(const std::string* aIn, std::string* aPath, std::string* aFileName,
                                std::string* aEnd);

  // aImg(ix, iy, iz) = aImgO(k * ix, k * iy, iz) for every element of aImg;
  // positions outside aImgO are clamped to its last row, column and layer.
  static void downsample_fac(CTensor<float>& aImg, CTensor<float>& aImgO, int k);
};

#endif
