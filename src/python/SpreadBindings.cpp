/*
 * Converts Python arguments to the shared code's tensors, runs the computation and copies the
 * results into new numpy arrays. Arguments are checked and converted while the GIL is held, the
 * work then runs inside runShared with the GIL released, and the arrays are built once it is back.
 * Where there is a reporter, its finish() comes between the work and the arrays, so a failed
 * callback ends the call first. spread() and strokeLabels() share the path through classRows,
 * readingOf and labelsOf. The lambdas must use only C++ values prepared beforehand, since Python
 * objects may not be touched without the GIL.
 */
#include "SpreadBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ArrayConversions.h"
#include "CImageFile.h"
#include "CMatrix.h"
#include "CProjection.h"
#include "segmentation/CSegPyramid.h"
#include "CTensor.h"
#include "CUtility.h"
#include "ETrackFileNotFound.h"
#include "InputRules.h"
#include "run/ComputeLabelling.h"
#include "ModuleArrays.h"
#include "ModuleErrors.h"
#include "ModuleReporter.h"
#include "run/ResultPictures.h"
#include "run/RunInputs.h"
#include "run/SparseLabels.h"
#include "StudioBindings.h"

namespace {

const int kMaxCount = NInputRules::kMaxSegmentations;
const int kMaxFinest = NInputRules::kMaxFinestSegments;

// The classes argument as rows of text fields, as a class table file's
// lines give them: each entry (index, name, colour) with the colour
// (r, g, b) or "#RRGGBB", or a line "INDEX NAME R G B".
void classRows(const py::handle& aClasses, std::vector<std::vector<std::string>>& aRows,
               std::vector<std::string>& aNames) {
  // A str is a sequence too, so it is refused first; otherwise its characters would be taken as
  // entries.
  if (py::isinstance<py::str>(aClasses) || !py::isinstance<py::sequence>(aClasses))
    throw py::type_error("classes must be a list of (index, name, colour) entries");
  py::sequence list = py::reinterpret_borrow<py::sequence>(aClasses);
  for (size_t i = 0; i < list.size(); i++) {
    const std::string name = "classes[" + std::to_string(i) + "]";
    std::vector<std::string> fields;
    py::object entry = list[i];
    if (py::isinstance<py::str>(entry)) {
      std::string line = entry.cast<std::string>(), field;
      // The added space ends the last field, and runs of blanks give no empty fields: "1 road 255
      // 0 0" yields five fields, "1 road #FF0000" three.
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
      // Numbers go back to text so that both forms of entry give the same rows: (1, "road", (255,
      // 0, 0)) becomes "1", "road", "255", "0", "0". A name containing a space stays one field
      // here, while in a line it would be split.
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
    // Parallel to aRows: the i-th name belongs to the i-th row.
    aNames.push_back(name);
  }
}

// How the colours of aLabels are read: as labelspread reads a stroke
// picture (--antialiased, --exact-colours; a picture that is no PPM file by
// the blend reading where it explains the picture). ValueError for both
// options.
StrokeReading readingOf(const Layer& aLabels, bool aAntialiased, bool aExactColours) {
  if (aAntialiased && aExactColours)
    throw py::value_error("antialiased=True gathers blended edges into their stroke colour, exact_colours=True keeps "
                          "every colour a label: give one of them");
  return strokeReading(aLabels.format, aAntialiased, aExactColours);
}

// The labels of a picture or markers by the rules of labelspread
// (--classes, --antialiased, --exact-colours); aSparse filled. ValueError
// when there is none.
void labelsOf(Layer& aLabels, int aXSize, int aYSize, const std::vector<std::vector<std::string>>& aClassFields,
              const std::vector<std::string>& aClassNames, bool aHasClasses, StrokeReading aReading,
              SparseLabels& aSparse, CReporter& aReporter) {
  CClassTable table;
  // An empty list of classes still gives a table, whereas None leads to the nullptr below;
  // labelsFromStrokes is told the two apart.
  if (aHasClasses) table = CClassTable::fromRows(aClassFields, aClassNames, "classes");
  Strokes strokes;
  if (aLabels.isPicture)
    strokesFromPicture(aLabels.picture, strokes);
  else
    strokesFromMarkers(std::move(aLabels.ids), aXSize, aYSize, strokes);
  // Frees the picture or the ids before the labels are built. The caller's Layer is empty from
  // here on, which is why spread() stores isPicture and the reading before calling this.
  aLabels = Layer();
  // py::value_error holds only C++ text, so it can be thrown without the GIL, and runShared lets
  // it pass unchanged.
  if (labelsFromStrokes(strokes, aHasClasses ? &table : nullptr, "labels", aSparse, aReporter, aReading) == 0)
    throw py::value_error(strokes.keysAreColours ? "labels hold no label (every pixel is white or not fully opaque)"
                                                 : "labels hold no label (every marker is 0)");
}

}  // namespace

py::tuple spread(const py::handle& aImage, const py::handle& aLabels, const py::handle& aSegmentations,
                 double aAlpha, bool aQuality, const py::handle& aClasses, bool aAntialiased,
                 bool aExactColours, const py::object& aProgress) {
  if (!NInputRules::alphaOk(aAlpha))
    throw py::value_error(NInputRules::alphaProblem("alpha", py::repr(py::float_(aAlpha)).cast<std::string>()));

  RunInputs inputs;
  // Converted before the labels and segmentations, because both are read against this image.
  inputs.aIImage = imageFromObject(aImage);
  inputs.aAlpha = (float)aAlpha;
  inputs.quality = aQuality;
  const CTensor<float>& image = inputs.aIImage;
  Layer labels = labelsFromObject(aLabels, image);
  const StrokeReading reading = readingOf(labels, aAntialiased, aExactColours);
  // Kept now because labelsOf resets labels, and the numbering of hard still depends on it.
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
    // A numpy array also passes as a sequence, so a single H x W array would otherwise be walked
    // row by row as if each row were a segmentation.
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
  // Starts at 0, the value left at pixels for which no label index is found.
  std::vector<std::int32_t> hard((size_t)xSize * ySize, 0);
  CModuleReporter reporter(aProgress);
  {
    // The GIL comes back at the end of this block, also when an exception leaves it, so finish()
    // and the array code below can use Python again.
    py::gil_scoped_release release;
    // The labels and segmentations as the program holds them; faults of
    // the arrays are ValueError.
    runShared(
        [&]() {
          labelsOf(labels, xSize, ySize, classFields, classNames, hasClasses, reading, sparse, reporter);
          inputs.aSegs.clear();
          // Entry 0 is the image itself and the segmentations follow, but NoSegFiles counts only
          // the latter: two segmentations give three entries and NoSegFiles 2.
          inputs.aSegs.push_back(image);
          for (Layer& s : segs) {
            inputs.aSegs.push_back(s.isPicture ? s.picture : paintSegments(s.ids, image));
            // Each layer is released as soon as it is copied, so the inputs are not all held
            // twice.
            s = Layer();
          }
          inputs.NoSegFiles = (int)segs.size();
        },
        true);
    // Label k is returned as its marker value, its class index, or k + 1.
    runShared(
        [&]() {
          // Failures from here on are no longer put down to the arguments and become RuntimeError.
          // The lock is released between the two runShared calls, so another thread's call may run
          // in between; what this step needs is carried in inputs and sparse.
          computeSoftLabelling(inputs, sparse.aLabels, sparse.aConf, soft, reporter);
          // A copy, because the projection changes its argument and soft is returned with its
          // memberships intact.
          CTensor<float> binary(soft);
          CProjection::binary(binary);
          const std::vector<int> labelOf = hardLabelIndices(binary);
          // With markers 2 and 7, label index 1 gives keys[1] = 7; with a picture and no classes,
          // index 1 gives 2.
          const bool numbered = sparse.classPlanes > 0 || !picture;
          for (size_t i = 0; i < labelOf.size(); i++)
            if (labelOf[i] >= 0) hard[i] = (std::int32_t)(numbered ? sparse.keys[labelOf[i]] : labelOf[i] + 1);
          // Comes after the hard labels: sparse.keys is indexed by label layer, and soft changes
          // here from one layer per label to one per class index.
          if (sparse.classPlanes > 0) {
            CTensor<float> planes;
            toClassPlanes(sparse, soft, planes);
            soft = planes;
          }
        },
        false);
  }
  reporter.finish();

  // Sized from soft after any change to class planes. The plain copy relies on the tensor storing
  // x fastest, then y, then the layer, which is the order of a (labels, H, W) array.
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
    // Also fills labels.format, which readingOf needs below to choose how the colours are read.
    labels.picture = readPicture(path, CImageFile::kKeepAlpha, &labels.format);
    xSize = labels.picture.xSize();
    ySize = labels.picture.ySize();
  } else {
    py::object pil = arrayOfPilImage(aLabels, "labels", true);
    py::array a = asArray(pil.is_none() ? aLabels : pil, "labels");
    // Must precede requirePixels, which reads shape(0) and shape(1).
    if (a.ndim() < 2) throw py::value_error("labels must be H x W or H x W x 3 or 4, got shape " + shapeText(a));
    requirePixels(a, "labels");
    // Stands in for the image in layerFromArray's size check. numpy gives (H, W) and the tensor
    // takes (W, H), hence the swap. The casts cannot overflow: both sides are at least 1 and their
    // product is at most INT_MAX.
    const CTensor<float> size((int)a.shape(1), (int)a.shape(0), 1);
    labels = layerFromArray(a, size, "labels", "markers: 0 no label, k > 0 label k", true);
    // The array made from a PIL image no longer shows its source, so the format is set by hand
    // before readingOf looks at it.
    if (isJpegImage(aLabels)) labels.format = CImageFile::kJpeg;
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
  // 0 stands for "not given"; a caller's own 0 is refused by the range check and cannot be
  // mistaken for it.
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
    // A new array for each level, so the results outlive pyramid. The copy needs int to be 32 bits
    // wide.
    py::array_t<std::int32_t> a({(py::ssize_t)ids.ySize(), (py::ssize_t)ids.xSize()});
    std::memcpy(a.mutable_data(), ids.data(), sizeof(std::int32_t) * (size_t)ids.size());
    levels.append(a);
  }
  return levels;
}

