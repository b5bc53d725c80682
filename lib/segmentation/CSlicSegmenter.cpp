#include "segmentation/CSlicSegmenter.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "segmentation/CRegionGraph.h"

namespace {

int clampInt(long long v, int aLow, int aHigh) {
  if (v < aLow) return aLow;
  if (v > aHigh) return aHigh;
  return (int)v;
}

long long roundPositive(double v) { return (long long)(v + 0.5); }

// First pixel of each of aCells cells that split aLength pixels evenly, plus
// aLength at the end; and the cell of every pixel.
void splitAxis(int aLength, int aCells, std::vector<int>& aStart, std::vector<int>& aCellOf) {
  aStart.resize(aCells + 1);
  for (int i = 0; i <= aCells; i++) aStart[i] = (int)((long long)i * aLength / aCells);
  aCellOf.resize(aLength);
  for (int i = 0; i < aCells; i++)
    for (int p = aStart[i]; p < aStart[i + 1]; p++) aCellOf[p] = i;
}

// Squared colour change around (x, y), central differences with the border
// pixels repeated.
double gradient2(const CTensor<float>& aColour, int x, int y) {
  const int xSize = aColour.xSize();
  const int ySize = aColour.ySize();
  const int x0 = x > 0 ? x - 1 : x;
  const int x1 = x + 1 < xSize ? x + 1 : x;
  const int y0 = y > 0 ? y - 1 : y;
  const int y1 = y + 1 < ySize ? y + 1 : y;
  double g = 0.0;
  for (int z = 0; z < aColour.zSize(); z++) {
    const double dx = (double)aColour(x1, y, z) - aColour(x0, y, z);
    const double dy = (double)aColour(x, y1, z) - aColour(x, y0, z);
    g += dx * dx + dy * dy;
  }
  return g;
}

// Connected pieces (4-neighbourhood) of equal labels, numbered in raster
// order of their first pixel; returns their count.
int connectedPieces(const CMatrix<int>& aLabels, CMatrix<int>& aPieces) {
  const int xSize = aLabels.xSize();
  const int ySize = aLabels.ySize();
  aPieces.setSize(xSize, ySize);
  aPieces.fill(-1);
  std::vector<int> stack;
  int count = 0;
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      if (aPieces(x, y) >= 0) continue;
      const int label = aLabels(x, y);
      aPieces(x, y) = count;
      stack.push_back(x + y * xSize);
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int px = p % xSize;
        const int py = p / xSize;
        const int nx[4] = {px - 1, px + 1, px, px};
        const int ny[4] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; k++) {
          if (nx[k] < 0 || nx[k] >= xSize || ny[k] < 0 || ny[k] >= ySize) continue;
          if (aPieces(nx[k], ny[k]) >= 0 || aLabels(nx[k], ny[k]) != label) continue;
          aPieces(nx[k], ny[k]) = count;
          stack.push_back(nx[k] + ny[k] * xSize);
        }
      }
      count++;
    }
  return count;
}

// aOut = aIn filtered with the 3 x 3 binomial kernel (1 2 1)^T (1 2 1) / 16,
// border pixels repeated; every sample sums its terms in the same order.
void smooth(const CTensor<float>& aIn, CTensor<float>& aOut) {
  const int xSize = aIn.xSize();
  const int ySize = aIn.ySize();
  aOut.setSize(xSize, ySize, aIn.zSize());
  for (int z = 0; z < aIn.zSize(); z++) {
#pragma omp parallel for schedule(static)
    for (int y = 0; y < ySize; y++) {
      const int y0 = y > 0 ? y - 1 : y;
      const int y1 = y + 1 < ySize ? y + 1 : y;
      for (int x = 0; x < xSize; x++) {
        const int x0 = x > 0 ? x - 1 : x;
        const int x1 = x + 1 < xSize ? x + 1 : x;
        const float top = aIn(x0, y0, z) + 2.0f * aIn(x, y0, z) + aIn(x1, y0, z);
        const float mid = aIn(x0, y, z) + 2.0f * aIn(x, y, z) + aIn(x1, y, z);
        const float bottom = aIn(x0, y1, z) + 2.0f * aIn(x, y1, z) + aIn(x1, y1, z);
        aOut(x, y, z) = (top + 2.0f * mid + bottom) / 16.0f;
      }
    }
  }
}

}  // namespace

CSlicSegmenter::CSlicSegmenter(double aCompactness, int aIterations)
    : mCompactness(aCompactness), mIterations(aIterations) {}

void CSlicSegmenter::gridSize(int aXSize, int aYSize, int aSegments, int& aColumns, int& aRows) {
  const long long pixels = (long long)aXSize * aYSize;
  const long long segments = aSegments < 1 ? 1 : (aSegments > pixels ? pixels : aSegments);
  const double step = std::sqrt((double)pixels / (double)segments);
  if (aXSize >= aYSize) {
    aRows = clampInt(roundPositive(aYSize / step), 1, aYSize);
    aColumns = clampInt(roundPositive((double)segments / aRows), 1, aXSize);
  } else {
    aColumns = clampInt(roundPositive(aXSize / step), 1, aXSize);
    aRows = clampInt(roundPositive((double)segments / aColumns), 1, aYSize);
  }
}

