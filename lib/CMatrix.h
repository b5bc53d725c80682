#ifndef CMATRIX_H
#define CMATRIX_H

#include <algorithm>
#include <memory>
#include <vector>

#include "CArrayStorage.h"
#include "CVector.h"

// Owning two-dimensional array; element (x, y) is stored at x + y * width.
//
// The resampling functions compute every new element from the old ones by
// the same float operations in the same order whatever the number of
// threads: the threads only split the new elements among them.

template <class T>
class CMatrix : protected CArrayStorage<T> {
public:
  CMatrix() : mXSize(0), mYSize(0) {}
  CMatrix(int aXSize, int aYSize)
      : CArrayStorage<T>((long long)aXSize * aYSize), mXSize(aXSize), mYSize(aYSize) {}
  CMatrix(int aXSize, int aYSize, T aFillValue) : CMatrix(aXSize, aYSize) { fill(aFillValue); }
  CMatrix(const CMatrix<T>& aCopyFrom);
  virtual ~CMatrix() {}

  // Discards the old contents, also when the extents do not change.
  void setSize(int aXSize, int aYSize);
  void fill(T aValue);

  CMatrix<T>& operator=(const CMatrix<T>& aCopyFrom);

  inline T& operator()(int ax, int ay) const { return mData[ax + ay * mXSize]; }
  inline int xSize() const { return mXSize; }
  inline int ySize() const { return mYSize; }
  inline long long size() const { return (long long)mXSize * mYSize; }
  inline T* data() const { return mData; }

  // Area-averaging reduction to the new extents (in place).
  void downsample(int aNewXSize, int aNewYSize);
  // Confidence-weighted bilinear splatting; aConfidence has the old extents.
  void downsample(int aNewXSize, int aNewYSize, CMatrix<float>& aConfidence);
  // Area-based enlargement to the new extents (in place).
  void upsample(int aNewXSize, int aNewYSize);

  // The same on planes stored like a matrix (old extents aXSize x aYSize
  // at aOld, new extents at aNew, which must not overlap aOld); CTensor
  // applies them to each of its layers.
  static void downsamplePlane(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize, int aNewYSize);
  static void upsamplePlane(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize, int aNewYSize);
  // Confidence-weighted splatting in two stages: aWeights (new extents)
  // becomes the confidence every new element receives; aNew becomes the
  // confidence-weighted values it receives, divided by aWeights where that
  // is positive. The weights depend on the confidence alone, so the layers
  // of a tensor share them.
  static void splatWeights(const float* aConfidence, int aXSize, int aYSize, float* aWeights, int aNewXSize,
                           int aNewYSize);
  static void splatValues(const T* aOld, const float* aConfidence, const float* aWeights, int aXSize, int aYSize,
                          T* aNew, int aNewXSize, int aNewYSize);

protected:
  using CArrayStorage<T>::mData;

  // The elements become aResample(old elements, new elements) with the new
  // extents.
  template <class Resample>
  void resampleInPlace(int aNewXSize, int aNewYSize, Resample aResample);

  // How every line of an axis of n samples becomes m samples: new sample j
  // is 0 plus, in order, old sample source[s] times weight[s] for s from
  // first[j] to first[j + 1] - 1. Reduction (m < n) spreads the area of each
  // old sample over the new ones it overlaps; enlargement the other way.
  struct LineSteps {
    std::vector<int> source;
    std::vector<float> weight;
    std::vector<int> first;
  };
  static LineSteps lineSteps(int n, int m);
  // Rows of aXSize samples become rows of aNewXSize (aYSize rows).
  static void resampleRows(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize);
  // Columns of aYSize samples become columns of aNewYSize (aXSize columns).
  static void resampleColumns(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewYSize);
  // Every row resampled to aNewXSize, then every column to aNewYSize.
  static void resamplePlane(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize, int aNewYSize);

