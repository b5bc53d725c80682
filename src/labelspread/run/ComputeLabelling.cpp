#include "run/ComputeLabelling.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sstream>
#include <vector>

#include "quality/CQualityLabeller.h"
#include "solver/Globals.h"
#include "solver/LevelLoop.h"

namespace {

typedef std::chrono::steady_clock PhaseClock;
double qualitySolverSeconds = 0.0;

// Layers of 0 and 1 with at most one 1 a pixel (strokes read from a
// picture), held as one byte a pixel, the number of the layer holding 1 or
// kNone, while the layers themselves are let go: at four labels a sixteenth
// of their memory. Layers of other values (or 255 and more) stay as they
// are. restore() gives them back bit for bit.
class PackedLayers {
public:
  explicit PackedLayers(CTensor<float>& aLayers)
      : mLayers(aLayers), mW(aLayers.xSize()), mH(aLayers.ySize()), mCount(aLayers.zSize()) {
    const long long n = (long long)mW * mH;
    if (mCount < 1 || mCount >= kNone || n == 0) return;
    mLayer.assign((size_t)n, kNone);
    for (int k = 0; k < mCount; k++)
      for (long long i = 0; i < n; i++) {
        uint32_t bits;
        std::memcpy(&bits, aLayers.data() + (size_t)k * n + i, sizeof bits);
        if (bits == kZero) continue;
        if (bits != kOne || mLayer[i] != kNone) {
          mLayer.clear();
          mLayer.shrink_to_fit();
          return;
        }
        mLayer[i] = (unsigned char)k;
      }
    mLayers = CTensor<float>();
  }

  void restore() {
    if (mLayer.empty()) return;
    const long long n = (long long)mW * mH;
    mLayers.setSize(mW, mH, mCount);
    mLayers.fill(0.0f);
    for (long long i = 0; i < n; i++)
      if (mLayer[i] != kNone) mLayers.data()[(size_t)mLayer[i] * n + i] = 1.0f;
    mLayer.clear();
    mLayer.shrink_to_fit();
  }

private:
  static constexpr unsigned char kNone = 255;
  static constexpr uint32_t kZero = 0x00000000u, kOne = 0x3f800000u;
  CTensor<float>& mLayers;
  int mW, mH, mCount;
  std::vector<unsigned char> mLayer;
};

// A picture of whole numbers 0 .. 255 (as read from 8-bit files), held as
// one byte a value while the quality mode's labelling runs (it reads the
// picture only while it prepares the image): a quarter of its memory.
// Pictures of other values stay as they are. restore() gives the values back
// bit for bit.
class PackedPicture {
public:
  void pack(CTensor<float>& aPicture) {
    const size_t count = (size_t)aPicture.size();
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; i++) {
      const float v = aPicture.data()[i];
      if (!(v >= 0.0f && v <= 255.0f)) return;
      bytes[i] = (unsigned char)v;
      const float back = (float)bytes[i];
      if (std::memcmp(&back, &v, sizeof v) != 0) return;
    }
    mPicture = &aPicture;
    mX = aPicture.xSize(), mY = aPicture.ySize(), mZ = aPicture.zSize();
    mBytes.swap(bytes);
    aPicture = CTensor<float>();
  }

  void restore() {
    if (!mPicture) return;
    mPicture->setSize(mX, mY, mZ);
    for (size_t i = 0; i < mBytes.size(); i++) mPicture->data()[i] = (float)mBytes[i];
    mBytes.clear();
    mBytes.shrink_to_fit();
    mPicture = nullptr;
  }

private:
  CTensor<float>* mPicture = nullptr;
  int mX = 0, mY = 0, mZ = 0;
  std::vector<unsigned char> mBytes;
};

}  // namespace

void computeLabelling(RunInputs& aInputs, const RunRecord& aRecord, CTensor<float>& aLabels, CMatrix<float>& aConf,
                      CTensor<float>& aLab, CReporter& aReporter) {
  setProcessValues(aRecord, aInputs.aIImage, aLabels.zSize());
  if (aInputs.quality)
    computeQualityLabels(aInputs, aLabels, aConf, aLab, aReporter);
  else
    computeDenseLabels(aInputs.aIImage, aInputs.aSegs, aInputs.NoSegFiles, aInputs.aAlpha, aLabels, aConf, aLab,
                       aReporter);
}

void computeSoftLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                          CReporter& aReporter) {
  computeLabelling(aInputs, RunRecord(), aLabels, aConf, aLab, aReporter);
}

void computeQualityLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                          CReporter& aReporter) {
  const PhaseClock::time_point solveStart = PhaseClock::now();
  // The default solve's data weights are not read here.
  mweight.setSize(0, 0);
  const int w = aInputs.aIImage.xSize(), h = aInputs.aIImage.ySize();
  if (mLabNo < 1 || aLabels.xSize() != w || aLabels.ySize() != h || aLabels.zSize() < mLabNo || aConf.xSize() != w ||
      aConf.ySize() != h)
    throw std::invalid_argument("quality mode: labels or confidence differ in size from the image");
  // The labelling reads the layers once, into each pixel's label; they wait
  // packed until it is done.
  const std::vector<int> given = CQualityLabeller::givenLabels(aLabels, aConf, mLabNo);
  PackedLayers packed(aLabels);
  PackedPicture picture;
  CQualityLabeller labeller;
  try {
    // Element 0 of aSegs stands for the image; the files follow. They are not
    // needed once the image is prepared, and at large sizes their memory counts.
    std::vector<const CTensor<float>*> segmentations;
    for (size_t s = 1; s < aInputs.aSegs.size(); s++) segmentations.push_back(&aInputs.aSegs[s]);
    const CQualityImage prepared(aInputs.aIImage, segmentations);
    aInputs.aSegs.resize(std::min<size_t>(1, aInputs.aSegs.size()));
    aInputs.aSegs.shrink_to_fit();
    picture.pack(aInputs.aIImage);
    if (!aInputs.colourExamples.empty()) {
      CQualityLabeller::Options options;
      options.examples = &aInputs.colourExamples;
      labeller.setOptions(options);
    }
    labeller.label(prepared, given, mLabNo, aLab);
  } catch (...) {
    picture.restore();
    packed.restore();
    throw;
  }
  picture.restore();
  packed.restore();
  qualitySolverSeconds += std::chrono::duration<double>(PhaseClock::now() - solveStart).count();
  std::ostringstream line;
  line << "quality mode: " << labeller.iterations() << " iterations, colour model weight " << labeller.priorFactor();
  aReporter.progress(line.str());
}

double qualitySeconds() {
  return qualitySolverSeconds;
}
