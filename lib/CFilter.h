#ifndef CFILTER_H
#define CFILTER_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "CMatrix.h"
#include "CTensor.h"
#include "CVector.h"
#include "EFilterIncompatibleSize.h"
#include "EFilterNotAvailable.h"

// One-dimensional kernel. The tap for offset i is stored at position
// i + mDelta; valid offsets run from A() = -mDelta to B() = size - mDelta - 1.
// Kernels are applied as correlations (no flipping).
template <class T>
class CFilter : public CVector<T> {
public:
  // aSize taps, not initialised; the origin tap sits at position aDelta.
  CFilter(int aSize, int aDelta) : CVector<T>(aSize), mDelta(aDelta) {}

  inline T& operator()(int aIndex) const { return this->mData[aIndex + mDelta]; }
  inline T& operator[](int aIndex) const { return this->mData[aIndex + mDelta]; }
  inline int A() const { return -mDelta; }
  inline int B() const { return this->mSize - mDelta - 1; }

protected:
  int mDelta;
};

// First-derivative kernel, positive towards increasing coordinates.
// Size 2: forward difference (-1, 1) at offsets 0, 1.
// Size 3: central difference (-0.5, 0, 0.5) at offsets -1, 0, 1.
// Size 5: fourth-order central difference (1, -8, 0, 8, -1) / 12.
// Other sizes throw EFilterNotAvailable before anything is allocated.
template <class T>
class CDerivative : public CFilter<T> {
public:
  explicit CDerivative(int aSize);

private:
  static int originFor(int aSize);
};

template <class T>
int CDerivative<T>::originFor(int aSize) {
  switch (aSize) {
    case 2:
      return 0;
    case 3:
      return 1;
    case 5:
      return 2;
    default:
      throw EFilterNotAvailable(aSize, 1);
  }
}

template <class T>
CDerivative<T>::CDerivative(int aSize) : CFilter<T>(aSize, originFor(aSize)) {
  CFilter<T>& f = *this;
  switch (aSize) {
    case 2:
      f(0) = -1.0;
      f(1) = 1.0;
      break;
    case 3:
      f(-1) = -0.5;
      f(0) = 0.0;
      f(1) = 0.5;
      break;
    default:  // 5
      f(-2) = 1.0 / 12.0;
      f(-1) = -8.0 / 12.0;
      f(0) = 0.0;
      f(1) = 8.0 / 12.0;
      f(2) = -1.0 / 12.0;
      break;
  }
}

// Gaussian smoothing kernel of standard deviation aSigma > 0 pixels: taps
// exp(-i^2 / (2 aSigma^2)) at offsets -r .. r, r = ceil(3 aSigma) (at least
// 1), divided by their sum.
template <class T>
class CGaussian : public CFilter<T> {
public:
  explicit CGaussian(double aSigma);

private:
  static int radiusFor(double aSigma) { return std::max(1, (int)std::ceil(3.0 * aSigma)); }
};

template <class T>
CGaussian<T>::CGaussian(double aSigma) : CFilter<T>(2 * radiusFor(aSigma) + 1, radiusFor(aSigma)) {
  CFilter<T>& f = *this;
  double total = 0.0;
  for (int i = this->A(); i <= this->B(); i++) total += std::exp(-0.5 * (double)i * i / (aSigma * aSigma));
  for (int i = this->A(); i <= this->B(); i++) f(i) = (T)(std::exp(-0.5 * (double)i * i / (aSigma * aSigma)) / total);
}

