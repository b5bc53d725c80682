// The Python module labelspread: numpy arrays in, labellings out, computed
// by the same code as the programs (no files are read or written, except
// the track file that track_labels is asked to read).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "CImageFile.h"
#include "CMatrix.h"
#include "CProjection.h"
#include "segmentation/CSegPyramid.h"
#include "segmentation/CSegmentPainter.h"
#include "CTensor.h"
#include "CUtility.h"
#include "ETrackFileNotFound.h"
#include "InputRules.h"
#include "run/ComputeLabelling.h"
#include "ModuleArrays.h"
#include "ModuleLock.h"
#include "ModuleReporter.h"
#include "run/ResultPictures.h"
#include "run/RunInputs.h"
#include "run/SparseLabels.h"
#include "StudioBindings.h"

namespace py = pybind11;

namespace {

const int kMaxCount = NInputRules::kMaxSegmentations;
const int kMaxFinest = NInputRules::kMaxFinestSegments;

// A track file that cannot be opened; raised as FileNotFoundError.
class FileMissing : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A failure of the shared code on inputs that passed the checks here.
class CoreFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A message of the programs without its "Error: " or "Warning: " start.
std::string bare(const std::string& aMessage) {
  for (const char* prefix : {"Error: ", "Warning: "})
    if (aMessage.compare(0, strlen(prefix), prefix) == 0) return aMessage.substr(strlen(prefix));
  return aMessage;
}

// Runs aWork under the lock. A failure of the shared code (an exception
// with its message) becomes ValueError when aInputFault, else RuntimeError;
// errors raised here for Python pass unchanged.
template <class Work>
void runShared(Work&& aWork, bool aInputFault) {
  std::lock_guard<std::mutex> lock(moduleLock());
  std::string message;
  try {
    aWork();
    return;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const FileMissing&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  if (message.empty()) message = "the computation failed";
  if (aInputFault) throw py::value_error(bare(message));
  throw CoreFailure(bare(message));
}

// A Python whole number (int, numpy integer) as a long long; values beyond
// its range are clamped (every check that follows refuses them).
long long wholeNumber(const py::handle& aObject, const std::string& aName) {
  if (py::isinstance<py::bool_>(aObject) || !PyIndex_Check(aObject.ptr()))
    throw py::type_error(aName + " must hold whole numbers, got " + py::repr(aObject).cast<std::string>());
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(aObject.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return v;
}

py::array asArray(const py::handle& aObject, const std::string& aName) {
  if (aObject.is_none()) throw py::type_error(aName + " must be an array, got None");
  py::array a = py::array::ensure(aObject);
  if (!a) throw py::type_error(aName + " must be an array");
  return a;
}

bool isUint8(const py::array& a) { return a.dtype().kind() == 'u' && a.dtype().itemsize() == 1; }
bool isInteger(const py::array& a) { return a.dtype().kind() == 'u' || a.dtype().kind() == 'i'; }
bool isFloat(const py::array& a) { return a.dtype().kind() == 'f'; }

// aArray as a C-ordered array of T. Running out of memory on the way is
// MemoryError; any other failure TypeError (aWhat says what was tried).
template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> converted(const py::array& aArray, const std::string& aWhat) {
  auto c = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(aArray);
  if (!c) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::type_error(aWhat);
  }
  return c;
}

// An H x W x L (or H x W) array of values 0..255 as a tensor of width W,
// height H and L (or 1) layers.
template <class T>
CTensor<float> tensorFromArray(const py::array& a, const std::string& aName, float aScale) {
  const py::ssize_t h = a.shape(0), w = a.shape(1);
  const int layers = a.ndim() == 3 ? (int)a.shape(2) : 1;
  auto c = converted<T>(a, "cannot read " + aName + " of " + dtypeText(a));
  CTensor<float> t((int)w, (int)h, layers);
  const T* src = c.data();
  for (int z = 0; z < layers; z++)
    for (py::ssize_t y = 0; y < h; y++)
      for (py::ssize_t x = 0; x < w; x++) t((int)x, (int)y, z) = (float)src[(y * w + x) * layers + z] * aScale;
  return t;
}

// An H x W x 3 or 4 (or H x W) uint8 array as a tensor of width W, height
// H and as many layers, values 0..255.
CTensor<float> pictureFromArray(const py::array& a, const std::string& aName) {
  return tensorFromArray<std::uint8_t>(a, aName, 1.0f);
}

// The input image: H x W, H x W x 3 or H x W x 4 (alpha dropped), uint8 or
// floats from 0 to 1 (rounded to 0..255), at least one pixel, at most
// INT_MAX pixels (the containers index pixels with int).
CTensor<float> imageFromArray(const py::handle& aObject) {
  py::array a = asArray(aObject, "image");
  if (!isUint8(a) && !isFloat(a))
    throw py::type_error("image must be a uint8 array, or floats from 0 to 1, got " + dtypeText(a));
  if (!(a.ndim() == 2 || (a.ndim() == 3 && (a.shape(2) == 3 || a.shape(2) == 4))))
    throw py::value_error("image must be H x W (grey), H x W x 3 (colour) or H x W x 4 (colour and alpha), got shape " +
                          shapeText(a));
  requirePixels(a, "image");
  if (a.ndim() == 3 && a.shape(2) == 4) {
    py::tuple colours = py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                       py::slice(py::none(), py::none(), py::none()), py::slice(0, 3, 1));
    a = a[colours];
  }
  if (isUint8(a)) return pictureFromArray(a, "image");
  CTensor<float> image = tensorFromArray<double>(a, "image", 1.0f);
  for (long long i = 0; i < image.size(); i++) {
    const float v = image.data()[i];
    if (!(v >= 0.0f && v <= 1.0f))
      throw py::value_error("image of floats must hold values from 0 to 1 (as scikit-image keeps them), got " +
                            py::repr(py::float_(v)).cast<std::string>());
    image.data()[i] = std::nearbyint(v * 255.0f);
  }
  return image;
}

// Throws unless an array that stands for a picture of the input image has
// its height and width, naming both shapes as numpy does.
void requireSameSize(const py::array& a, const CTensor<float>& aImage, const std::string& aName) {
  // A side beyond INT_MAX is no side of the image (and must not be taken
  // for the one it would wrap to).
  if (a.shape(0) > INT_MAX || a.shape(1) > INT_MAX)
    throw py::value_error(aName + " has shape " + shapeText(a) + ", larger than the input image's (" +
                          std::to_string(aImage.ySize()) + ", " + std::to_string(aImage.xSize()) + ")");
  const std::string problem = NInputRules::sizeProblem(aName, (int)a.shape(1), (int)a.shape(0), aImage.xSize(),
                                                       aImage.ySize(), NInputRules::SizeWording::kArray);
  if (!problem.empty()) throw py::value_error(problem);
}

// An H x W integer array copied to 64-bit values in raster order. An
// unsigned value beyond them is refused, printed as given (aName and what
// the values are: "labels: a marker").
std::vector<long long> idsFromArray(const py::array& a, const std::string& aValue, const std::string& aRange) {
  if (a.dtype().kind() == 'u' && a.dtype().itemsize() >= 8) {
    auto u = converted<unsigned long long>(a, "cannot read an array of " + dtypeText(a) + " as integers");
    for (py::ssize_t i = 0; i < u.size(); i++)
      if (u.data()[i] > (unsigned long long)LLONG_MAX)
        throw py::value_error(aValue + " is " + std::to_string(u.data()[i]) + ", above " + aRange);
  }
  auto c = converted<long long>(a, "cannot read an array of " + dtypeText(a) + " as integers");
  return std::vector<long long>(c.data(), c.data() + c.size());
}

// Either kind of labels or segmentation: a picture or an array of numbers.
struct Layer {
  bool isPicture = false;
  bool fromNetpbm = false;      // a picture read from a PPM/PGM file: its colours are read exactly
  CTensor<float> picture;       // H x W x 3 (or 4, with alpha) picture as the programs read it
  std::vector<long long> ids;   // H x W numbers in raster order
};

// aAlpha: an H x W x 4 picture (colour and alpha) is taken too.
Layer layerFromArray(const py::handle& aObject, const CTensor<float>& aImage, const std::string& aName,
                     const char* aNumbers, bool aAlpha) {
  py::array a = asArray(aObject, aName);
  Layer layer;
  const std::string pictures = aAlpha ? "H x W x 3 or H x W x 4 (colour and alpha)" : "H x W x 3";
  if (a.ndim() == 3) {
    if (!(a.shape(2) == 3 || (aAlpha && a.shape(2) == 4)))
      throw py::value_error(aName + " as a picture must be " + pictures + ", got shape " + shapeText(a));
    if (!isUint8(a)) throw py::type_error(aName + " as a picture must be uint8, got " + dtypeText(a));
    requireSameSize(a, aImage, aName);
    layer.isPicture = true;
    layer.picture = pictureFromArray(a, aName);
    return layer;
  }
  if (a.ndim() != 2)
    throw py::value_error(aName + " must be H x W (" + aNumbers + ") or " + pictures + " (a uint8 picture), got shape " +
                          shapeText(a));
  if (!isInteger(a))
    throw py::type_error(aName + " as an H x W array must hold integers (" + aNumbers + "), got " + dtypeText(a));
  requireSameSize(a, aImage, aName);
  layer.ids = aAlpha ? idsFromArray(a, aName + ": a marker", "the int32 range of the result")
                     : idsFromArray(a, aName + ": a segment id", "the int64 range");
  return layer;
}

// The classes argument as rows of text fields, as a class table file's
// lines give them: each entry (index, name, colour) with the colour
// (r, g, b) or "#RRGGBB", or a line "INDEX NAME R G B".
void classRows(const py::handle& aClasses, std::vector<std::vector<std::string>>& aRows,
               std::vector<std::string>& aNames) {
  if (py::isinstance<py::str>(aClasses) || !py::isinstance<py::sequence>(aClasses))
    throw py::type_error("classes must be a list of (index, name, colour) entries");
  py::sequence list = py::reinterpret_borrow<py::sequence>(aClasses);
  for (size_t i = 0; i < list.size(); i++) {
    const std::string name = "classes[" + std::to_string(i) + "]";
    std::vector<std::string> fields;
    py::object entry = list[i];
    if (py::isinstance<py::str>(entry)) {
      std::string line = entry.cast<std::string>(), field;
      for (char c : line + " ") {
        if (c != ' ' && c != '\t') {
          field += c;
        } else if (!field.empty()) {
          fields.push_back(field);
          field.clear();
        }
      }
    } else {
      if (!py::isinstance<py::sequence>(entry) || py::len(entry) != 3)
        throw py::type_error(name + " must be (index, name, colour), got " + py::repr(entry).cast<std::string>());
      py::sequence e = py::reinterpret_borrow<py::sequence>(entry);
      fields.push_back(std::to_string(wholeNumber(e[0], name + " index")));
      fields.push_back(py::str(e[1]).cast<std::string>());
      if (py::isinstance<py::str>(e[2])) {
        fields.push_back(e[2].cast<std::string>());
      } else {
        if (!py::isinstance<py::sequence>(e[2]) || py::len(e[2]) != 3)
          throw py::type_error(name + " colour must be (r, g, b) or \"#RRGGBB\"");
        for (py::handle c : e[2]) fields.push_back(std::to_string(wholeNumber(c, name + " colour")));
      }
    }
    aRows.push_back(fields);
    aNames.push_back(name);
  }
}

// A segmentation given by segment ids, painted as segpyramid paints its
// files: ids numbered in raster order of their first pixel, each segment
// in its own colour close to its mean colour in the image.
CTensor<float> paintSegments(const std::vector<long long>& aIds, const CTensor<float>& aImage) {
  const int xSize = aImage.xSize(), ySize = aImage.ySize();
  CMatrix<int> numbers(xSize, ySize);
  std::unordered_map<long long, int> numberOf;
  for (size_t i = 0; i < aIds.size(); i++) {
    auto found = numberOf.emplace(aIds[i], (int)numberOf.size());
    numbers.data()[i] = found.first->second;
  }
  CTensor<float> picture;
  CSegmentPainter::paint(numbers, (int)numberOf.size(), aImage, picture);
  return picture;
}

// The file path aObject stands for (str, bytes or os.PathLike), or false.
bool filePath(const py::handle& aObject, std::string& aPath) {
  if (!(py::isinstance<py::str>(aObject) || py::isinstance<py::bytes>(aObject) ||
        py::hasattr(aObject, "__fspath__")))
    return false;
  py::object path = py::module_::import("os").attr("fspath")(aObject);
  aPath = py::isinstance<py::bytes>(path) ? path.cast<std::string>() : py::str(path).cast<std::string>();
  return true;
}

// The picture at aPath as the programs read it (aFlags of CImageFile);
// FileNotFoundError when it does not exist, ValueError when it cannot be
// read.
CTensor<float> readPicture(const std::string& aPath, int aFlags, CImageFile::Format* aFormat = nullptr) {
  CTensor<float> picture;
  {
    py::gil_scoped_release release;
    runShared(
        [&]() {
          if (FILE* f = fopen(aPath.c_str(), "rb"))
            fclose(f);
          else if (errno == ENOENT)
            throw FileMissing("no such file: " + aPath);
          const CImageFile::Format format = picture.readFromPPM(aPath.c_str(), aFlags);
          if (aFormat != nullptr) *aFormat = format;
        },
        true);
  }
  return picture;
}

// A PIL image as a uint8 array: with aKeepAlpha H x W x 4 when it has
// transparency, else H x W x 3 (or H x W for a grey image); none when
// aObject is no PIL image.
py::object arrayOfPilImage(const py::handle& aObject, const std::string& aName, bool aKeepAlpha) {
  py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("PIL.Image") || !py::isinstance(aObject, modules["PIL.Image"].attr("Image"))) return py::none();
  const std::string mode = aObject.attr("mode").cast<std::string>();
  if (mode == "I" || mode == "F" || mode.compare(0, 2, "I;") == 0)
    throw py::type_error(aName + " as a PIL image of mode " + mode +
                         " holds numbers, not colours; give them as an integer numpy array");
  const bool alpha = mode.find('A') != std::string::npos || mode.find('a') != std::string::npos ||
                     (mode == "P" && py::dict(aObject.attr("info")).contains("transparency"));
  std::string target = aKeepAlpha && alpha ? "RGBA" : (mode == "L" && !aKeepAlpha) ? "L" : "RGB";
  py::object converted = mode == target ? py::reinterpret_borrow<py::object>(aObject) : aObject.attr("convert")(target);
  return py::module_::import("numpy").attr("asarray")(converted, "uint8");
}

