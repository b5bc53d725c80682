// labelspread._studio: the programs' own image reader and a whole
// labelspread run on files, for the annotation server. What Save writes is computed and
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
#include "labels/CClassTable.h"
#include "CTensor.h"
#include "CUtility.h"
#include "run/LabelImage.h"
#include "ModuleErrors.h"
#include "ModuleReporter.h"
#include "run/RunArguments.h"
#include "run/RunRequest.h"
#include "run/SparseLabels.h"
#include "video/CFramePattern.h"

namespace py = pybind11;

py::tuple markersAndColours(const SparseLabels& aSparse, int aXSize, int aYSize) {
  const int count = aSparse.aLabels.zSize();
  py::array_t<std::int32_t> markers({(py::ssize_t)aYSize, (py::ssize_t)aXSize});
  std::int32_t* dst = markers.mutable_data();
  for (int y = 0; y < aYSize; y++)
    for (int x = 0; x < aXSize; x++) {
      std::int32_t value = 0;
      for (int k = 0; k < count && value == 0; k++)
        if (aSparse.aLabels(x, y, k) == 1.0f) value = k + 1;
      dst[(size_t)y * aXSize + x] = value;
    }
  py::list colours;
  for (const CVector<int>& c : aSparse.mapLabelToColor) colours.append(py::make_tuple(c(0), c(1), c(2)));
  return py::make_tuple(markers, colours);
}

namespace {

// Runs aWork as runWithoutGil does, a failure raised as ValueError with
// the program's message; the warnings aWork reported to aReporter are
// issued once it is done.
template <class Work>
void runOnFiles(CModuleReporter& aReporter, Work&& aWork, bool aShared = true) {
  runWithoutGil(std::forward<Work>(aWork), true, aShared);
  aReporter.finish();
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
  CModuleReporter reporter;
  // The image readers keep their state in the call: reading needs no lock,
  // so opening an image does not wait for a run (a Save) on another.
  runOnFiles(reporter, [&]() { image.readFromPPM(aPath.c_str(), aExact ? (int)CImageFile::kExactColours : 0); },
             false);
  return toArray(image);
}

// A whole labelspread run, in this process, on the image aImage with the
// sparse labels aLabels (named relative to the image's folder, as the
// program takes them) and aSegmentations segmentation files, writing PNG
// pictures, the label-index picture and on request the soft memberships
// into the image folder's result folder: the run of
// labelspread --format png --index [--soft] [--quality] -- IMAGE SEGMENTATIONS LABELS 0 0.3 0,
// given to the run's steps as a record. aOptions (None, or a dict) sets
// further picture options by their names in pictureOptions(), values as
// the completion record writes them. Each progress line goes to aProgress
// (None, or a callable) as it comes; returns them all.
std::string runLabelspread(const std::string& aImage, const std::string& aLabels, int aSegmentations,
                           bool aQuality, bool aSoft, const std::string& aOutputDir, const std::string& aClasses,
                           const py::object& aProgress, const py::object& aOptions) {
  if (aSegmentations < 0) throw py::value_error("segmentations must be 0 or more");
  if (aImage.empty() || aLabels.empty()) throw py::value_error("image and labels must be named");
  std::string labelsEnding;
  CUtility::getEnding(&aLabels, &labelsEnding);
  // A class table numbers stroke colours; a track file's labels are numbers.
  if (!aClasses.empty() && labelsEnding == ".dat")
    throw py::value_error("a class table numbers stroke colours; a track file's labels are numbers already");
  RunArguments arguments;
  arguments.imageArg = aImage;
  arguments.labelsArg = aLabels;
  arguments.hasOutputDir = !aOutputDir.empty();
  arguments.outputDir = aOutputDir;
  // The choices that decide the pictures, by their names in the one list
  // of them. A track file's labels are those of frame 0 (the 0 after LABELS).
  std::vector<std::pair<std::string, std::string>> choices = {
      {"alpha", "0.3"},
      {"segmentations", std::to_string(aSegmentations)},
      {"output", "0"},
      {"format", "png"},
      {"soft", aSoft ? "1" : "0"},
      {"index", "1"},
      {"quality", aQuality ? "1" : "0"},
      {"frame", labelsEnding == ".dat" ? "0" : "-1"},
      {"classes", aClasses}};
  if (!aOptions.is_none())
    for (const auto& item : aOptions.cast<py::dict>())
      choices.emplace_back(py::str(item.first).cast<std::string>(), py::str(item.second).cast<std::string>());
  for (const auto& choice : choices)
    if (!setPictureOption(arguments, choice.first, choice.second))
      throw py::value_error("options: " + choice.first + " " + choice.second + " is no picture option");
  CModuleReporter reporter(aProgress);
  runOnFiles(reporter, [&]() { labelImage(arguments, reporter); });
  return reporter.lines();
}

// The file of frame aFrame of a video by the programs' own pattern rule.
std::string framePath(const std::string& aPattern, int aFrame) {
  CFramePattern pattern;
  std::string why;
  if (!pattern.set(aPattern, why)) throw py::value_error("the frame pattern " + aPattern + " is refused: " + why);
  if (aFrame < 0) throw py::value_error("frame numbers start at 0");
  return pattern.format(aFrame);
}

// The class table file aPath as labelspread --classes reads it, its
// classes in the order of its lines; an empty list for a table without a
// class. Names as bytes (the file's, not known to be UTF-8), each entry
// with its row's name ("line 3").
py::list readClassTable(const std::string& aPath) {
  CClassTable table;
  runWithoutGil([&]() { table = CClassTable::read(aPath, true); }, true, false);
  py::list entries;
  for (size_t i = 0; i < table.entriesInRowOrder().size(); i++) {
    const CClassTable::Entry& e = table.entriesInRowOrder()[i];
    entries.append(py::make_tuple(e.index, py::bytes(e.name), py::make_tuple(e.red, e.green, e.blue),
                                  table.rowNames()[i]));
  }
  return entries;
}

// The picture options as (name, how the command line gives it).
py::list pictureOptionList() {
  py::list options;
  for (const PictureOption& option : pictureOptions()) options.append(py::make_tuple(option.name, option.commandLine));
  return options;
}

}  // namespace

