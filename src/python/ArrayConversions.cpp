/*
 * Turns what Python callers hand over (file paths, PIL images, numpy arrays) into the tensors and
 * id lists the C++ code works on, and answers unsuitable input with Python exceptions.
 * imageFromObject and labelsFromObject take the widest input: each tries a file path first, then a
 * PIL image, and passes the rest on as an array. The image has to be converted first, because
 * labels and segment layers are checked against its size. Kind and shape are tested before an
 * array is cast, since the cast itself would also accept values it has to change.
 */
#include "ArrayConversions.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "CImageFile.h"
#include "CMatrix.h"
#include "segmentation/CSegmentPainter.h"
#include "CTensor.h"
#include "InputRules.h"
#include "ModuleArrays.h"
#include "ModuleErrors.h"

namespace {

bool isUint8(const py::array& a) { return a.dtype().kind() == 'u' && a.dtype().itemsize() == 1; }
// numpy gives booleans the kind 'b', so a mask of bools does not count as an integer array.
bool isInteger(const py::array& a) { return a.dtype().kind() == 'u' || a.dtype().kind() == 'i'; }
bool isFloat(const py::array& a) { return a.dtype().kind() == 'f'; }

// aArray as a C-ordered array of T. Running out of memory on the way is
// MemoryError; any other failure TypeError (aWhat says what was tried).
template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> converted(const py::array& aArray, const std::string& aWhat) {
  // forcecast also allows casts that lose information, such as float to integer, so callers check
  // the dtype before they come here.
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
  // numpy puts the height first and the layers last, while CTensor takes the width first. The
  // sides are cast to int, so they must fit one by now.
  const py::ssize_t h = a.shape(0), w = a.shape(1);
  const int layers = a.ndim() == 3 ? (int)a.shape(2) : 1;
  auto c = converted<T>(a, "cannot read " + aName + " of " + dtypeText(a));
  CTensor<float> t((int)w, (int)h, layers);
  const T* src = c.data();
  // The layers are interleaved in the array and separate in the tensor. With w = 4 and 3 layers,
  // layer 2 of pixel x = 1, y = 2 is read at (2 * 4 + 1) * 3 + 2 = 29.
  for (int z = 0; z < layers; z++)
    for (py::ssize_t y = 0; y < h; y++)
      for (py::ssize_t x = 0; x < w; x++) t((int)x, (int)y, z) = (float)src[(y * w + x) * layers + z] * aScale;
  return t;
}

}  // namespace

// The caller must have made sure that the array is uint8; other types would be cast without a
// message.
CTensor<float> pictureFromArray(const py::array& a, const std::string& aName) {
  return tensorFromArray<std::uint8_t>(a, aName, 1.0f);
}

long long wholeNumber(const py::handle& aObject, const std::string& aName) {
  // Python's bool is a kind of int and would pass the index test, so it is refused by name. Floats
  // fail that test, even whole ones such as 2.0, while numpy integers pass.
  if (py::isinstance<py::bool_>(aObject) || !PyIndex_Check(aObject.ptr()))
    throw py::type_error(aName + " must hold whole numbers, got " + py::repr(aObject).cast<std::string>());
  // PyNumber_Index returns a new reference, which steal takes over without counting it again. It
  // is null when the object's own __index__ raised, and that error is passed on.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(aObject.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // Numbers beyond 64 bits are held at the nearest end instead of wrapping: 2**70 becomes
  // LLONG_MAX, which a caller cannot tell from that number itself.
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return v;
}

py::array asArray(const py::handle& aObject, const std::string& aName) {
  // Tested apart because numpy would accept None and make an array of no dimensions from it.
  if (aObject.is_none()) throw py::type_error(aName + " must be an array, got None");
  py::array a = py::array::ensure(aObject);
  if (!a) throw py::type_error(aName + " must be an array");
  return a;
}

