#ifndef CTENSOR_H
#define CTENSOR_H

#include <utility>

#include <memory>
#include <vector>

#include "CImageFile.h"
#include "CPngFile.h"
#include "CMatrix.h"
#include "CVector.h"
#include "ETensorIncompatibleSize.h"

// Owning three-dimensional array of planes; element (x, y, z) is stored at
// x + width * (y + height * z). Colour images keep red, green, blue as layers
// 0, 1, 2.

template <class T>
class CTensor : protected CArrayStorage<T> {
public:
  CTensor() : mXSize(0), mYSize(0), mZSize(0) {}
  CTensor(int aXSize, int aYSize, int aZSize)
      : CArrayStorage<T>((long long)aXSize * aYSize * aZSize), mXSize(aXSize), mYSize(aYSize), mZSize(aZSize) {}
  CTensor(int aXSize, int aYSize, int aZSize, T aFillValue) : CTensor(aXSize, aYSize, aZSize) { fill(aFillValue); }
  CTensor(const CTensor<T>& aCopyFrom);
  virtual ~CTensor() {}

  // Discards the old contents, also when the extents do not change.
  void setSize(int aXSize, int aYSize, int aZSize);
  void fill(T aValue);

  CTensor<T>& operator=(const CTensor<T>& aCopyFrom);
  // Exchanges the contents (no copy).
  void swap(CTensor<T>& aOther) {
    std::swap(mXSize, aOther.mXSize);
    std::swap(mYSize, aOther.mYSize);
    std::swap(mZSize, aOther.mZSize);
    std::swap(mData, aOther.mData);
  }

  inline T& operator()(int ax, int ay, int az) const { return mData[ax + mXSize * (ay + (long long)mYSize * az)]; }
  inline int xSize() const { return mXSize; }
  inline int ySize() const { return mYSize; }
  inline int zSize() const { return mZSize; }
  inline long long size() const { return (long long)mXSize * mYSize * mZSize; }
  inline T* data() const { return mData; }

  // Copies layer az into aMatrix, which must have the tensor's width and height.
  void getMatrix(CMatrix<T>& aMatrix, int az) const;

  // Resampling of every layer (see CMatrix).
  void downsample(int aNewXSize, int aNewYSize);
  void downsample(int aNewXSize, int aNewYSize, CMatrix<float>& aConfidence);
  void upsample(int aNewXSize, int aNewYSize);

  // Binary PPM (P6) or PGM (P5) input, or PNG or JPEG (told apart by the
  // file's first bytes; see CImageFile::read for aFlags): one layer for a
  // grey file, three for colour. Returns the format (and the EXIF
  // orientation in aOrientation, when given); throws EInvalidFileFormat or
  // EFileError.
  CImageFile::Format readFromPPM(const char* aFilename, int aFlags = 0, int* aOrientation = nullptr);
  // Binary PPM output of the first three layers (one layer: grey); throws
  // EFileError when the file cannot be written. The file appears complete or
  // not at all.
  void writeToPPM(const char* aFilename) const;
  // The same picture as an 8-bit RGB PNG file.
  void writeToPNG(const char* aFilename) const;

protected:
  using CArrayStorage<T>::mData;

  // The first three layers as interleaved bytes (one layer: grey).
  std::vector<unsigned char> rgbBytes() const;

protected:
  // Every layer becomes aOp(old layer, new layer) with the new extents.
  template <class Op>
  void resampleLayers(int aNewXSize, int aNewYSize, Op aOp);

  int mXSize;
  int mYSize;
  int mZSize;
};

template <class T>
CTensor<T>::CTensor(const CTensor<T>& aCopyFrom)
    : CArrayStorage<T>(), mXSize(aCopyFrom.mXSize), mYSize(aCopyFrom.mYSize), mZSize(aCopyFrom.mZSize) {
  this->copyOf(aCopyFrom.mData, size());
}

template <class T>
void CTensor<T>::setSize(int aXSize, int aYSize, int aZSize) {
  this->allocate((long long)aXSize * aYSize * aZSize);
  mXSize = aXSize;
  mYSize = aYSize;
  mZSize = aZSize;
}

template <class T>
void CTensor<T>::fill(T aValue) {
  this->fillElements(mData, size(), aValue);
}

template <class T>
CTensor<T>& CTensor<T>::operator=(const CTensor<T>& aCopyFrom) {
  if (this == &aCopyFrom) return *this;
  this->release();
  if (aCopyFrom.mData == nullptr) {
    mXSize = mYSize = mZSize = 0;
    return *this;
  }
  mXSize = aCopyFrom.mXSize;
  mYSize = aCopyFrom.mYSize;
  mZSize = aCopyFrom.mZSize;
  this->copyOf(aCopyFrom.mData, size());
  return *this;
}

