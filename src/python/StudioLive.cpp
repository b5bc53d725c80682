// labelspread._studio.LiveQuality: the quality mode's labelling of one image
// again and again as its strokes change. What the image alone determines
// (links, colour cells; CQualityImage) is prepared once; each labelling
// starts the solver from the one before. The quality labeller keeps no
// process-wide state and writes nothing to the standard streams, so a live
// labelling holds neither the module's lock nor a capture of the streams:
// a long one on one image does not hold up another image or a Save.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CGridConjugateGradient.h"
#include "quality/CQualityLabeller.h"
#include "CTensor.h"
#include "InputRules.h"
#include "ArrayConversions.h"
#include "ModuleArrays.h"
#include "StudioBindings.h"

namespace py = pybind11;

namespace {

typedef py::array_t<std::uint8_t, py::array::c_style> Bytes;

// aObject as a C-ordered uint8 array; any other dtype is refused (a cast
// would turn floats from 0 to 1 into 0 and 1, and wrap larger integers).
Bytes bytesFromArray(const py::handle& aObject, const std::string& aName) {
  py::array a = py::array::ensure(aObject);
  if (!a) throw py::type_error(aName + " must be a uint8 array");
  if (!(a.dtype().kind() == 'u' && a.dtype().itemsize() == 1))
    throw py::type_error(aName + " must be a uint8 array, got " + dtypeText(a));
  return Bytes::ensure(a);
}

// An H x W (or H x W x 3) uint8 array as a tensor of width W, height H and
// 1 (or 3) layers.
CTensor<float> tensorFromArray(const py::handle& aObject, const char* aName) {
  const Bytes a = bytesFromArray(aObject, aName);
  if (a.ndim() != 2 && !(a.ndim() == 3 && a.shape(2) == 3))
    throw py::value_error(std::string(aName) + " must be H x W or H x W x 3 uint8, got shape " + shapeText(a));
  requirePixels(a, aName);
  return pictureFromArray(a, aName);
}

// A coarse level: the image at a power-of-two fraction of its size, for a
// live view's first answer after a stroke.
const long long kCoarsePixels = 100000;  // the coarse level has at most as many pixels
const float kFirstTolerance = 1e-2f;     // its solve stops at this residual share
// The stop callable of a labelling is called at most this often.
const std::chrono::milliseconds kStopInterval(10);

// Step (a power of two) of the coarse level of a aW x aH image: the smallest
// whose grid has at most kCoarsePixels pixels; 1 (no coarse level) for an
// image no larger than that.
int coarseStep(int aW, int aH) {
  int f = 1;
  while ((long long)((aW + f - 1) / f) * ((aH + f - 1) / f) > kCoarsePixels) f *= 2;
  return f;
}

// The image at step aF: every block of aF x aF pixels (those of it inside
// the image) by its mean colour.
CTensor<float> blockMeans(const CTensor<float>& aImage, int aF) {
  const int w = aImage.xSize(), h = aImage.ySize(), cw = (w + aF - 1) / aF, ch = (h + aF - 1) / aF;
  CTensor<float> out(cw, ch, aImage.zSize(), 0.0f);
  for (int z = 0; z < aImage.zSize(); z++)
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++) {
        double sum = 0.0;
        int count = 0;
        for (int v = y * aF; v < std::min(h, (y + 1) * aF); v++)
          for (int u = x * aF; u < std::min(w, (x + 1) * aF); u++) sum += aImage(u, v, z), count++;
        out(x, y, z) = (float)(sum / count);
      }
  return out;
}

// A segmentation picture at step aF: every block takes its first pixel's
// segment (segments are told apart by colour, so colours are not mixed).
CTensor<float> blockFirsts(const CTensor<float>& aPicture, int aF) {
  const int cw = (aPicture.xSize() + aF - 1) / aF, ch = (aPicture.ySize() + aF - 1) / aF;
  CTensor<float> out(cw, ch, aPicture.zSize());
  for (int z = 0; z < aPicture.zSize(); z++)
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++) out(x, y, z) = aPicture(x * aF, y * aF, z);
  return out;
}