// The input image: an array (see imageFromArray), a PIL image, or the path
// of an image file read as the programs read it.
CTensor<float> imageFromObject(const py::handle& aObject) {
  std::string path;
  if (filePath(aObject, path)) return readPicture(path, 0);
  py::object pil = arrayOfPilImage(aObject, "image", false);
  return imageFromArray(pil.is_none() ? aObject : pil);
}

// The labels: an array (see layerFromArray), a PIL image, or the path of a
// sparse-label image read as labelspread reads one (exact colours, alpha
// kept for its rule), of aImage's size.
Layer labelsFromObject(const py::handle& aObject, const CTensor<float>& aImage) {
  std::string path;
  if (filePath(aObject, path)) {
    Layer layer;
    layer.isPicture = true;
    CImageFile::Format format = CImageFile::kNetpbm;
    layer.picture = readPicture(path, CImageFile::kExactColours | CImageFile::kKeepAlpha, &format);
    layer.fromNetpbm = format == CImageFile::kNetpbm;
    const std::string problem =
        NInputRules::sizeProblem("labels " + path, layer.picture.xSize(), layer.picture.ySize(), aImage.xSize(),
                                 aImage.ySize(), NInputRules::SizeWording::kArray);
    if (!problem.empty()) throw py::value_error(problem);
    return layer;
  }
  py::object pil = arrayOfPilImage(aObject, "labels", true);
  return layerFromArray(pil.is_none() ? aObject : pil, aImage, "labels", "markers: 0 no label, k > 0 label k", true);
}

