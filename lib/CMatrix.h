#ifndef CMATRIX_H
#define CMATRIX_H

// Owning two-dimensional array; element (x, y) is stored at x + y * width.

template <class T>
class CMatrix {
public:
  CMatrix() : mXSize(0), mYSize(0), mData(nullptr) {}
  CMatrix(int aXSize, int aYSize) : mXSize(aXSize), mYSize(aYSize), mData(new T[(long long)aXSize * aYSize]) {}
  CMatrix(int aXSize, int aYSize, T aFillValue) : CMatrix(aXSize, aYSize) { fill(aFillValue); }
  CMatrix(const CMatrix<T>& aCopyFrom);
  virtual ~CMatrix() { delete[] mData; }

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

protected:
  // One line of n samples (old, step apart) onto m samples (dst, step apart).
  static void reduceLine(const T* aOld, int n, int aOldStep, T* aNew, int m, int aNewStep);
  static void enlargeLine(const T* aOld, int n, int aOldStep, T* aNew, int m, int aNewStep);
  // Resamples every row to aNewXSize and then every column to aNewYSize,
  // reducing or enlarging each axis as needed; returns a new array.
  T* resample(int aNewXSize, int aNewYSize) const;

  int mXSize;
  int mYSize;
  T* mData;
};

template <class T>
CMatrix<T>::CMatrix(const CMatrix<T>& aCopyFrom) : mXSize(aCopyFrom.mXSize), mYSize(aCopyFrom.mYSize), mData(nullptr) {
  if (aCopyFrom.mData == nullptr) return;
  const long long n = size();
  mData = new T[n];
  for (long long i = 0; i < n; i++) mData[i] = aCopyFrom.mData[i];
}

template <class T>
void CMatrix<T>::setSize(int aXSize, int aYSize) {
  delete[] mData;
  mData = nullptr;
  mData = new T[(long long)aXSize * aYSize];
  mXSize = aXSize;
  mYSize = aYSize;
}

template <class T>
void CMatrix<T>::fill(T aValue) {
  const long long n = size();
  for (long long i = 0; i < n; i++) mData[i] = aValue;
}

template <class T>
CMatrix<T>& CMatrix<T>::operator=(const CMatrix<T>& aCopyFrom) {
  if (this == &aCopyFrom) return *this;
  delete[] mData;
  mData = nullptr;
  mXSize = aCopyFrom.mXSize;
  mYSize = aCopyFrom.mYSize;
  if (aCopyFrom.mData == nullptr) return *this;
  const long long n = size();
  mData = new T[n];
  for (long long i = 0; i < n; i++) mData[i] = aCopyFrom.mData[i];
  return *this;
}

template <class T>
void CMatrix<T>::reduceLine(const T* aOld, int n, int aOldStep, T* aNew, int m, int aNewStep) {
  for (int j = 0; j < m; j++) aNew[(long long)j * aNewStep] = 0;
  const float factor = (float)n / (float)m;
  float rest = factor;
  float part = 1.0f;
  int i = 0;
  int j = 0;
  while (j < m && i < n) {
    T& dst = aNew[(long long)j * aNewStep];
    const T src = aOld[(long long)i * aOldStep];
    if (rest > 1.0f) {
      dst += src * part;
      rest -= part;
      part = 1.0f;
      i++;
      if (rest <= 0.0f) {
        rest = factor;
        j++;
      }
    } else {
      dst += src * rest;
      part = 1.0f - rest;
      rest = factor;
      j++;
    }
  }
}

template <class T>
void CMatrix<T>::enlargeLine(const T* aOld, int n, int aOldStep, T* aNew, int m, int aNewStep) {
  for (int j = 0; j < m; j++) aNew[(long long)j * aNewStep] = 0;
  const float factor = (float)m / (float)n;
  float rest = factor;
  float part = 1.0f;
  int i = 0;
  int j = 0;
  while (j < m && i < n) {
    T& dst = aNew[(long long)j * aNewStep];
    const T src = aOld[(long long)i * aOldStep];
    if (rest > 1.0f) {
      rest -= part;
      dst += src * part;
      j++;
      part = 1.0f;
      if (rest <= 0.0f) {
        rest = factor;
        i++;
      }
    } else {
      dst += src * rest;
      part = 1.0f - rest;
      rest = factor;
      i++;
    }
  }
}

