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
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CQualityLabeller.h"
#include "CTensor.h"
#include "InputRules.h"
#include "StudioBindings.h"

namespace py = pybind11;

namespace {

typedef py::array_t<std::uint8_t, py::array::c_style> Bytes;

std::string dtypeText(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

std::string shapeText(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); i++) s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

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
  if (a.shape(0) < 1 || a.shape(1) < 1) throw py::value_error(std::string(aName) + " has no pixel: shape " + shapeText(a));
  if ((long long)a.shape(0) * (long long)a.shape(1) > INT_MAX)
    throw py::value_error(std::string(aName) + " of shape " + shapeText(a) + " has more pixels than " +
                          std::to_string(INT_MAX));
  const int h = (int)a.shape(0), w = (int)a.shape(1), layers = a.ndim() == 3 ? 3 : 1;
  CTensor<float> t(w, h, layers);
  const std::uint8_t* src = a.data();
  for (int z = 0; z < layers; z++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) t(x, y, z) = (float)src[((size_t)y * w + x) * layers + z];
  return t;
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
    std::vector<const CTensor<float>*> pointers;
    for (const CTensor<float>& s : segmentations) pointers.push_back(&s);
    py::gil_scoped_release release;
    mPrepared.reset(new CQualityImage(image, pointers));
  }

  // Markers H x W uint8: 0 no label, v > 0 the label v. Returns the soft
  // labelling float32 (labels, H, W), labels in increasing marker order.
  // aMeasure: measure the colour model's factor when the set of labels has
  // changed since it was last measured; otherwise the factor of earlier
  // strokes is kept, or the middle candidate before any was measured (a
  // first answer in the time of one solve; measured() is then false until a
  // call that measures).
  py::array_t<float> label(const py::handle& aMarkers, bool aMeasure) {
    const int w = mPrepared->xSize(), h = mPrepared->ySize();
    const Bytes markers = bytesFromArray(aMarkers, "markers");
    if (markers.ndim() != 2)
      throw py::value_error("markers must be H x W uint8, got shape " + shapeText(markers));
    const std::string problem = NInputRules::sizeProblem("markers", (int)std::min<py::ssize_t>(markers.shape(1), INT_MAX),
                                                         (int)std::min<py::ssize_t>(markers.shape(0), INT_MAX), w, h,
                                                         NInputRules::SizeWording::kArray);
    if (!problem.empty()) throw py::value_error(problem);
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

    CTensor<float> labels(w, h, count, 0.0f);
    CMatrix<float> conf(w, h, 0.0f);
    for (size_t i = 0; i < n; i++)
      if (m[i] != 0) {
        labels.data()[(size_t)layerOf[m[i]] * n + i] = 1.0f;
        conf.data()[i] = 1.0f;
      }
    // The previous labelling as the start, each label's layer where it was
    // (a label new to the strokes starts at 0).
    CTensor<float> start(w, h, count, 0.0f);
    bool haveStart = false;
    for (int k = 0; k < count; k++) {
      auto old = std::find(mValues.begin(), mValues.end(), values[k]);
      if (old == mValues.end()) continue;
      std::memcpy(start.data() + (size_t)k * n, mLast.data() + (size_t)(old - mValues.begin()) * n, sizeof(float) * n);
      haveStart = true;
    }
    CTensor<float> soft;
    {
      py::gil_scoped_release release;
      // The colour model's factor is measured on held-out strokes when the
      // set of labels changes and kept while strokes of those labels are
      // added or removed: the held-out solves are most of a labelling's
      // time. Save runs the program, which always measures.
      // Before any measurement, a first answer takes the middle candidate.
      const std::vector<float>& candidates = CQualityLabeller::kPriorFactors;
      const float provisional = candidates.empty() ? 0.0f : candidates[candidates.size() / 2];
      const bool current = mHaveFactor && values == mFactorValues;
      const bool keepFactor = current || !aMeasure;
      CQualityLabeller labeller;
      labeller.label(*mPrepared, labels, conf, count, soft, haveStart ? &start : nullptr,
                     keepFactor ? (mHaveFactor ? &mFactor : &provisional) : nullptr);
      mMeasured = current || !keepFactor;
      if (!keepFactor) {
        mFactor = labeller.priorFactor();
        mFactorValues = values;
        mHaveFactor = true;
      }
    }
    mLast = soft;
    mValues = values;
    py::array_t<float> out({(py::ssize_t)count, (py::ssize_t)h, (py::ssize_t)w});
    std::memcpy(out.mutable_data(), soft.data(), sizeof(float) * (size_t)soft.size());
    return out;
  }

  bool measured() const { return mMeasured; }

private:
  std::unique_ptr<CQualityImage> mPrepared;
  bool mMeasured = false;  // the last labelling's factor was measured for its labels
  CTensor<float> mLast;       // the last labelling
  std::vector<int> mValues;   // the marker value of each of its layers
  // The colour model's factor and the labels it was measured for.
  bool mHaveFactor = false;
  float mFactor = 0.0f;
  std::vector<int> mFactorValues;
};

}  // namespace

void bindStudioLive(py::module_& aStudio) {
  py::class_<LiveQuality>(aStudio, "LiveQuality",
                          "The quality mode's labelling of one image as its strokes change: the image\n"
                          "prepared once, each labelling started from the one before.")
      .def(py::init<const py::handle&, const std::vector<py::object>&>(),
           py::arg("image"), py::arg("segmentations"))
      .def("label", &LiveQuality::label, py::arg("markers"), py::arg("measure") = true,
           "label(markers, measure=True) -> float32 (labels, H, W), labels in increasing marker order\n\n"
           "measure=False keeps the colour model's factor of earlier strokes when the set of\n"
           "labels has changed (a first answer in the time of one solve).")
      .def_property_readonly("factor_measured", &LiveQuality::measured,
                             "Whether the last labelling's colour-model factor was measured for its labels.");
}