// How the colours of aLabels are read: as labelspread reads a stroke
// picture (--antialiased, --exact-colours; a picture that is no PPM file by
// the blend reading where it explains the picture). ValueError for both
// options.
StrokeReading readingOf(const Layer& aLabels, bool aAntialiased, bool aExactColours) {
  if (aAntialiased && aExactColours)
    throw py::value_error("antialiased=True gathers blended edges into their stroke colour, exact_colours=True keeps "
                          "every colour a label: give one of them");
  if (aAntialiased) return StrokeReading::kBlend;
  return aExactColours || aLabels.fromNetpbm ? StrokeReading::kExact : StrokeReading::kAuto;
}

// The labels of a picture or markers by the rules of labelspread
// (--classes, --antialiased, --exact-colours); aSparse filled. ValueError
// when there is none.
void labelsOf(Layer& aLabels, int aXSize, int aYSize, const std::vector<std::vector<std::string>>& aClassFields,
              const std::vector<std::string>& aClassNames, bool aHasClasses, StrokeReading aReading,
              SparseLabels& aSparse, CReporter& aReporter) {
  CClassTable table;
  if (aHasClasses) table = CClassTable::fromRows(aClassFields, aClassNames, "classes");
  Strokes strokes;
  if (aLabels.isPicture)
    strokesFromPicture(aLabels.picture, strokes);
  else
    strokesFromMarkers(std::move(aLabels.ids), aXSize, aYSize, strokes);
  aLabels = Layer();
  if (labelsFromStrokes(strokes, aHasClasses ? &table : nullptr, "labels", aSparse, aReporter, aReading) == 0)
    throw py::value_error(strokes.keysAreColours ? "labels hold no label (every pixel is white or not fully opaque)"
                                                 : "labels hold no label (every marker is 0)");
}