// Filtering along one axis with mirrored borders (position -1 reads sample
// 0, position n reads sample n - 1). The int argument carries no value; its
// place before or after the kernel selects the axis. aResult must already
// have aMatrix's extents and must be another matrix.
namespace NFilter {

// Mirrors p into 0 .. n-1 (n >= 1); repeats the reflection for kernels that
// reach further than the extent.
inline int mirror(int p, int n) {
  while (p < 0 || p >= n) {
    if (p < 0)
      p = -1 - p;
    else
      p = 2 * n - 1 - p;
  }
  return p;
}

// Splits 0 .. n-1 into a start border [0, r1), an interior [r1, r2) whose
// sums stay inside the extent, and an end border [r2, n); safe for any n.
template <class T>
inline void interiorRange(const CFilter<T>& aFilter, int n, int& r1, int& r2) {
  r1 = -aFilter.A();
  if (r1 < 0) r1 = 0;
  if (r1 > n) r1 = n;
  r2 = n - (aFilter.B() + 1);
  if (r2 > n) r2 = n;
  if (r2 < r1) r2 = r1;
}

// One row of the filtering along x: aOut (n samples) from the row aIn.
// Every sample sums its taps in order, starting from 0; the interior runs
// tap by tap over the row (the same products in the same order as tap by
// tap per pixel, with the inner loop along the row, in vectors: each sample
// is its own sum, so the bits are those of one by one).
template <class T>
void filterRowAlongX(const T* aIn, T* aOut, int n, const CFilter<T>& aFilter) {
  const int a = aFilter.A();
  const int b = aFilter.B();
  int x1, x2;
  interiorRange(aFilter, n, x1, x2);
  std::fill(aOut, aOut + n, T(0));
  for (int x = 0; x < x1; x++)
    for (int i = a; i <= b; i++) aOut[x] += aFilter(i) * aIn[mirror(x + i, n)];
  for (int i = a; i <= b; i++) {
    const T tap = aFilter(i);
    const T* in = aIn + i;
#pragma omp simd
    for (int x = x1; x < x2; x++) aOut[x] += tap * in[x];
  }
  for (int x = x2; x < n; x++)
    for (int i = a; i <= b; i++) aOut[x] += aFilter(i) * aIn[mirror(x + i, n)];
}

// Row y of the filtering along y: aRow (n samples) from the plane aIn (n x
// m). Every sample starts at 0 and takes the taps in order, as a sum per
// pixel would; the inner loop runs along the row.
template <class T>
void filterRowAlongY(const T* aIn, T* aRow, int n, int m, int y, const CFilter<T>& aFilter) {
  const int a = aFilter.A();
  const int b = aFilter.B();
  int y1, y2;
  interiorRange(aFilter, m, y1, y2);
  std::fill(aRow, aRow + n, T(0));
  for (int i = a; i <= b; i++) {
    const int source = y < y1 || y >= y2 ? mirror(y + i, m) : y + i;
    const T tap = aFilter(i);
    const T* line = aIn + (long long)source * n;
#pragma omp simd
    for (int x = 0; x < n; x++) aRow[x] += tap * line[x];
  }
}

// Along x, each row by itself.
template <class T>
void filter(const CMatrix<T>& aMatrix, CMatrix<T>& aResult, const CFilter<T>& aFilter, int aDummy) {
  (void)aDummy;
  if (aResult.xSize() != aMatrix.xSize() || aResult.ySize() != aMatrix.ySize())
    throw EFilterIncompatibleSize(aMatrix.size(), aResult.size());
  const int n = aMatrix.xSize();
  for (int y = 0; y < aMatrix.ySize(); y++)
    filterRowAlongX(aMatrix.data() + (long long)y * n, aResult.data() + (long long)y * n, n, aFilter);
}

// Along y, each column by itself.
template <class T>
void filter(const CMatrix<T>& aMatrix, CMatrix<T>& aResult, int aDummy, const CFilter<T>& aFilter) {
  (void)aDummy;
  if (aResult.xSize() != aMatrix.xSize() || aResult.ySize() != aMatrix.ySize())
    throw EFilterIncompatibleSize(aMatrix.size(), aResult.size());
  const int n = aMatrix.xSize();
  const int m = aMatrix.ySize();
  for (int y = 0; y < m; y++) filterRowAlongY(aMatrix.data(), aResult.data() + (long long)y * n, n, m, y, aFilter);
}

// Every layer of aIn filtered along x, then along y, with aFilter into aOut
// (given aIn's extents; aOut may be aIn). Layer by layer through one plane
// of the pass along x; the rows of each pass run in parallel, each by
// itself.
template <class T>
void filterLayers(const CTensor<T>& aIn, CTensor<T>& aOut, const CFilter<T>& aFilter) {
  const int n = aIn.xSize(), m = aIn.ySize(), layers = aIn.zSize();
  if (&aOut != &aIn) aOut.setSize(n, m, layers);
  const long long plane = (long long)n * m;
  std::vector<T> across((size_t)plane);
  for (int z = 0; z < layers; z++) {
    const T* in = aIn.data() + z * plane;
    T* out = aOut.data() + z * plane;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < m; y++) filterRowAlongX(in + (long long)y * n, across.data() + (long long)y * n, n, aFilter);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < m; y++) filterRowAlongY(across.data(), out + (long long)y * n, n, m, y, aFilter);
  }
}

}  // namespace NFilter

#endif