int CSlicSegmenter::segment(const CTensor<float>& aColour, int aSegments, CMatrix<int>& aLabels) const {
  // Clustering sees a lightly smoothed picture, so that pixel noise does not
  // fray the segment borders; merging small pieces uses the picture itself.
  CTensor<float> colour;
  smooth(aColour, colour);
  const int xSize = colour.xSize();
  const int ySize = colour.ySize();
  const int layers = colour.zSize();
  const long long pixels = (long long)xSize * ySize;
  int columns, rows;
  gridSize(xSize, ySize, aSegments, columns, rows);
  const int centres = columns * rows;
  std::vector<int> xStart, yStart, columnOf, rowOf;
  splitAxis(xSize, columns, xStart, columnOf);
  splitAxis(ySize, rows, yStart, rowOf);

  // Centre k = j * columns + i: x, y, then the colour layers.
  const int stride = 2 + layers;
  std::vector<double> centre((size_t)centres * stride);
  for (int j = 0; j < rows; j++)
    for (int i = 0; i < columns; i++) {
      int cx = (xStart[i] + xStart[i + 1] - 1) / 2;
      int cy = (yStart[j] + yStart[j + 1] - 1) / 2;
      // Off edges: the flattest pixel of the 3 x 3 neighbourhood.
      int bx = cx, by = cy;
      double best = gradient2(colour, cx, cy);
      for (int y = cy - 1; y <= cy + 1; y++)
        for (int x = cx - 1; x <= cx + 1; x++) {
          if (x < 0 || x >= xSize || y < 0 || y >= ySize) continue;
          const double g = gradient2(colour, x, y);
          if (g < best) {
            best = g;
            bx = x;
            by = y;
          }
        }
      double* c = &centre[(size_t)(j * columns + i) * stride];
      c[0] = bx;
      c[1] = by;
      for (int z = 0; z < layers; z++) c[2 + z] = colour(bx, by, z);
    }

  const double step = std::sqrt((double)pixels / (double)centres);
  const double spatialWeight = (mCompactness / step) * (mCompactness / step);
  CMatrix<int> assignment(xSize, ySize, 0);
  std::vector<double> sums((size_t)centres * stride);
  std::vector<long long> counts(centres);
  for (int it = 0; it < mIterations; it++) {
    // The last pass compares the picture itself, so that borders lie exactly
    // on colour edges and no pixel follows its smoothed neighbourhood.
    const CTensor<float>& seen = it + 1 == mIterations ? aColour : colour;
    // Every pixel decides on its own, so the split over threads is free.
#pragma omp parallel for schedule(static)
    for (int y = 0; y < ySize; y++) {
      const int cj = rowOf[y];
      for (int x = 0; x < xSize; x++) {
        const int ci = columnOf[x];
        // The pixel goes to the centre of the smallest distance, the first
        // in raster order of the 3 x 3 centres around its cell on a tie.
        // The own cell's centre is tried first; a centre whose spatial part
        // alone is past the best distance cannot win (the colour part adds
        // a value >= 0), so its colours are not read.
        int bestK = -1;
        double bestD = 0.0;
        auto tryCentre = [&](int k) {
          const double* c = &centre[(size_t)k * stride];
          const double dx = x - c[0];
          const double dy = y - c[1];
          const double spatial = spatialWeight * (dx * dx + dy * dy);
          if (bestK >= 0 && (spatial > bestD || (spatial == bestD && k > bestK))) return;
          double d = 0.0;
          for (int z = 0; z < layers; z++) {
            const double dc = (double)seen(x, y, z) - c[2 + z];
            d += dc * dc;
          }
          d += spatial;
          if (bestK < 0 || d < bestD || (d == bestD && k < bestK)) {
            bestK = k;
            bestD = d;
          }
        };
        tryCentre(cj * columns + ci);
        for (int j = cj - 1; j <= cj + 1; j++) {
          if (j < 0 || j >= rows) continue;
          for (int i = ci - 1; i <= ci + 1; i++)
            if (i >= 0 && i < columns && (j != cj || i != ci)) tryCentre(j * columns + i);
        }
        assignment(x, y) = bestK;
      }
    }
    if (it + 1 == mIterations) break;
    // Centres move to the means of their pixels, summed in raster order (in
    // the colours of the next pass).
    const CTensor<float>& next = it + 2 == mIterations ? aColour : colour;
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(counts.begin(), counts.end(), 0);
    // A thread takes a range of centre rows; the pixels of those centres
    // lie in their cells' rows and one row of cells either side, scanned in
    // raster order, so every centre's sums are added in the same order for
    // any number of threads.
#pragma omp parallel
    {
      const int threads = omp_get_num_threads(), me = omp_get_thread_num();
      const int j0 = (int)((long long)rows * me / threads), j1 = (int)((long long)rows * (me + 1) / threads);
      const int yBegin = j0 < j1 ? yStart[std::max(0, j0 - 1)] : 0;
      const int yEnd = j0 < j1 ? yStart[std::min(rows, j1 + 1)] : 0;
      for (int y = yBegin; y < yEnd; y++)
        for (int x = 0; x < xSize; x++) {
          const int k = assignment(x, y);
          if (k < j0 * columns || k >= j1 * columns) continue;
          double* s = &sums[(size_t)k * stride];
          s[0] += x;
          s[1] += y;
          for (int z = 0; z < layers; z++) s[2 + z] += next(x, y, z);
          counts[k]++;
        }
    }
    for (int k = 0; k < centres; k++) {
      if (counts[k] == 0) continue;
      for (int v = 0; v < stride; v++) centre[(size_t)k * stride + v] = sums[(size_t)k * stride + v] / counts[k];
    }
  }

  CMatrix<int> pieces;
  const int pieceCount = connectedPieces(assignment, pieces);
  CRegionGraph graph(pieces, pieceCount, aColour);
  const long long cellArea = pixels / centres;
  graph.absorbSmall((int)(cellArea / 4 > 1 ? cellArea / 4 : 1));
  graph.labels(aLabels);
  return graph.count();
}