CTensor<float> imageFromArray(const py::handle& aObject) {
  py::array a = asArray(aObject, "image");
  if (!isUint8(a) && !isFloat(a))
    throw py::type_error("image must be a uint8 array, or floats from 0 to 1, got " + dtypeText(a));
  if (!(a.ndim() == 2 || (a.ndim() == 3 && (a.shape(2) == 3 || a.shape(2) == 4))))
    throw py::value_error("image must be H x W (grey), H x W x 3 (colour) or H x W x 4 (colour and alpha), got shape " +
                          shapeText(a));
  requirePixels(a, "image");
  if (a.ndim() == 3 && a.shape(2) == 4) {
    // The index [:, :, 0:3] drops the alpha layer. It gives a view with gaps between the pixels,
    // which the conversion to C order closes later.
    py::tuple colours = py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                       py::slice(py::none(), py::none(), py::none()), py::slice(0, 3, 1));
    a = a[colours];
  }
  if (isUint8(a)) return pictureFromArray(a, "image");
  // Going through double lets all float widths take the same path.
  CTensor<float> image = tensorFromArray<double>(a, "image", 1.0f);
  for (long long i = 0; i < image.size(); i++) {
    const float v = image.data()[i];
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(v >= 0.0f && v <= 1.0f))
      throw py::value_error("image of floats must hold values from 0 to 1 (as scikit-image keeps them), got " +
                            py::repr(py::float_(v)).cast<std::string>());
    // Brings the value back to the scale of bytes, rounding to the nearest whole number: 0.2
    // becomes 51, and 0.5, which is 127.5, becomes 128 by the default rule of ties to even.
    image.data()[i] = std::nearbyint(v * 255.0f);
  }
  return image;
}

namespace {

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
  // Only 64-bit unsigned values can exceed a long long. They are looked at as unsigned first,
  // because the cast below would turn 2^63 into a negative id.
  if (a.dtype().kind() == 'u' && a.dtype().itemsize() >= 8) {
    auto u = converted<unsigned long long>(a, "cannot read an array of " + dtypeText(a) + " as integers");
    for (py::ssize_t i = 0; i < u.size(); i++)
      if (u.data()[i] > (unsigned long long)LLONG_MAX)
        throw py::value_error(aValue + " is " + std::to_string(u.data()[i]) + ", above " + aRange);
  }
  auto c = converted<long long>(a, "cannot read an array of " + dtypeText(a) + " as integers");
  return std::vector<long long>(c.data(), c.data() + c.size());
}

}  // namespace

// The number of dimensions decides: three make a picture of colours, two an array of ids. aAlpha
// allows a fourth layer, which stays in the picture, and also selects whether errors speak of
// markers or of segment ids.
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

// The ids may be any 64-bit numbers, negative or far apart, so they are first renumbered 0, 1, ...
// in the order they are met: 7, 7, -2, 7, 9 become 0, 0, 1, 0, 2. aIds must hold one id for each
// pixel of aImage, in raster order.
CTensor<float> paintSegments(const std::vector<long long>& aIds, const CTensor<float>& aImage) {
  const int xSize = aImage.xSize(), ySize = aImage.ySize();
  CMatrix<int> numbers(xSize, ySize);
  std::unordered_map<long long, int> numberOf;
  for (size_t i = 0; i < aIds.size(); i++) {
    // emplace leaves an id already present as it is, so the size is used as a number only for a
    // new one.
    auto found = numberOf.emplace(aIds[i], (int)numberOf.size());
    numbers.data()[i] = found.first->second;
  }
  CTensor<float> picture;
  CSegmentPainter::paint(numbers, (int)numberOf.size(), aImage, picture);
  return picture;
}

// Returns false and leaves aPath alone for anything that is not a path. Every str or bytes object
// counts as a path and is never tried as an array.
bool filePath(const py::handle& aObject, std::string& aPath) {
  if (!(py::isinstance<py::str>(aObject) || py::isinstance<py::bytes>(aObject) ||
        py::hasattr(aObject, "__fspath__")))
    return false;
  py::object path = py::module_::import("os").attr("fspath")(aObject);
  aPath = py::isinstance<py::bytes>(path) ? path.cast<std::string>() : py::str(path).cast<std::string>();
  return true;
}