// Labels (K layers, 1 at a labelled pixel's label) and confidence of the
// markers' pixels, layer k for aLayerOf[marker] = k; at step aF a block
// takes the label of its first labelled pixel, and a label that no block
// took then takes the block of its own first pixel, so every label keeps
// pixels.
void labelsFromMarkers(const std::uint8_t* aMarkers, int aW, int aH, const int* aLayerOf, int aCount, int aF,
                       CTensor<float>& aLabels, CMatrix<float>& aConf) {
  const int cw = (aW + aF - 1) / aF, ch = (aH + aF - 1) / aF;
  const size_t n = (size_t)cw * ch;
  std::vector<int> block(n, -1), firstOf((size_t)aCount, -1);
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++) {
      const std::uint8_t m = aMarkers[(size_t)y * aW + x];
      if (m == 0) continue;
      const int k = aLayerOf[m];
      const size_t b = (size_t)(y / aF) * cw + x / aF;
      if (block[b] < 0) block[b] = k;
      if (firstOf[k] < 0) firstOf[k] = (int)b;
    }
  for (int k = 0; k < aCount; k++)
    if (std::find(block.begin(), block.end(), k) == block.end()) block[(size_t)firstOf[k]] = k;
  aLabels.setSize(cw, ch, aCount);
  aLabels.fill(0.0f);
  aConf.setSize(cw, ch);
  aConf.fill(0.0f);
  for (size_t b = 0; b < n; b++)
    if (block[b] >= 0) {
      aLabels.data()[(size_t)block[b] * n + b] = 1.0f;
      aConf.data()[b] = 1.0f;
    }
}

// A soft labelling at step aF brought to aW x aH pixels by bilinear
// interpolation between block centres; the labelled pixels of aMarkers get
// their own label's 1.
CTensor<float> upsampled(const CTensor<float>& aCoarse, int aF, int aW, int aH, const std::uint8_t* aMarkers,
                         const int* aLayerOf) {
  const int cw = aCoarse.xSize(), ch = aCoarse.ySize(), K = aCoarse.zSize();
  CTensor<float> out(aW, aH, K);
  const size_t n = (size_t)aW * aH;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < aH; y++) {
    const float fy = std::min((float)(ch - 1), std::max(0.0f, ((float)y + 0.5f) / (float)aF - 0.5f));
    const int y0 = (int)fy, y1 = std::min(ch - 1, y0 + 1);
    const float ty = fy - (float)y0;
    for (int x = 0; x < aW; x++) {
      const float fx = std::min((float)(cw - 1), std::max(0.0f, ((float)x + 0.5f) / (float)aF - 0.5f));
      const int x0 = (int)fx, x1 = std::min(cw - 1, x0 + 1);
      const float tx = fx - (float)x0;
      const size_t i = (size_t)y * aW + x;
      for (int k = 0; k < K; k++) {
        const float top = (1.0f - tx) * aCoarse(x0, y0, k) + tx * aCoarse(x1, y0, k);
        const float bottom = (1.0f - tx) * aCoarse(x0, y1, k) + tx * aCoarse(x1, y1, k);
        out.data()[(size_t)k * n + i] = aMarkers[i] ? (aLayerOf[aMarkers[i]] == k ? 1.0f : 0.0f)
                                                    : (1.0f - ty) * top + ty * bottom;
      }
    }
  }
  return out;
}

class LiveQuality {
public:
  LiveQuality(const py::handle& aImage, const std::vector<py::object>& aSegmentations) {
    const CTensor<float> image = tensorFromArray(aImage, "image");
    std::vector<CTensor<float>> segmentations;
    for (const auto& s : aSegmentations) {
      segmentations.push_back(tensorFromArray(s, "segmentation"));
      const std::string problem =
          NInputRules::sizeProblem("segmentation", segmentations.back().xSize(), segmentations.back().ySize(),
                                   image.xSize(), image.ySize(), NInputRules::SizeWording::kArray);
      if (!problem.empty()) throw py::value_error(problem);
    }
    py::gil_scoped_release release;
    std::vector<const CTensor<float>*> pointers;
    for (const CTensor<float>& s : segmentations) pointers.push_back(&s);
    mPrepared.reset(new CQualityImage(image, pointers));
    mStep = coarseStep(image.xSize(), image.ySize());
    if (mStep > 1) {
      std::vector<CTensor<float>> coarseSegmentations;
      for (const CTensor<float>& s : segmentations) coarseSegmentations.push_back(blockFirsts(s, mStep));
      std::vector<const CTensor<float>*> coarsePointers;
      for (const CTensor<float>& s : coarseSegmentations) coarsePointers.push_back(&s);
      mCoarse.reset(new CQualityImage(blockMeans(image, mStep), coarsePointers));
    }
  }