  // Where the old samples of an axis (n of them) land among the new ones
  // (m): old sample x falls at x * m / n, between new samples cell[x] and
  // cell[x] + 1, and gives them the shares beta[x] and alpha[x].
  struct SplatAxis {
    std::vector<int> cell;
    std::vector<float> alpha;
    std::vector<float> beta;
  };
  static SplatAxis splatAxis(int n, int m);
  // Calls aAdd(p, w, i) for every share w of old element i (confidence
  // above 0) that lands on new element p in new rows aRowBegin to
  // aRowEnd - 1, in the old elements' raster order.
  template <class Add>
  static void splatRows(const float* aConfidence, int aXSize, int aYSize, const SplatAxis& aX, const SplatAxis& aY,
                        int aNewXSize, int aRowBegin, int aRowEnd, Add aAdd);
  // splatRows over bands of new rows, the bands shared among the threads:
  // every new element receives its shares in the same order as from one
  // pass over all rows.
  template <class Add>
  static void splatBands(const float* aConfidence, int aXSize, int aYSize, int aNewXSize, int aNewYSize, Add aAdd);

  int mXSize;
  int mYSize;
};

template <class T>
CMatrix<T>::CMatrix(const CMatrix<T>& aCopyFrom) : CArrayStorage<T>(), mXSize(aCopyFrom.mXSize), mYSize(aCopyFrom.mYSize) {
  if (aCopyFrom.mData != nullptr) this->copyOf(aCopyFrom.mData, size());
}

template <class T>
void CMatrix<T>::setSize(int aXSize, int aYSize) {
  this->allocate((long long)aXSize * aYSize);
  mXSize = aXSize;
  mYSize = aYSize;
}

template <class T>
void CMatrix<T>::fill(T aValue) {
  this->fillElements(mData, size(), aValue);
}

template <class T>
CMatrix<T>& CMatrix<T>::operator=(const CMatrix<T>& aCopyFrom) {
  if (this == &aCopyFrom) return *this;
  this->release();
  mXSize = aCopyFrom.mXSize;
  mYSize = aCopyFrom.mYSize;
  if (aCopyFrom.mData != nullptr) this->copyOf(aCopyFrom.mData, size());
  return *this;
}

template <class T>
template <class Resample>
void CMatrix<T>::resampleInPlace(int aNewXSize, int aNewYSize, Resample aResample) {
  std::unique_ptr<T[]> result(new T[(long long)aNewXSize * aNewYSize]);
  aResample(mData, result.get());
  this->adopt(result.release());
  mXSize = aNewXSize;
  mYSize = aNewYSize;
}

template <class T>
typename CMatrix<T>::LineSteps CMatrix<T>::lineSteps(int n, int m) {
  LineSteps steps;
  std::vector<int> target;
  auto add = [&](int i, int j, float w) {
    steps.source.push_back(i);
    steps.weight.push_back(w);
    target.push_back(j);
  };
  float rest;
  float part = 1.0f;
  int i = 0;
  int j = 0;
  if (m < n) {
    const float factor = (float)n / (float)m;
    rest = factor;
    while (j < m && i < n) {
      if (rest > 1.0f) {
        add(i, j, part);
        rest -= part;
        part = 1.0f;
        i++;
        if (rest <= 0.0f) {
          rest = factor;
          j++;
        }
      } else {
        add(i, j, rest);
        part = 1.0f - rest;
        rest = factor;
        j++;
      }
    }
  } else {
    const float factor = (float)m / (float)n;
    rest = factor;
    while (j < m && i < n) {
      if (rest > 1.0f) {
        rest -= part;
        add(i, j, part);
        j++;
        part = 1.0f;
        if (rest <= 0.0f) {
          rest = factor;
          i++;
        }
      } else {
        add(i, j, rest);
        part = 1.0f - rest;
        rest = factor;
        i++;
      }
    }
  }
  // The steps come in order of their new sample.
  steps.first.assign((size_t)std::max(m, 0) + 1, 0);
  for (const int t : target) steps.first[(size_t)t + 1]++;
  for (size_t k = 1; k < steps.first.size(); k++) steps.first[k] += steps.first[k - 1];
  return steps;
}

template <class T>
void CMatrix<T>::resampleRows(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize) {
  const LineSteps steps = lineSteps(aXSize, aNewXSize);
  const int* source = steps.source.data();
  const float* weight = steps.weight.data();
  const int* first = steps.first.data();
  const long long work = (long long)std::max(aXSize, aNewXSize) * aYSize;
#pragma omp parallel for schedule(static) if (work >= kParallelCopyMin)
  for (int y = 0; y < aYSize; y++) {
    const T* src = aOld + (long long)y * aXSize;
    T* dst = aNew + (long long)y * aNewXSize;
    for (int j = 0; j < aNewXSize; j++) {
      T v = 0;
      for (int s = first[j]; s < first[j + 1]; s++) v += src[source[s]] * weight[s];
      dst[j] = v;
    }
  }
}