py::array trackLabels(const py::handle& aTrackFile, long long aFrame, const py::handle& aShape) {
  // os.fspath accepts str, bytes and os.PathLike and raises TypeError for anything else.
  py::object path = py::module_::import("os").attr("fspath")(aTrackFile);
  const std::string file = py::isinstance<py::bytes>(path) ? path.cast<std::string>() : py::str(path).cast<std::string>();
  if (aFrame < 0) throw py::value_error(std::string(NInputRules::kNegativeFrame) + ", got " + std::to_string(aFrame));
  // A frame beyond the int range is clamped, as the program reads it.
  const int frame = aFrame > INT_MAX ? INT_MAX : (int)aFrame;
  if (!py::isinstance<py::sequence>(aShape) || py::isinstance<py::str>(aShape))
    throw py::type_error("shape must be (H, W), or an image's shape");
  py::sequence shape = py::reinterpret_borrow<py::sequence>(aShape);
  // A third value is allowed so that an image's shape can be passed as it is; it is not read.
  if (shape.size() < 2 || shape.size() > 3)
    throw py::value_error("shape must be (H, W), or an image's shape (H, W, 3)");
  const long long h = wholeNumber(shape[0], "shape"), w = wholeNumber(shape[1], "shape");
  // The limits on each side are tested first, so the product stays below 2^62 and fits a long
  // long.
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
          // White is the background that means no label, so only the drawn points count when the
          // picture goes to spread().
          canvas.fill(255.0f);
          try {
            CUtility::readTracks(file.c_str(), frame, canvas, reporter);
          } catch (const ETrackFileNotFound&) {
            // runShared passes FileMissing through unchanged, and the module's translator makes it
            // FileNotFoundError; another std::exception from the reading would become ValueError.
            throw FileMissing("cannot open track file " + file);
          }
        },
        true);
  }
  reporter.finish();

  py::array_t<std::uint8_t> out({(py::ssize_t)h, (py::ssize_t)w, (py::ssize_t)3});
  std::uint8_t* dst = out.mutable_data();
  // Copied value by value because the array keeps a pixel's three colours together: with w = 4,
  // layer 2 of pixel x = 1, y = 2 goes to (2 * 4 + 1) * 3 + 2 = 29. The long long counters keep
  // this offset from overflowing on large pictures.
  for (long long y = 0; y < h; y++)
    for (long long x = 0; x < w; x++)
      for (int z = 0; z < 3; z++) dst[(y * w + x) * 3 + z] = (std::uint8_t)canvas((int)x, (int)y, z);
  return out;
}