  // Markers H x W uint8: 0 no label, v > 0 the label v. Returns the soft
  // labelling float32 (labels, H, W), labels in increasing marker order.
  // aMeasure: measure the colour model's factor when the set of labels has
  // changed since it was last measured; otherwise the factor of earlier
  // strokes is kept, or the middle candidate before any was measured (a
  // first answer in the time of one solve; measured() is then false until a
  // call that measures). aCoarse: a first answer on the coarse level (when
  // the image has one), with the kept factor, brought to full size; the next
  // full labelling of the same markers starts from it. aStop: None, or a
  // callable asked between the solver's rounds of iterations; when it
  // returns true the labelling stops and Stopped is raised.
  py::array_t<float> label(const py::handle& aMarkers, bool aMeasure, bool aCoarse, const py::object& aStop) {
    const int w = mPrepared->xSize(), h = mPrepared->ySize();
    const Bytes markers = bytesFromArray(aMarkers, "markers");
    if (markers.ndim() != 2)
      throw py::value_error("markers must be H x W uint8, got shape " + shapeText(markers));
    const std::string problem = NInputRules::sizeProblem("markers", (int)std::min<py::ssize_t>(markers.shape(1), INT_MAX),
                                                         (int)std::min<py::ssize_t>(markers.shape(0), INT_MAX), w, h,
                                                         NInputRules::SizeWording::kArray);
    if (!problem.empty()) throw py::value_error(problem);
    if (!aStop.is_none() && !PyCallable_Check(aStop.ptr())) throw py::type_error("stop must be None or a callable");
    const std::uint8_t* m = markers.data();
    const size_t n = (size_t)w * h;
    std::vector<int> values;
    {
      bool seen[256] = {false};
      for (size_t i = 0; i < n; i++) seen[m[i]] = true;
      for (int v = 1; v < 256; v++)
        if (seen[v]) values.push_back(v);
    }
    if (values.empty()) throw py::value_error("markers hold no label");
    const int count = (int)values.size();
    int layerOf[256];
    std::fill(layerOf, layerOf + 256, -1);
    for (int k = 0; k < count; k++) layerOf[values[k]] = k;

    CQualityLabeller labeller;
    CQualityLabeller::Options options;
    // The solver asks before every iteration; the callable is called at
    // most every kStopInterval (it needs the GIL). One that raises stops.
    if (!aStop.is_none())
      options.stop = [&aStop, last = std::chrono::steady_clock::time_point()]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (last != std::chrono::steady_clock::time_point() && now - last < kStopInterval) return false;
        last = now;
        py::gil_scoped_acquire gil;
        try {
          return PyObject_IsTrue(aStop().ptr()) != 0;
        } catch (const py::error_already_set&) {
          return true;
        }
      };
    // The colour model's factor is measured on held-out strokes when the
    // set of labels changes and kept while strokes of those labels are
    // added or removed: the held-out solves are most of a labelling's time.
    // Save runs the program, which always measures. Before any
    // measurement, a first answer takes the middle candidate.
    const std::vector<float>& candidates = CQualityLabeller::kPriorFactors;
    const float provisional = candidates.empty() ? 0.0f : candidates[candidates.size() / 2];
    const bool current = mHaveFactor && values == mFactorValues;
    const float* kept = mHaveFactor ? &mFactor : &provisional;
    CTensor<float> soft;
    if (aCoarse && mCoarse) {
      CTensor<float> labels;
      CMatrix<float> conf;
      options.tolerance = kFirstTolerance;
      labeller.setOptions(options);
      {
        py::gil_scoped_release release;
        labelsFromMarkers(m, w, h, layerOf, count, mStep, labels, conf);
        CTensor<float> coarse;
        labeller.label(*mCoarse, labels, conf, count, coarse, nullptr, kept);
        soft = upsampled(coarse, mStep, w, h, m, layerOf);
      }
      mFirst = soft;
      mFirstMarkers.assign(m, m + n);
      mMeasured = current;
    } else {
      CTensor<float> labels;
      CMatrix<float> conf;
      labeller.setOptions(options);
      // The start: the first answer for these markers, or else the last
      // labelling, each label's layer where it was (a label new to the
      // strokes starts at 0).
      const bool fromFirst = mFirstMarkers.size() == n && std::equal(m, m + n, mFirstMarkers.begin());
      CTensor<float> start;
      bool haveStart = fromFirst;
      if (fromFirst) {
        start = mFirst;
      } else {
        start.setSize(w, h, count);
        start.fill(0.0f);
        for (int k = 0; k < count; k++) {
          auto old = std::find(mValues.begin(), mValues.end(), values[k]);
          if (old == mValues.end()) continue;
          std::memcpy(start.data() + (size_t)k * n, mLast.data() + (size_t)(old - mValues.begin()) * n,
                      sizeof(float) * n);
          haveStart = true;
        }
      }
      const bool keepFactor = current || !aMeasure;
      {
        py::gil_scoped_release release;
        labelsFromMarkers(m, w, h, layerOf, count, 1, labels, conf);
        labeller.label(*mPrepared, labels, conf, count, soft, haveStart ? &start : nullptr,
                       keepFactor ? kept : nullptr);
      }
      mMeasured = current || !keepFactor;
      if (!keepFactor) {
        mFactor = labeller.priorFactor();
        mFactorValues = values;
        mHaveFactor = true;
      }
      mLast = soft;
      mValues = values;
    }
    py::array_t<float> out({(py::ssize_t)count, (py::ssize_t)h, (py::ssize_t)w});
    std::memcpy(out.mutable_data(), soft.data(), sizeof(float) * (size_t)soft.size());
    return out;
  }

  bool measured() const { return mMeasured; }
  bool hasCoarse() const { return mCoarse != nullptr; }

