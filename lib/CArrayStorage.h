#ifndef CARRAYSTORAGE_H
#define CARRAYSTORAGE_H

#include "CVector.h"

// The elements of an owning array (CMatrix, CTensor): allocation, release,
// fill and copy. Large fills and copies are shared among the threads; each
// element is written once whatever their number.

template <class T>
class CArrayStorage {
public:
  CArrayStorage(const CArrayStorage<T>&) = delete;
  CArrayStorage<T>& operator=(const CArrayStorage<T>&) = delete;

protected:
  CArrayStorage() : mData(nullptr) {}
  explicit CArrayStorage(long long aCount) : mData(new T[aCount]) {}
  ~CArrayStorage() { delete[] mData; }

  // Discards the elements and holds aCount new ones, not yet set.
  void allocate(long long aCount) {
    release();
    mData = new T[aCount];
  }
  void release() {
    delete[] mData;
    mData = nullptr;
  }
  // Discards the elements and holds aData (from new T[]) instead.
  void adopt(T* aData) {
    delete[] mData;
    mData = aData;
  }
  // Discards the elements and holds a copy of the aCount elements at aFrom.
  void copyOf(const T* aFrom, long long aCount) {
    allocate(aCount);
    copyElements(aFrom, mData, aCount);
  }

  static void copyElements(const T* aFrom, T* aTo, long long aCount) {
#pragma omp parallel for schedule(static) if (aCount >= kParallelCopyMin)
    for (long long i = 0; i < aCount; i++) aTo[i] = aFrom[i];
  }
  static void fillElements(T* aTo, long long aCount, T aValue) {
#pragma omp parallel for schedule(static) if (aCount >= kParallelCopyMin)
    for (long long i = 0; i < aCount; i++) aTo[i] = aValue;
  }

  T* mData;
};

#endif