py::tuple spread(const py::handle& aImage, const py::handle& aLabels, const py::handle& aSegmentations,
                 double aAlpha, bool aQuality, const py::handle& aClasses, bool aAntialiased,
                 bool aExactColours, const py::object& aProgress) {
  if (!NInputRules::alphaOk(aAlpha))
    throw py::value_error(NInputRules::alphaProblem("alpha", py::repr(py::float_(aAlpha)).cast<std::string>()));

  RunInputs inputs;
  inputs.aIImage = imageFromObject(aImage);
  inputs.aAlpha = (float)aAlpha;
  inputs.quality = aQuality;
  const CTensor<float>& image = inputs.aIImage;
  Layer labels = labelsFromObject(aLabels, image);
  const StrokeReading reading = readingOf(labels, aAntialiased, aExactColours);
  const bool picture = labels.isPicture, hasClasses = !aClasses.is_none();
  std::vector<std::vector<std::string>> classFields;
  std::vector<std::string> classNames;
  if (hasClasses) {
    classRows(aClasses, classFields, classNames);
    if (!labels.isPicture)
      throw py::type_error("classes number the colours of a labels picture; markers are numbers already");
  }
  std::vector<Layer> segs;
  if (!aSegmentations.is_none()) {
    if (py::isinstance<py::array>(aSegmentations) || py::isinstance<py::str>(aSegmentations) ||
        !py::isinstance<py::sequence>(aSegmentations))
      throw py::type_error("segmentations must be a list of arrays, finest first");
    py::sequence list = py::reinterpret_borrow<py::sequence>(aSegmentations);
    for (size_t i = 0; i < list.size(); i++)
      segs.push_back(
          layerFromArray(list[i], image, "segmentations[" + std::to_string(i) + "]", "segment ids", false));
  }

  const int xSize = image.xSize(), ySize = image.ySize();
  SparseLabels sparse;
  CTensor<float> soft;
  std::vector<std::int32_t> hard((size_t)xSize * ySize, 0);
  CModuleReporter reporter(aProgress);
  {
    py::gil_scoped_release release;
    // The labels and segmentations as the program holds them; faults of
    // the arrays are ValueError.
    runShared(
        [&]() {
          labelsOf(labels, xSize, ySize, classFields, classNames, hasClasses, reading, sparse, reporter);
          inputs.aSegs.clear();
          inputs.aSegs.push_back(image);
          for (Layer& s : segs) {
            inputs.aSegs.push_back(s.isPicture ? s.picture : paintSegments(s.ids, image));
            s = Layer();
          }
          inputs.NoSegFiles = (int)segs.size();
        },
        true);
    // Label k is returned as its marker value, its class index, or k + 1.
    runShared(
        [&]() {
          computeSoftLabelling(inputs, sparse.aLabels, sparse.aConf, soft, reporter);
          CTensor<float> binary(soft);
          CProjection::binary(binary);
          const std::vector<int> labelOf = hardLabelIndices(binary);
          const bool numbered = sparse.classPlanes > 0 || !picture;
          for (size_t i = 0; i < labelOf.size(); i++)
            if (labelOf[i] >= 0) hard[i] = (std::int32_t)(numbered ? sparse.keys[labelOf[i]] : labelOf[i] + 1);
          if (sparse.classPlanes > 0) {
            CTensor<float> planes;
            toClassPlanes(sparse, soft, planes);
            soft = planes;
          }
        },
        false);
  }
  reporter.finish();

  py::array_t<float> softArray({(py::ssize_t)soft.zSize(), (py::ssize_t)ySize, (py::ssize_t)xSize});
  std::memcpy(softArray.mutable_data(), soft.data(), sizeof(float) * (size_t)soft.size());
  py::array_t<std::int32_t> hardArray({(py::ssize_t)ySize, (py::ssize_t)xSize});
  std::memcpy(hardArray.mutable_data(), hard.data(), sizeof(std::int32_t) * hard.size());
  return py::make_tuple(softArray, hardArray);
}