private:
  std::unique_ptr<CQualityImage> mPrepared;
  std::unique_ptr<CQualityImage> mCoarse;  // the coarse level, or none
  int mStep = 1;
  bool mMeasured = false;  // the last labelling's factor was measured for its labels
  CTensor<float> mLast;       // the last full labelling
  std::vector<int> mValues;   // the marker value of each of its layers
  CTensor<float> mFirst;      // the last first answer, at full size
  std::vector<std::uint8_t> mFirstMarkers;  // and its markers
  // The colour model's factor and the labels it was measured for.
  bool mHaveFactor = false;
  float mFactor = 0.0f;
  std::vector<int> mFactorValues;
};

}  // namespace

void bindStudioLive(py::module_& aStudio) {
  py::register_exception<CGridConjugateGradient::Stopped>(aStudio, "Stopped", PyExc_RuntimeError);
  py::class_<LiveQuality>(aStudio, "LiveQuality",
                          "The quality mode's labelling of one image as its strokes change: the image\n"
                          "prepared once, each labelling started from the one before.")
      .def(py::init<const py::handle&, const std::vector<py::object>&>(),
           py::arg("image"), py::arg("segmentations"))
      .def("label", &LiveQuality::label, py::arg("markers"), py::arg("measure") = true, py::arg("coarse") = false,
           py::arg("stop") = py::none(),
           "label(markers, measure=True, coarse=False, stop=None) -> float32 (labels, H, W),\n"
           "labels in increasing marker order\n\n"
           "measure=False keeps the colour model's factor of earlier strokes when the set of\n"
           "labels has changed (a first answer in the time of one solve). coarse=True: a first\n"
           "answer on the coarse level (has_coarse), with the kept factor, at full size; the next\n"
           "labelling of the same markers starts from it. stop: None or a callable asked between\n"
           "the solver's rounds of iterations; when it returns true, Stopped is raised.")
      .def_property_readonly("has_coarse", &LiveQuality::hasCoarse,
                             "Whether the image is large enough to have a coarse level for first answers.")
      .def_property_readonly("factor_measured", &LiveQuality::measured,
                             "Whether the last labelling's colour-model factor was measured for its labels.");
}