template <class T>
T* CMatrix<T>::resample(int aNewXSize, int aNewYSize) const {
  // Rows: width -> aNewXSize into an intermediate of aNewXSize x mYSize.
  T* rows = mData;
  if (aNewXSize != mXSize) {
    rows = new T[(long long)aNewXSize * mYSize];
    for (int y = 0; y < mYSize; y++) {
      const T* src = mData + (long long)y * mXSize;
      T* dst = rows + (long long)y * aNewXSize;
      if (aNewXSize < mXSize)
        reduceLine(src, mXSize, 1, dst, aNewXSize, 1);
      else
        enlargeLine(src, mXSize, 1, dst, aNewXSize, 1);
    }
  }
  // Columns: mYSize -> aNewYSize.
  T* result;
  if (aNewYSize != mYSize) {
    result = new T[(long long)aNewXSize * aNewYSize];
    for (int x = 0; x < aNewXSize; x++) {
      if (aNewYSize < mYSize)
        reduceLine(rows + x, mYSize, aNewXSize, result + x, aNewYSize, aNewXSize);
      else
        enlargeLine(rows + x, mYSize, aNewXSize, result + x, aNewYSize, aNewXSize);
    }
    if (rows != mData) delete[] rows;
  } else if (rows == mData) {
    const long long n = size();
    result = new T[n];
    for (long long i = 0; i < n; i++) result[i] = mData[i];
  } else {
    result = rows;
  }
  return result;
}

template <class T>
void CMatrix<T>::downsample(int aNewXSize, int aNewYSize) {
  T* result = resample(aNewXSize, aNewYSize);
  // The passes form area-weighted sums; scale the reduced axes to averages.
  const int keptX = aNewXSize < mXSize ? aNewXSize : mXSize;
  const int keptY = aNewYSize < mYSize ? aNewYSize : mYSize;
  const float factor = (float)(keptX * keptY) / (float)(mXSize * mYSize);
  const long long n = (long long)aNewXSize * aNewYSize;
  if (keptX * keptY != mXSize * mYSize)
    for (long long i = 0; i < n; i++) result[i] *= factor;
  delete[] mData;
  mData = result;
  mXSize = aNewXSize;
  mYSize = aNewYSize;
}

template <class T>
void CMatrix<T>::upsample(int aNewXSize, int aNewYSize) {
  T* result = resample(aNewXSize, aNewYSize);
  delete[] mData;
  mData = result;
  mXSize = aNewXSize;
  mYSize = aNewYSize;
}

template <class T>
void CMatrix<T>::downsample(int aNewXSize, int aNewYSize, CMatrix<float>& aConfidence) {
  const long long n = (long long)aNewXSize * aNewYSize;
  T* result = new T[n];
  float* counter = new float[n];
  for (long long i = 0; i < n; i++) {
    result[i] = 0;
    counter[i] = 0.0f;
  }
  const float factorX = (float)aNewXSize / (float)mXSize;
  const float factorY = (float)aNewYSize / (float)mYSize;
  for (int y = 0; y < mYSize; y++)
    for (int x = 0; x < mXSize; x++) {
      const float c = aConfidence(x, y);
      if (!(c > 0.0f)) continue;
      const float val = c * operator()(x, y);
      const float ax = (float)x * factorX;
      const float ay = (float)y * factorY;
      const int x1 = (int)ax;
      const int y1 = (int)ay;
      if (x1 >= aNewXSize || y1 >= aNewYSize) continue;
      const int x2 = x1 + 1;
      const int y2 = y1 + 1;
      const float alphax = ax - x1;
      const float betax = 1.0f - alphax;
      const float alphay = ay - y1;
      const float betay = 1.0f - alphay;
      long long p = x1 + (long long)y1 * aNewXSize;
      float w = betax * betay;
      result[p] += w * val;
      counter[p] += w * c;
      if (x2 < aNewXSize) {
        w = alphax * betay;
        result[p + 1] += w * val;
        counter[p + 1] += w * c;
      }
      if (y2 < aNewYSize) {
        w = betax * alphay;
        result[p + aNewXSize] += w * val;
        counter[p + aNewXSize] += w * c;
      }
      if (x2 < aNewXSize && y2 < aNewYSize) {
        w = alphax * alphay;
        result[p + aNewXSize + 1] += w * val;
        counter[p + aNewXSize + 1] += w * c;
      }
    }
  for (long long i = 0; i < n; i++)
    if (counter[i] > 0.0f) result[i] /= counter[i];
  delete[] counter;
  delete[] mData;
  mData = result;
  mXSize = aNewXSize;
  mYSize = aNewYSize;
}

#endif