template <class T>
void CTensor<T>::getMatrix(CMatrix<T>& aMatrix, int az) const {
  if (aMatrix.xSize() != mXSize || aMatrix.ySize() != mYSize)
    throw ETensorIncompatibleSize(aMatrix.xSize(), aMatrix.ySize(), mXSize, mYSize);
  const long long n = (long long)mXSize * mYSize;
  this->copyElements(mData + az * n, aMatrix.data(), n);
}

template <class T>
template <class Op>
void CTensor<T>::resampleLayers(int aNewXSize, int aNewYSize, Op aOp) {
  // The layers one after the other, each one over the threads.
  const long long oldPlane = (long long)mXSize * mYSize;
  const long long plane = (long long)aNewXSize * aNewYSize;
  std::unique_ptr<T[]> result(new T[plane * mZSize]);
  for (int z = 0; z < mZSize; z++) aOp(mData + z * oldPlane, result.get() + z * plane);
  this->adopt(result.release());
  mXSize = aNewXSize;
  mYSize = aNewYSize;
}

template <class T>
void CTensor<T>::downsample(int aNewXSize, int aNewYSize) {
  const int xSize = mXSize, ySize = mYSize;
  resampleLayers(aNewXSize, aNewYSize, [&](const T* aOld, T* aNew) {
    CMatrix<T>::downsamplePlane(aOld, xSize, ySize, aNew, aNewXSize, aNewYSize);
  });
}

template <class T>
void CTensor<T>::downsample(int aNewXSize, int aNewYSize, CMatrix<float>& aConfidence) {
  const int xSize = mXSize, ySize = mYSize;
  std::unique_ptr<float[]> weights(new float[(long long)aNewXSize * aNewYSize]);
  CMatrix<T>::splatWeights(aConfidence.data(), xSize, ySize, weights.get(), aNewXSize, aNewYSize);
  resampleLayers(aNewXSize, aNewYSize, [&](const T* aOld, T* aNew) {
    CMatrix<T>::splatValues(aOld, aConfidence.data(), weights.get(), xSize, ySize, aNew, aNewXSize, aNewYSize);
  });
}

template <class T>
void CTensor<T>::upsample(int aNewXSize, int aNewYSize) {
  const int xSize = mXSize, ySize = mYSize;
  resampleLayers(aNewXSize, aNewYSize, [&](const T* aOld, T* aNew) {
    CMatrix<T>::upsamplePlane(aOld, xSize, ySize, aNew, aNewXSize, aNewYSize);
  });
}

template <class T>
CImageFile::Format CTensor<T>::readFromPPM(const char* aFilename, int aFlags, int* aOrientation) {
  int xSize, ySize, zSize;
  std::vector<unsigned char> samples;
  const CImageFile::Format format = CImageFile::read(aFilename, xSize, ySize, zSize, samples, aFlags, aOrientation);
  T* data = new T[(long long)xSize * ySize * zSize];
  const long long n = (long long)xSize * ySize;
  const unsigned char* bytes = samples.data();
#pragma omp parallel for schedule(static) if (n * zSize >= kParallelCopyMin)
  for (long long i = 0; i < n; i++)
    for (int z = 0; z < zSize; z++) data[i + z * n] = (T)bytes[i * zSize + z];
  this->adopt(data);
  mXSize = xSize;
  mYSize = ySize;
  mZSize = zSize;
  return format;
}

template <class T>
std::vector<unsigned char> CTensor<T>::rgbBytes() const {
  const long long n = (long long)mXSize * mYSize;
  std::vector<unsigned char> samples(n * 3);
  if (mZSize <= 0) return samples;
  // Channels the tensor lacks repeat its last layer.
  const T* layer[3];
  for (int c = 0; c < 3; c++) layer[c] = mData + (c < mZSize ? c : mZSize - 1) * n;
  unsigned char* dst = samples.data();
#pragma omp parallel for schedule(static) if (n >= kParallelCopyMin)
  for (long long i = 0; i < n; i++)
    for (int c = 0; c < 3; c++) dst[i * 3 + c] = CImageFile::toByte((double)layer[c][i]);
  return samples;
}

template <class T>
void CTensor<T>::writeToPPM(const char* aFilename) const {
  CImageFile::write(aFilename, mXSize, mYSize, rgbBytes().data());
}

template <class T>
void CTensor<T>::writeToPNG(const char* aFilename) const {
  CPngFile::writeRGB(aFilename, mXSize, mYSize, rgbBytes().data());
}

#endif