py::tuple strokeLabels(const py::handle& aLabels, const py::handle& aClasses, bool aAntialiased,
                       bool aExactColours) {
  // The labels' own size stands for the image's.
  std::string path;
  Layer labels;
  int xSize = 0, ySize = 0;
  if (filePath(aLabels, path)) {
    labels.isPicture = true;
    CImageFile::Format format = CImageFile::kNetpbm;
    labels.picture = readPicture(path, CImageFile::kExactColours | CImageFile::kKeepAlpha, &format);
    labels.fromNetpbm = format == CImageFile::kNetpbm;
    xSize = labels.picture.xSize();
    ySize = labels.picture.ySize();
  } else {
    py::object pil = arrayOfPilImage(aLabels, "labels", true);
    py::array a = asArray(pil.is_none() ? aLabels : pil, "labels");
    if (a.ndim() < 2) throw py::value_error("labels must be H x W or H x W x 3 or 4, got shape " + shapeText(a));
    requirePixels(a, "labels");
    const CTensor<float> size((int)a.shape(1), (int)a.shape(0), 1);
    labels = layerFromArray(a, size, "labels", "markers: 0 no label, k > 0 label k", true);
    xSize = size.xSize();
    ySize = size.ySize();
  }
  const StrokeReading reading = readingOf(labels, aAntialiased, aExactColours);
  const bool hasClasses = !aClasses.is_none();
  std::vector<std::vector<std::string>> classFields;
  std::vector<std::string> classNames;
  if (hasClasses) classRows(aClasses, classFields, classNames);
  SparseLabels sparse;
  CModuleReporter reporter;
  {
    py::gil_scoped_release release;
    runShared(
        [&]() { labelsOf(labels, xSize, ySize, classFields, classNames, hasClasses, reading, sparse, reporter); },
        true);
  }
  reporter.finish();
  return markersAndColours(sparse, xSize, ySize);
}