void bindStudio(py::module_& aModule) {
  py::module_ m = aModule.def_submodule("_studio", "What labelspread-studio needs of the programs' code.");
  bindStudioLive(m);
  m.def("read_image", &readImage, py::arg("path"), py::arg("exact") = false,
        "read_image(path, exact=False) -> uint8 H x W or H x W x 3\n\n"
        "The image file as the programs read it (PPM, PGM, PNG, JPEG); exact: as a\n"
        "segmentation file, whose colours must be exact. ValueError when it cannot be read.");
  m.def("frame_path", &framePath, py::arg("pattern"), py::arg("frame"),
        "frame_path(pattern, frame) -> str\n\n"
        "The file of a frame by the pattern rule of the programs' --frames (one printf\n"
        "integer conversion, clip_%04d.png); ValueError with the reason for a pattern\n"
        "they refuse.");
  m.def("run_labelspread", &runLabelspread, py::arg("image"), py::arg("labels"), py::arg("segmentations"),
        py::arg("quality") = false, py::arg("soft") = false, py::arg("output_dir") = std::string(),
        py::arg("classes") = std::string(), py::arg("progress") = py::none(), py::arg("options") = py::none(),
        "run_labelspread(image, labels, segmentations, quality=False, soft=False, output_dir='', classes='',\n"
        "                progress=None, options=None) -> progress text\n\n"
        "labelspread --format png --index [--output-dir DIR] [--classes FILE] [--soft] [--quality]\n"
        "-- IMAGE SEGMENTATIONS LABELS 0 0.3 0,\n"
        "run in this process: the same files with the same bytes. progress: None, or a\n"
        "callable given each progress line (str) as the run goes (the levels, or the\n"
        "quality mode's iterations and colour model weight). Warnings are UserWarning.\n"
        "options: None, or a dict of further picture options by name (picture_options()),\n"
        "values as the completion record writes them ({'output': '1'}).");
  m.def("read_class_table", &readClassTable, py::arg("path"),
        "read_class_table(path) -> [(index, name bytes, (r, g, b), row name)]\n\n"
        "The class table file as labelspread --classes reads it, in the order of its\n"
        "lines ([] for a table without a class). ValueError naming the file and line.");
  m.def("picture_options", &pictureOptionList,
        "picture_options() -> [(name, command line)]\n\n"
        "The choices that decide a run's pictures, as the completion record names them.");
}
