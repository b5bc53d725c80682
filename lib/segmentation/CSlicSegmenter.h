#ifndef CSLICSEGMENTER_H
#define CSLICSEGMENTER_H

#include "CMatrix.h"
#include "CTensor.h"

// Superpixels by local k-means clustering of pixels in colour and position:
// cluster centres start on a regular grid, every pixel joins the closest
// centre among those of its own and the eight surrounding grid cells, and the
// centres move to their pixels' means. Afterwards every connected piece of a
// cluster becomes a segment of its own, and pieces below a quarter of the
// grid cell's area join the adjacent segment of the closest colour. The
// result depends only on the input, never on the number of threads.
class CSlicSegmenter {
public:
  // aCompactness weighs position against colour: a pixel one grid step away
  // from a centre costs as much as a colour difference of aCompactness.
  explicit CSlicSegmenter(double aCompactness = 20.0, int aIterations = 10);

  // Segments the picture aColour (CIELAB layers, or any colour layers) into
  // about aSegments connected segments (1 <= aSegments; more than the pixel
  // count means one per pixel). aLabels gets the picture's size and segment
  // numbers 0 .. n - 1 in raster order of each segment's first pixel; returns n.
  int segment(const CTensor<float>& aColour, int aSegments, CMatrix<int>& aLabels) const;

  // Grid of cluster centres for a picture and segment count: aColumns x aRows
  // cells, each at least one pixel, about aSegments in all.
  static void gridSize(int aXSize, int aYSize, int aSegments, int& aColumns, int& aRows);

private:
  double mCompactness;
  int mIterations;
};

#endif