py::list segpyramid(const py::handle& aImage, long long aCount, const py::handle& aFinest) {
  if (aCount < 1 || aCount > kMaxCount)
    throw py::value_error(NInputRules::rangeProblem("count", 1, kMaxCount, std::to_string(aCount)));
  long long finest = 0;
  if (!aFinest.is_none()) {
    finest = wholeNumber(aFinest, "finest");
    if (finest < 1 || finest > kMaxFinest)
      throw py::value_error(NInputRules::rangeProblem("finest", 1, kMaxFinest, std::to_string(finest)));
  }
  const CTensor<float> image = imageFromArray(aImage);
  CSegPyramid pyramid;
  {
    py::gil_scoped_release release;
    runShared(
        [&]() {
          const int segments =
              finest > 0 ? (int)finest : CSegPyramid::defaultFinestSegments(image.xSize(), image.ySize());
          pyramid.build(image, (int)aCount, segments);
        },
        false);
  }
  py::list levels;
  for (int level = 0; level < pyramid.levels(); level++) {
    const CMatrix<int>& ids = pyramid.labels(level);
    py::array_t<std::int32_t> a({(py::ssize_t)ids.ySize(), (py::ssize_t)ids.xSize()});
    std::memcpy(a.mutable_data(), ids.data(), sizeof(std::int32_t) * (size_t)ids.size());
    levels.append(a);
  }
  return levels;
}

