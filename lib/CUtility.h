#ifndef CUTILITY_H
#define CUTILITY_H

#include <string>
#include <vector>

#include "CMatrix.h"
#include "CReporter.h"
#include "CTensor.h"
#include "CVector.h"

// Stateless label utilities shared by the programs. The members are defined
// by topic: file names in CUtilityFileNames.cpp, labels and confidence in
// CUtility.cpp, image operations (segmentation sampling, distances, label
// pictures) in CUtilityImages.cpp. Numbers and text of arguments and
// messages are in NText, further image operations in NImage.
class CUtility {
public:
  // --- File names (CUtilityFileNames.cpp).

  // Part of aIn from its last "." on ("" when there is none).
  static void getEnding(const std::string* aIn, std::string* aEnd);
  // Splits aIn into directory (up to and including the last "/", "./" when
  // there is none), ending (as getEnding) and bare name. aFileName may be aIn.
  static void decomposeFileName(const std::string* aIn, std::string* aPath, std::string* aFileName,
                                std::string* aEnd);

  // --- Segmentation sampling (CUtilityImages.cpp).

  // aImg(ix, iy, iz) = aImgO(k * ix, k * iy, iz) for every element of aImg;
  // positions outside aImgO are clamped to its last row, column and layer.
  static void downsample_fac(CTensor<float>& aImg, const CTensor<float>& aImgO, int k);

  // --- Labels from colours (CUtility.cpp). A pixel whose first three layers
  // all equal 255 (white) carries no label; every other colour is a label.
  // Entry k of mapLabelToColor is the red, green, blue colour of label k.

  // Appends every label colour of aInputColor (at least three layers) that is
  // not yet in mapLabelToColor, in raster order of first occurrence; returns
  // the size of mapLabelToColor afterwards. The list is not cleared first.
  static int getNumberOfLabels(CTensor<float>& aInputColor, std::vector<CVector<int>>& mapLabelToColor);
  // Counts the labels (getNumberOfLabels), resizes aLabelFunction to the
  // image's width and height with one layer per label and sets, at every
  // pixel, the layer of its colour to 1 and all others to 0. Returns the count.
  static int color2labelFunction(CTensor<float>& aLabelFunction, CTensor<float>& aInputColor,
                                 std::vector<CVector<int>>& mapLabelToColor);

  // Draws the points of frame aFrame of a track file into aLabelColor (the
  // image's extents, at least three layers) in the palette colour of their
  // track's label; other pixels keep their values. Points outside the image
  // are skipped and counted in a warning to aReporter. Returns true once drawn. A file
  // that cannot be opened throws ETrackFileNotFound (an EFileError; the
  // programs report it as "File not found." on standard output), a malformed
  // file or a label outside the palette EFileError; either draws nothing.
  // aColours: see CTrackPoints::drawFrame.
  static bool readTracks(const char* aFilename, int aFrame, CTensor<float>& aLabelColor, CReporter& aReporter,
                         const std::vector<long long>* aColours = nullptr);

  // --- Confidence (CUtility.cpp) and distances (CUtilityImages.cpp).

  // aConfidenceMask(x, y) = 1 where some layer of aLabelFunction is exactly 1
  // at (x, y), else 0. The matrix keeps its extents; with no layers it is left
  // as it was.
  static void labelFunction2confidenceMask(CTensor<float>& aLabelFunction, CMatrix<float>& aConfidenceMask);
  // aComputed becomes the width and height of aTensor, holding 1 + the
  // Euclidean distance of every pixel to the nearest region boundary (a pixel
  // whose integer value differs from its right or lower neighbour in some
  // layer, together with that neighbour).
  static void euclideanDistanceTransform(const CTensor<float>& aTensor, CMatrix<float>& aComputed);
  // One-dimensional squared distance transform of the first n values of f
  // (lower envelope of parabolas); d is resized to n.
  static void dt(CVector<float>& f, CVector<float>& d, int n);

  // --- Label pictures (CUtilityImages.cpp). The colour of a pixel is the sum
  // over the layers k of aLabelFunction of mapLabelToColor[k] times the
  // membership in layer k. aInOut needs at least three layers; its width and
  // height are painted.

  // Replaces the colour of every pixel whose confidence is exactly 1.
  static void plotSparseLabels(CTensor<float>& aInOut, CTensor<float>& aLabelFunction, CMatrix<float>& aConfidenceMask,
                               std::vector<CVector<int>>& mapLabelToColor);
  // Every pixel becomes old value * (1 - ratio) + label colour * ratio.
  static void plotOverlayColor(CTensor<float>& aInOut, CTensor<float>& aLabelFunction,
                               std::vector<CVector<int>>& mapLabelToColor, float ratio);
};

#endif