CTensor<float> readPicture(const std::string& aPath, int aFlags, CImageFile::Format* aFormat) {
  CTensor<float> picture;
  {
    // Other Python threads run while the file is decoded, so nothing inside this block may touch a
    // Python object. The lock is taken again at its end.
    py::gil_scoped_release release;
    runShared(
        [&]() {
          // Opened once just to tell a missing file from other troubles. Any other reason for
          // failing is left to the reader below.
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

py::object arrayOfPilImage(const py::handle& aObject, const std::string& aName, bool aKeepAlpha) {
  // Looks among the modules already loaded instead of importing PIL: an object can be a PIL image
  // only if its module is loaded, so PIL stays optional.
  py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("PIL.Image") || !py::isinstance(aObject, modules["PIL.Image"].attr("Image"))) return py::none();
  const std::string mode = aObject.attr("mode").cast<std::string>();
  if (mode == "I" || mode == "F" || mode.compare(0, 2, "I;") == 0)
    throw py::type_error(aName + " as a PIL image of mode " + mode +
                         " holds numbers, not colours; give them as an integer numpy array");
  // Alpha shows as an 'A' in modes such as RGBA and LA, or as 'a' where the colours are
  // premultiplied. A palette image (P) names no alpha in its mode and may have its transparency in
  // info.
  const bool alpha = mode.find('A') != std::string::npos || mode.find('a') != std::string::npos ||
                     (mode == "P" && py::dict(aObject.attr("info")).contains("transparency"));
  // A grey image stays grey only where alpha is not kept. For labels it becomes RGB, because an H
  // x W array would be taken for marker numbers and not for a picture.
  std::string target = aKeepAlpha && alpha ? "RGBA" : (mode == "L" && !aKeepAlpha) ? "L" : "RGB";
  py::object converted = mode == target ? py::reinterpret_borrow<py::object>(aObject) : aObject.attr("convert")(target);
  return py::module_::import("numpy").attr("asarray")(converted, "uint8");
}

bool isJpegImage(const py::handle& aObject) {
  py::dict modules = py::module_::import("sys").attr("modules");
  if (!modules.contains("PIL.Image") || !py::isinstance(aObject, modules["PIL.Image"].attr("Image"))) return false;
  const py::object format = aObject.attr("format");
  return !format.is_none() && format.cast<std::string>() == "JPEG";
}

CTensor<float> imageFromObject(const py::handle& aObject) {
  std::string path;
  if (filePath(aObject, path)) return readPicture(path, 0);
  py::object pil = arrayOfPilImage(aObject, "image", false);
  return imageFromArray(pil.is_none() ? aObject : pil);
}

Layer labelsFromObject(const py::handle& aObject, const CTensor<float>& aImage) {
  std::string path;
  if (filePath(aObject, path)) {
    Layer layer;
    layer.isPicture = true;
    layer.picture = readPicture(path, CImageFile::kKeepAlpha, &layer.format);
    // A picture from a file does not pass through layerFromArray, which makes this check for
    // arrays, so it is made here.
    const std::string problem =
        NInputRules::sizeProblem("labels " + path, layer.picture.xSize(), layer.picture.ySize(), aImage.xSize(),
                                 aImage.ySize(), NInputRules::SizeWording::kArray);
    if (!problem.empty()) throw py::value_error(problem);
    return layer;
  }
  py::object pil = arrayOfPilImage(aObject, "labels", true);
  Layer layer =
      layerFromArray(pil.is_none() ? aObject : pil, aImage, "labels", "markers: 0 no label, k > 0 label k", true);
  // Asks the object as given, not the converted one: PIL sets the format on images it read from a
  // file and leaves it None on those made by convert.
  if (isJpegImage(aObject)) layer.format = CImageFile::kJpeg;
  return layer;
}