template <class T>
void CMatrix<T>::resampleColumns(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewYSize) {
  const LineSteps steps = lineSteps(aYSize, aNewYSize);
  const int* source = steps.source.data();
  const float* weight = steps.weight.data();
  const int* first = steps.first.data();
  const long long work = (long long)aXSize * std::max(aYSize, aNewYSize);
  // A whole row of new samples at once: the same steps for every column.
#pragma omp parallel for schedule(static) if (work >= kParallelCopyMin)
  for (int j = 0; j < aNewYSize; j++) {
    T* dst = aNew + (long long)j * aXSize;
    for (int x = 0; x < aXSize; x++) dst[x] = 0;
    for (int s = first[j]; s < first[j + 1]; s++) {
      const T* src = aOld + (long long)source[s] * aXSize;
      const float w = weight[s];
      for (int x = 0; x < aXSize; x++) dst[x] += src[x] * w;
    }
  }
}

template <class T>
void CMatrix<T>::resamplePlane(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize, int aNewYSize) {
  if (aNewXSize == aXSize && aNewYSize == aYSize) {
    CArrayStorage<T>::copyElements(aOld, aNew, (long long)aXSize * aYSize);
  } else if (aNewYSize == aYSize) {
    resampleRows(aOld, aXSize, aYSize, aNew, aNewXSize);
  } else if (aNewXSize == aXSize) {
    resampleColumns(aOld, aXSize, aYSize, aNew, aNewYSize);
  } else {
    std::unique_ptr<T[]> rows(new T[(long long)aNewXSize * aYSize]);
    resampleRows(aOld, aXSize, aYSize, rows.get(), aNewXSize);
    resampleColumns(rows.get(), aNewXSize, aYSize, aNew, aNewYSize);
  }
}

template <class T>
void CMatrix<T>::downsamplePlane(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize, int aNewYSize) {
  resamplePlane(aOld, aXSize, aYSize, aNew, aNewXSize, aNewYSize);
  // The passes form area-weighted sums; scale the reduced axes to averages.
  const int keptX = aNewXSize < aXSize ? aNewXSize : aXSize;
  const int keptY = aNewYSize < aYSize ? aNewYSize : aYSize;
  if (keptX * keptY == aXSize * aYSize) return;
  const float factor = (float)(keptX * keptY) / (float)(aXSize * aYSize);
  const long long n = (long long)aNewXSize * aNewYSize;
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
  for (long long i = 0; i < n; i++) aNew[i] *= factor;
}

template <class T>
void CMatrix<T>::upsamplePlane(const T* aOld, int aXSize, int aYSize, T* aNew, int aNewXSize, int aNewYSize) {
  resamplePlane(aOld, aXSize, aYSize, aNew, aNewXSize, aNewYSize);
}

template <class T>
void CMatrix<T>::downsample(int aNewXSize, int aNewYSize) {
  const int xSize = mXSize, ySize = mYSize;
  resampleInPlace(aNewXSize, aNewYSize,
                  [&](const T* aOld, T* aNew) { downsamplePlane(aOld, xSize, ySize, aNew, aNewXSize, aNewYSize); });
}

template <class T>
void CMatrix<T>::upsample(int aNewXSize, int aNewYSize) {
  const int xSize = mXSize, ySize = mYSize;
  resampleInPlace(aNewXSize, aNewYSize,
                  [&](const T* aOld, T* aNew) { upsamplePlane(aOld, xSize, ySize, aNew, aNewXSize, aNewYSize); });
}

template <class T>
typename CMatrix<T>::SplatAxis CMatrix<T>::splatAxis(int n, int m) {
  SplatAxis axis;
  const float factor = (float)m / (float)n;
  for (int x = 0; x < n; x++) {
    const float a = (float)x * factor;
    const int cell = (int)a;
    const float alpha = a - cell;
    axis.cell.push_back(cell);
    axis.alpha.push_back(alpha);
    axis.beta.push_back(1.0f - alpha);
  }
  return axis;
}

