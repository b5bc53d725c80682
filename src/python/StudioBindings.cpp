// labelspread._studio: the programs' own image reader, the labels of a
// saved stroke picture as the program numbers them, and a whole labelspread
// run on files, for the annotation server. What Save writes is computed and
// written by exactly the code of the labelspread program.

#include "StudioBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "CImageFile.h"
#include "CStreamCapture.h"
#include "CTensor.h"
#include "LabelImage.h"
#include "ModuleLock.h"
#include "RunArguments.h"
#include "SparseLabels.h"

namespace py = pybind11;

namespace {

// A file the shared code could not read or write, or a run that failed;
// raised as ValueError with the program's message.
std::string withoutPrefix(std::string aMessage) {
  while (!aMessage.empty() && (aMessage.back() == '\n' || aMessage.back() == '\r')) aMessage.pop_back();
  const std::string prefix = "Error: ";
  if (aMessage.compare(0, prefix.size(), prefix) == 0) aMessage.erase(0, prefix.size());
  return aMessage;
}

// Runs aWork without the GIL, under the module's lock, with the standard
// streams captured; a failure becomes ValueError with its message. Returns
// what went to standard output.
template <class Work>
std::string runOnFiles(Work&& aWork) {
  std::string message;
  std::string output;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(moduleLock());
    CStreamCapture capture;
    try {
      aWork();
      return capture.output();
    } catch (const std::bad_alloc&) {
      message = "out of memory";
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    if (message.empty()) message = capture.errors();
    if (message.empty()) message = "the run failed";
  }
  throw py::value_error(withoutPrefix(message));
}

py::array_t<std::uint8_t> toArray(const CTensor<float>& aImage) {
  const int w = aImage.xSize(), h = aImage.ySize(), layers = aImage.zSize();
  std::vector<py::ssize_t> shape = {h, w};
  if (layers > 1) shape.push_back(layers);
  py::array_t<std::uint8_t> out(shape);
  std::uint8_t* dst = out.mutable_data();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int z = 0; z < layers; z++)
        dst[((size_t)y * w + x) * layers + z] = CImageFile::toByte(aImage(x, y, z));
  return out;
}

// The image file at aPath as the programs read it: H x W (grey) or
// H x W x 3 uint8. aExact: as a segmentation file (no JPEG).
py::array_t<std::uint8_t> readImage(const std::string& aPath, bool aExact) {
  CTensor<float> image;
  runOnFiles([&]() { image.readFromPPM(aPath.c_str(), aExact ? (int)CImageFile::kExactColours : 0); });
  return toArray(image);
}

// The sparse-label picture at aPath as labelspread reads it (where it has
// alpha, opaque pixels are strokes): markers H x W int32, 0 no label and k + 1 for the
// program's label k, and the colour of each label in the program's order.
py::tuple readStrokes(const std::string& aPath) {
  SparseLabels sparse;
  int count = 0;
  runOnFiles([&]() {
    CTensor<float> picture;
    picture.readFromPPM(aPath.c_str(), CImageFile::kExactColours | CImageFile::kKeepAlpha);
    Strokes strokes;
    strokesFromPicture(picture, strokes);
    count = labelsFromStrokes(strokes, nullptr, "sparse labels " + aPath, sparse);
  });
  const int w = sparse.aConf.xSize(), h = sparse.aConf.ySize();
  py::array_t<std::int32_t> markers({(py::ssize_t)h, (py::ssize_t)w});
  std::int32_t* dst = markers.mutable_data();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      std::int32_t value = 0;
      for (int k = 0; k < count && value == 0; k++)
        if (sparse.aLabels(x, y, k) == 1.0f) value = k + 1;
      dst[(size_t)y * w + x] = value;
    }
  py::list colours;
  for (int k = 0; k < count; k++) {
    const CVector<int>& c = sparse.mapLabelToColor[k];
    colours.append(py::make_tuple(c(0), c(1), c(2)));
  }
  return py::make_tuple(markers, colours);
}

// A whole labelspread run, in this process, on the image aImage with the
// sparse labels aLabels (named relative to the image's folder, as the
// program takes them) and aSegmentations segmentation files, writing PNG
// pictures, the label-index picture and on request the soft memberships
// into the image folder's result folder. Returns the run's progress lines.
std::string runLabelspread(const std::string& aImage, const std::string& aLabels, int aSegmentations,
                           bool aQuality, bool aSoft, const std::string& aOutputDir, const std::string& aClasses) {
  if (aSegmentations < 0) throw py::value_error("segmentations must be 0 or more");
  std::vector<std::string> args = {"labelspread", "--format", "png", "--index"};
  if (!aOutputDir.empty()) {
    args.push_back("--output-dir");
    args.push_back(aOutputDir);
  }
  if (!aClasses.empty()) {
    args.push_back("--classes");
    args.push_back(aClasses);
  }
  if (aSoft) args.push_back("--soft");
  if (aQuality) args.push_back("--quality");
  for (const std::string& a : {std::string("--"), aImage, std::to_string(aSegmentations), aLabels,
                               std::string("0"), std::string("0.3"), std::string("0")})
    args.push_back(a);
  return runOnFiles([&]() {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    RunArguments arguments;
    if (parseCommandLine((int)args.size(), argv.data(), arguments) >= 0)
      throw std::runtime_error("labelspread refused its arguments");
    labelImage(arguments);
  });
}

}  // namespace

void bindStudio(py::module_& aModule) {
  py::module_ m = aModule.def_submodule("_studio", "What labelspread-studio needs of the programs' code.");
  bindStudioLive(m);
  m.def("read_image", &readImage, py::arg("path"), py::arg("exact") = false,
        "read_image(path, exact=False) -> uint8 H x W or H x W x 3\n\n"
        "The image file as the programs read it (PPM, PGM, PNG, JPEG); exact: as a\n"
        "segmentation file, whose colours must be exact. ValueError when it cannot be read.");
  m.def("read_strokes", &readStrokes, py::arg("path"),
        "read_strokes(path) -> (markers, colours)\n\n"
        "A sparse-label picture as labelspread reads it: int32 H x W markers (0 no label,\n"
        "k + 1 label k) and the label colours in labelspread's order.");
  m.def("run_labelspread", &runLabelspread, py::arg("image"), py::arg("labels"), py::arg("segmentations"),
        py::arg("quality"), py::arg("soft"), py::arg("output_dir") = std::string(),
        py::arg("classes") = std::string(),
        "run_labelspread(image, labels, segmentations, quality, soft, output_dir='', classes='') -> progress text\n\n"
        "labelspread --format png --index [--output-dir DIR] [--classes FILE] [--soft] [--quality]\n"
        "-- IMAGE SEGMENTATIONS LABELS 0 0.3 0,\n"
        "run in this process: the same files with the same bytes.");
}
