// The Python module labelspread: numpy arrays in, labellings out, computed
// by the same code as the programs (no files are read or written, except
// the track file that track_labels is asked to read).

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "ModuleErrors.h"
#include "SpreadBindings.h"
#include "StudioBindings.h"

// Works on a copy and strips only the line ends at the very end: "bad row\r\n" becomes "bad row",
// while a break inside the text stays. runShared passes a failure's text through it before that
// text becomes the message of a Python exception.
std::string bare(const std::string& aMessage) {
  std::string text = aMessage;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Runs when Python imports the module. In each m.def the py::arg entries pair with the C++
// parameters by position, so a parameter added, removed or moved in a function must be changed
// here in the same place.
PYBIND11_MODULE(labelspread, m) {
  m.doc() =
      "Spreads sparse labels over every pixel of an image, guided by its edges and by\n"
      "nested superpixel segmentations; the same computation as the labelspread program.";
  m.attr("__version__") = LABELSPREAD_VERSION;

  // pybind11 asks the translators registered last first, and an exception that the lambda does not
  // catch goes on to the next one. FileMissing has to be claimed here because it derives from
  // std::runtime_error, which the built-in translator turns into RuntimeError. CoreFailure takes
  // that built-in path.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Rethrowing a null exception_ptr is undefined, hence the test.
      if (p) std::rethrow_exception(p);
    } catch (const FileMissing& e) {
      // Setting the Python error and returning normally tells pybind11 that the exception is dealt
      // with.
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    }
  });

  // Nine names for nine parameters. alpha, quality and the two flags are converted by pybind11
  // before spread() runs, so a wrong type there is a TypeError without the function being entered.
  // The image, labels, segmentations and classes arrive as plain handles, because each accepts
  // several kinds of object, and are checked inside; an omitted one arrives as None and is tested
  // with is_none().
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
  // Takes no image and no progress callable: the size comes from the labels themselves, and only
  // the label half of spread() is run.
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
  // count is a long long on the C++ side, so 0 or 5000000000 still reaches the range check and
  // gets its ValueError. finest stays a handle so that None can mean the default.
  m.def("segpyramid", &segpyramid, py::arg("image"), py::arg("count") = 3, py::arg("finest") = py::none(),
        "segpyramid(image, count=3, finest=None) -> list of int32 H x W arrays\n"
        "\n"
        "The count nested segmentations (finest first) that the segpyramid program\n"
        "writes, as segment ids 0 .. n - 1 numbered in raster order of each segment's\n"
        "first pixel. finest: about this many segments in the first (default: one\n"
        "per 200 pixels, 16 to 5000).");
  // frame is a long long so that a number above INT_MAX arrives whole and can be clamped. shape is
  // a handle, which lets a plain (H, W) tuple and an image's three-part shape both through to the
  // checks in trackLabels.
  m.def("track_labels", &trackLabels, py::arg("track_file"), py::arg("frame"), py::arg("shape"),
        "track_labels(track_file, frame, shape) -> uint8 H x W x 3 picture\n"
        "\n"
        "The points of one frame of a track file drawn in their label colours on pure\n"
        "white, as labelspread reads a track file; pass it to spread() as labels.\n"
        "shape: (H, W) or an image's shape. Points outside are skipped with a warning.");

  bindStudio(m);
}
