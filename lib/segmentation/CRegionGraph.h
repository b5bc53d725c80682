#ifndef CREGIONGRAPH_H
#define CREGIONGRAPH_H

#include <vector>

#include "CMatrix.h"
#include "CTensor.h"

// Regions of a labelled picture with their sizes, mean colours and
// adjacency (4-neighbourhood), and merging of adjacent regions. A merged
// region is always the union of earlier ones, so successive results nest.
class CRegionGraph {
public:
  // aLabels holds region numbers 0 .. aCount - 1 per pixel; aColour (the
  // picture's size, any number of layers) supplies the colour that merging
  // compares.
  CRegionGraph(const CMatrix<int>& aLabels, int aCount, const CTensor<float>& aColour);

  // Number of regions left.
  int count() const { return mAlive; }

  // Merges every region smaller than aMinSize pixels into the adjacent
  // region of the closest mean colour, visiting regions in number order,
  // until it reaches aMinSize or has no neighbour left.
  void absorbSmall(int aMinSize);

  // Merges adjacent regions, cheapest first, until at most aTarget regions
  // are left (or no two regions touch). The cost of a merge is the growth of
  // the squared colour error, na * nb / (na + nb) * |mean a - mean b|^2;
  // equal costs go to the smaller union, then to the lower region numbers.
  void mergeDownTo(int aTarget);

  // Current region of every pixel, numbered 0 .. count() - 1 in raster order
  // of each region's first pixel.
  void labels(CMatrix<int>& aLabels) const;

private:
  int find(int r) const;
  // Joins region aFrom into aInto (both current regions, adjacent).
  void merge(int aFrom, int aInto);
  double colourDistance2(int a, int b) const;
  double mergeCost(int a, int b) const;

  CMatrix<int> mPixelRegion;  // initial region of each pixel
  int mLayers;
  mutable std::vector<int> mParent;  // union-find forest over initial regions
  std::vector<long long> mSize;
  std::vector<double> mSum;  // per region mLayers colour sums
  std::vector<std::vector<int>> mNeighbours;  // sorted, current regions only
  std::vector<int> mVersion;  // changes whenever a region changes
  int mAlive;
};

#endif