py::array trackLabels(const py::handle& aTrackFile, long long aFrame, const py::handle& aShape) {
  py::object path = py::module_::import("os").attr("fspath")(aTrackFile);
  const std::string file = py::isinstance<py::bytes>(path) ? path.cast<std::string>() : py::str(path).cast<std::string>();
  if (aFrame < 0) throw py::value_error(std::string(NInputRules::kNegativeFrame) + ", got " + std::to_string(aFrame));
  // A frame beyond the int range is clamped, as the program reads it.
  const int frame = aFrame > INT_MAX ? INT_MAX : (int)aFrame;
  if (!py::isinstance<py::sequence>(aShape) || py::isinstance<py::str>(aShape))
    throw py::type_error("shape must be (H, W), or an image's shape");
  py::sequence shape = py::reinterpret_borrow<py::sequence>(aShape);
  if (shape.size() < 2 || shape.size() > 3)
    throw py::value_error("shape must be (H, W), or an image's shape (H, W, 3)");
  const long long h = wholeNumber(shape[0], "shape"), w = wholeNumber(shape[1], "shape");
  if (h < 1 || w < 1 || h > INT_MAX || w > INT_MAX || h * w > INT_MAX)
    throw py::value_error("shape must give at least one and at most " + std::to_string(INT_MAX) + " pixels, got " +
                          std::to_string(h) + " x " + std::to_string(w));

  CTensor<float> canvas;
  CModuleReporter reporter;
  {
    py::gil_scoped_release release;
    runShared(
        [&]() {
          canvas.setSize((int)w, (int)h, 3);
          canvas.fill(255.0f);
          try {
            CUtility::readTracks(file.c_str(), frame, canvas, reporter);
          } catch (const ETrackFileNotFound&) {
            throw FileMissing("cannot open track file " + file);
          }
        },
        true);
  }
  reporter.finish();

  py::array_t<std::uint8_t> out({(py::ssize_t)h, (py::ssize_t)w, (py::ssize_t)3});
  std::uint8_t* dst = out.mutable_data();
  for (long long y = 0; y < h; y++)
    for (long long x = 0; x < w; x++)
      for (int z = 0; z < 3; z++) dst[(y * w + x) * 3 + z] = (std::uint8_t)canvas((int)x, (int)y, z);
  return out;
}

}  // namespace

