#ifndef POINTTRACK_CFLOWFIELD_H
#define POINTTRACK_CFLOWFIELD_H

#include <string>
#include <vector>

// Dense optical flow between two grey frames of equal size, computed by
// OpenCV: the displacement (u, v) of every pixel centre of the first frame.
// Positions are in pixel-index coordinates (the centre of pixel (i, j) is at
// (i, j)).
class CFlowField {
public:
  enum Method { kDis, kFarneback };

  // "dis" or "farneback"; false for anything else.
  static bool parseMethod(const std::string& aName, Method& aMethod);

  // Flow from aFrom to aTo (both aWidth x aHeight bytes, row-major). Runs on
  // the calling thread only, so flows computed side by side by several
  // threads give the same fields as one after the other.
  void compute(Method aMethod, const std::vector<unsigned char>& aFrom, const std::vector<unsigned char>& aTo,
               int aWidth, int aHeight);

  int width() const { return mWidth; }
  int height() const { return mHeight; }
  // Flow at the pixel (aX, aY), which must lie in the field.
  float u(int aX, int aY) const { return mUV[2 * ((size_t)aY * mWidth + aX)]; }
  float v(int aX, int aY) const { return mUV[2 * ((size_t)aY * mWidth + aX) + 1]; }
  // Bilinear flow at (aX, aY), positions outside clamped to the border.
  void at(double aX, double aY, double& aU, double& aV) const;

private:
  int mWidth = 0, mHeight = 0;
  std::vector<float> mUV;  // interleaved u, v per pixel, row-major
};

#endif
