#ifndef CVECTOR_H
#define CVECTOR_H

// Owning one-dimensional array with unchecked access and deep copies.

// Element count from which whole-array copies run as parallel loops.
constexpr long long kParallelCopyMin = 1 << 16;

template <class T>
class CVector {
public:
  CVector() : mSize(0), mData(new T[0]) {}
  explicit CVector(int aSize) : mSize(aSize), mData(new T[aSize]) {}
  CVector(const CVector<T>& aCopyFrom);
  virtual ~CVector() { delete[] mData; }

  // Discards the old contents, also when the size does not change.
  void setSize(int aSize);

  CVector<T>& operator=(const CVector<T>& aCopyFrom);

  inline T& operator()(int aIndex) const { return mData[aIndex]; }
  inline int size() const { return mSize; }
  inline T* data() const { return mData; }

protected:
  int mSize;
  T* mData;
};

template <class T>
CVector<T>::CVector(const CVector<T>& aCopyFrom) : mSize(aCopyFrom.mSize) {
  mData = new T[mSize];
  const T* src = aCopyFrom.mData;
  T* dst = mData;
  const int n = mSize;
  // Short vectors (node values, colours) are copied on the calling thread: a
  // parallel region costs far more than the copy.
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
  for (int i = 0; i < n; i++) dst[i] = src[i];
}

template <class T>
void CVector<T>::setSize(int aSize) {
  delete[] mData;
  mData = nullptr;
  mData = new T[aSize];
  mSize = aSize;
}

template <class T>
CVector<T>& CVector<T>::operator=(const CVector<T>& aCopyFrom) {
  if (this == &aCopyFrom) return *this;
  if (mSize != aCopyFrom.mSize) {
    delete[] mData;
    mData = nullptr;
    mData = new T[aCopyFrom.mSize];
    mSize = aCopyFrom.mSize;
  }
  for (int i = 0; i < mSize; i++) mData[i] = aCopyFrom.mData[i];
  return *this;
}

#endif