PYBIND11_MODULE(labelspread, m) {
  m.doc() =
      "Spreads sparse labels over every pixel of an image, guided by its edges and by\n"
      "nested superpixel segmentations; the same computation as the labelspread program.";
  m.attr("__version__") = LABELSPREAD_VERSION;

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FileMissing& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    }
  });

  m.def("spread", &spread, py::arg("image"), py::arg("labels"), py::arg("segmentations") = py::none(),
        py::arg("alpha") = 0.3, py::arg("quality") = false, py::arg("classes") = py::none(),
        py::arg("antialiased") = false, py::arg("exact_colours") = false, py::arg("progress") = py::none(),
        "spread(image, labels, segmentations=None, alpha=0.3, quality=False, classes=None,\n"
        "       antialiased=False, exact_colours=False, progress=None) -> (soft, hard)\n"
        "\n"
        "image: H x W, H x W x 3 or H x W x 4 (alpha dropped); uint8, or floats from 0\n"
        "  to 1 (as scikit-image keeps them); or a PIL image, or the path of an image\n"
        "  file (read as labelspread reads IMAGE).\n"
        "labels: H x W integer markers (0 no label, k > 0 label k; labels ordered by\n"
        "  value), or an H x W x 3 uint8 picture of label colours on pure white (labels\n"
        "  numbered 1, 2, ... in raster order of each colour's first pixel), or an\n"
        "  H x W x 4 uint8 picture with alpha: alpha 255 is a label whatever the colour\n"
        "  (white too), any other alpha none (but see antialiased); or a PIL image (its\n"
        "  transparency kept), or the path of a sparse-label image (read as labelspread\n"
        "  reads LABELS). A stroke colour covering over half of the image gives a\n"
        "  warning (a black background).\n"
        "classes: the class table as a list of (index, name, colour) entries, colour\n"
        "  (r, g, b) or \"#RRGGBB\" (or lines \"INDEX NAME R G B\"), as labelspread\n"
        "  --classes reads it: stroke colours within 40 of one class colour, or of its\n"
        "  blend with white that is at least half of it, are that class; soft then has\n"
        "  one layer per class index (0 to the largest) and hard holds class indices.\n"
        "antialiased: without classes, each stroke colour gathers its blended edge by\n"
        "  the same rule (labelspread --antialiased): one label per stroke colour. A\n"
        "  picture (other than a PPM file) is read so without it wherever its colours\n"
        "  are a few stroke colours and their blends, as labelspread reads a PNG one.\n"
        "exact_colours: every colour of the picture a label (labelspread\n"
        "  --exact-colours).\n"
        "segmentations: list, finest first, of H x W integer segment ids (each segment\n"
        "  painted in its mean image colour, as segpyramid paints) or H x W x 3 uint8\n"
        "  segmentation pictures.\n"
        "alpha: weight of the data term, at least 0 and below 1.\n"
        "quality: the quality mode's labelling (labelspread --quality).\n"
        "progress: None, or a callable given each progress line (str) as the\n"
        "  computation goes: \"resolution level: 2 / 3\", or the quality mode's\n"
        "  \"quality mode: N iterations, colour model weight W\".\n"
        "Returns soft, float32 (labels, H, W): the memberships, layer i for the i-th\n"
        "label; and hard, int32 H x W: the number of each pixel's strongest label\n"
        "(with markers: values = np.unique(markers[markers > 0]); hard ==\n"
        "values[soft.argmax(0)]).\n"
        "The computation releases the GIL; calls run one at a time.");
  m.def("stroke_labels", &strokeLabels, py::arg("labels"), py::arg("classes") = py::none(),
        py::arg("antialiased") = false, py::arg("exact_colours") = false,
        "stroke_labels(labels, classes=None, antialiased=False, exact_colours=False)\n"
        "    -> (markers, colours)\n"
        "\n"
        "The labels spread() takes from labels (a picture as an array, a PIL image or\n"
        "a path) with classes, antialiased and exact_colours: int32 H x W markers, 0\n"
        "no label and k for the k-th label in spread()'s order, and the colour\n"
        "(r, g, b) of each label.\n"
        "spread(image, markers) then labels as spread(image, labels, ...) does.");
  m.def("segpyramid", &segpyramid, py::arg("image"), py::arg("count") = 3, py::arg("finest") = py::none(),
        "segpyramid(image, count=3, finest=None) -> list of int32 H x W arrays\n"
        "\n"
        "The count nested segmentations (finest first) that the segpyramid program\n"
        "writes, as segment ids 0 .. n - 1 numbered in raster order of each segment's\n"
        "first pixel. finest: about this many segments in the first (default: one\n"
        "per 200 pixels, 16 to 5000).");
  m.def("track_labels", &trackLabels, py::arg("track_file"), py::arg("frame"), py::arg("shape"),
        "track_labels(track_file, frame, shape) -> uint8 H x W x 3 picture\n"
        "\n"
        "The points of one frame of a track file drawn in their label colours on pure\n"
        "white, as labelspread reads a track file; pass it to spread() as labels.\n"
        "shape: (H, W) or an image's shape. Points outside are skipped with a warning.");

  bindStudio(m);
}