template <class T>
template <class Add>
void CMatrix<T>::splatRows(const float* aConfidence, int aXSize, int aYSize, const SplatAxis& aX, const SplatAxis& aY,
                           int aNewXSize, int aRowBegin, int aRowEnd, Add aAdd) {
  for (int y = 0; y < aYSize; y++) {
    // Old row y reaches new rows y1 and y1 + 1.
    const int y1 = aY.cell[y];
    if (y1 >= aRowEnd || y1 + 1 < aRowBegin) continue;
    const bool upper = y1 >= aRowBegin;
    const bool lower = y1 + 1 < aRowEnd;
    const float alphay = aY.alpha[y];
    const float betay = aY.beta[y];
    for (int x = 0; x < aXSize; x++) {
      const long long i = x + (long long)y * aXSize;
      if (!(aConfidence[i] > 0.0f)) continue;
      const int x1 = aX.cell[x];
      if (x1 >= aNewXSize) continue;
      const bool right = x1 + 1 < aNewXSize;
      const float alphax = aX.alpha[x];
      const float betax = aX.beta[x];
      const long long p = x1 + (long long)y1 * aNewXSize;
      if (upper) {
        aAdd(p, betax * betay, i);
        if (right) aAdd(p + 1, alphax * betay, i);
      }
      if (lower) {
        aAdd(p + aNewXSize, betax * alphay, i);
        if (right) aAdd(p + aNewXSize + 1, alphax * alphay, i);
      }
    }
  }
}

template <class T>
template <class Add>
void CMatrix<T>::splatBands(const float* aConfidence, int aXSize, int aYSize, int aNewXSize, int aNewYSize,
                            Add aAdd) {
  const SplatAxis axisX = splatAxis(aXSize, aNewXSize);
  const SplatAxis axisY = splatAxis(aYSize, aNewYSize);
  // A band's first old row is read by the band above as well.
  const int bandRows = 16;
  const int bands = (aNewYSize + bandRows - 1) / bandRows;
  const long long work = (long long)aXSize * aYSize;
#pragma omp parallel for schedule(static) if (work >= kParallelCopyMin)
  for (int b = 0; b < bands; b++)
    splatRows(aConfidence, aXSize, aYSize, axisX, axisY, aNewXSize, b * bandRows,
              std::min(aNewYSize, (b + 1) * bandRows), aAdd);
}

template <class T>
void CMatrix<T>::splatWeights(const float* aConfidence, int aXSize, int aYSize, float* aWeights, int aNewXSize,
                              int aNewYSize) {
  const long long n = (long long)aNewXSize * aNewYSize;
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
  for (long long i = 0; i < n; i++) aWeights[i] = 0.0f;
  splatBands(aConfidence, aXSize, aYSize, aNewXSize, aNewYSize,
             [=](long long p, float w, long long i) { aWeights[p] += w * aConfidence[i]; });
}

template <class T>
void CMatrix<T>::splatValues(const T* aOld, const float* aConfidence, const float* aWeights, int aXSize, int aYSize,
                             T* aNew, int aNewXSize, int aNewYSize) {
  const long long n = (long long)aNewXSize * aNewYSize;
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
  for (long long i = 0; i < n; i++) aNew[i] = 0;
  splatBands(aConfidence, aXSize, aYSize, aNewXSize, aNewYSize, [=](long long p, float w, long long i) {
    const float val = aConfidence[i] * aOld[i];
    aNew[p] += w * val;
  });
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
  for (long long i = 0; i < n; i++)
    if (aWeights[i] > 0.0f) aNew[i] /= aWeights[i];
}

template <class T>
void CMatrix<T>::downsample(int aNewXSize, int aNewYSize, CMatrix<float>& aConfidence) {
  const int xSize = mXSize, ySize = mYSize;
  resampleInPlace(aNewXSize, aNewYSize, [&](const T* aOld, T* aNew) {
    const long long n = (long long)aNewXSize * aNewYSize;
    std::unique_ptr<float[]> weights(new float[n]);
    // Weights and values in one pass (splatWeights and splatValues in one).
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
    for (long long i = 0; i < n; i++) {
      weights[i] = 0.0f;
      aNew[i] = 0;
    }
    const float* confidence = aConfidence.data();
    float* sum = weights.get();
    splatBands(confidence, xSize, ySize, aNewXSize, aNewYSize, [=](long long p, float w, long long i) {
      const float val = confidence[i] * aOld[i];
      aNew[p] += w * val;
      sum[p] += w * confidence[i];
    });
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
    for (long long i = 0; i < n; i++)
      if (sum[i] > 0.0f) aNew[i] /= sum[i];
  });
}

#endif
