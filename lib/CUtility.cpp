#include "CUtility.h"

void CUtility::getEnding(const std::string* aIn, std::string* aEnd) {
  const size_t dot = aIn->rfind('.');
  *aEnd = dot == std::string::npos ? std::string() : aIn->substr(dot);
}

void CUtility::decomposeFileName(const std::string* aIn, std::string* aPath, std::string* aFileName,
                                 std::string* aEnd) {
  const std::string in = *aIn;
  const size_t slash = in.rfind('/');
  *aPath = slash == std::string::npos ? std::string("./") : in.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
  // The ending is taken from the last path component only: a path like
  // "a.b/pic" has no ending.
  const size_t dot = base.rfind('.');
  *aEnd = dot == std::string::npos ? std::string() : base.substr(dot);
  *aFileName = dot == std::string::npos ? base : base.substr(0, dot);
}

void CUtility::downsample_fac(CTensor<float>& aImg, CTensor<float>& aImgO, int k) {
  if (aImgO.xSize() <= 0 || aImgO.ySize() <= 0 || aImgO.zSize() <= 0) return;
  for (int iy = 0; iy < aImg.ySize(); iy++) {
    const long long sy = k > 0 ? (long long)k * iy : 0;
    const int y = sy < aImgO.ySize() ? (int)sy : aImgO.ySize() - 1;
    for (int ix = 0; ix < aImg.xSize(); ix++) {
      const long long sx = k > 0 ? (long long)k * ix : 0;
      const int x = sx < aImgO.xSize() ? (int)sx : aImgO.xSize() - 1;
      for (int iz = 0; iz < aImg.zSize(); iz++) {
        const int z = iz < aImgO.zSize() ? iz : aImgO.zSize() - 1;
        aImg(ix, iy, iz) = aImgO(x, y, z);
      }
    }
  }
}
