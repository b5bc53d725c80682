/*
 * Reads one image, builds a pyramid of segmentations from it and writes one painted picture per
 * level. Arguments are checked before the image is loaded, except for an empty output folder. The
 * default segment number and the file ending depend on the loaded image, so they are settled
 * afterwards. The output folder is made after that, so an image that cannot be read leaves no new
 * folder. An exception ends in reportFailure, whose result becomes the exit status.
 */
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CCommandLine.h"
#include "COutputFile.h"
#include "segmentation/CSegPyramid.h"
#include "CTensor.h"
#include "CUtility.h"
#include "ExitStatus.h"
#include "InputRules.h"
#include "NText.h"

namespace {

const int kMaxCount = NInputRules::kMaxSegmentations;
const int kMaxFinest = NInputRules::kMaxFinestSegments;

// Takes the stream as a parameter because the same text goes into the help string and, after a
// wrong number of arguments, to standard output.
void printUsage(std::ostream& aOut) {
  aOut << "usage: segpyramid IMAGE [COUNT [FINEST_SEGMENTS]]" << std::endl
       << "IMAGE is a PPM, PGM, PNG or JPEG file. Writes COUNT nested superpixel" << std::endl
       << "segmentations of the image next to it (with --output-dir DIR into DIR, made" << std::endl
       << "with its parents), as NAME_seg0.ppm (finest) ... NAME_seg<COUNT-1>.ppm for" << std::endl
       << "IMAGE NAME.ppm, each segment painted in its mean colour." << std::endl
       << "(A PNG image gives PNG files with its ending, a JPEG image PNG files ending in .png.)" << std::endl
       << "- COUNT*: number of segmentation files, 1 to " << kMaxCount << " [default = 3]" << std::endl
       << "- FINEST_SEGMENTS*: about this many segments in NAME_seg0.ppm, 1 to " << kMaxFinest << std::endl
       << "  [default = one per 200 pixels, 16 to 5000; at most one per pixel];" << std::endl
       << "  each further file has about 4 times fewer" << std::endl;
}

// A whole decimal number from aLow to aHigh, digits only; false otherwise.
bool parseCount(const char* aText, long long aLow, long long aHigh, int& aValue) {
  // strtoll would skip leading blanks and take a sign, so the first character must be a digit.
  if (*aText < '0' || *aText > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(aText, &end, 10);
  // The end test refuses text such as "3x". The range is tested on the long long, before the cast
  // to int could cut it. aValue stays untouched on failure.
  if (errno != 0 || *end != '\0' || v < aLow || v > aHigh) return false;
  aValue = (int)v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  try {
    CCommandLine commandLine("segpyramid", {{"output-dir", true}, {"ignore-orientation", false}});
    std::ostringstream help;
    printUsage(help);
    help << "Options (before the positional arguments): -h, --help; --version; -- ends the options;" << std::endl
         << "  --output-dir DIR: the files go into DIR (made with its parents), not next to" << std::endl
         << "  the image;" << std::endl
         << "  --ignore-orientation: a JPEG image's pixels as stored, not turned to the EXIF" << std::endl
         << "  orientation viewers show (the segmentation files follow the image)." << std::endl
         << "Example: segpyramid examples/scene.ppm 3" << std::endl;
    const int status = commandLine.parse(argc, argv, help.str());
    // A negative status means that parsing is done and the program goes on; 0 or more is the exit
    // status to return at once.
    if (status >= 0) return status;
    // The program name goes in front so that args[1] is argument 1 and the numbers in the messages
    // match the indices.
    std::vector<const char*> args = {argv[0]};
    for (const std::string& a : commandLine.positional()) args.push_back(a.c_str());
    argc = (int)args.size();
    if (argc < 2 || argc > 4) {
      printUsage(std::cout);
      return kExitUsage;
    }
    int count = 3;
    if (argc > 2 && !parseCount(args[2], 1, kMaxCount, count)) {
      return commandLine.usageError(
          NInputRules::rangeProblem("COUNT (argument 2)", 1, kMaxCount, "\"" + NText::printable(args[2]) + "\""));
    }
    // 0 stands for "not given"; parseCount accepts nothing below 1, so the two cannot be mixed up.
    int finest = 0;
    if (argc > 3 && !parseCount(args[3], 1, kMaxFinest, finest)) {
      return commandLine.usageError(NInputRules::rangeProblem("FINEST_SEGMENTS (argument 3)", 1, kMaxFinest,
                                                              "\"" + NText::printable(args[3]) + "\""));
    }

    const std::string imageArg = args[1];
    std::string dir, name, ending;
    CUtility::decomposeFileName(&imageArg, &dir, &name, &ending);
    const std::string imagePath = dir + name + ending;
    CTensor<float> image;
    const bool raw = commandLine.has("ignore-orientation");
    int orientation = 1;
    const CImageFile::Format format =
        image.readFromPPM(imagePath.c_str(), raw ? CImageFile::kRawOrientation : 0, &orientation);
    const std::string note = CImageFile::orientationNote(orientation, !raw);
    if (!note.empty()) std::cout << "load input file:            " << NText::printable(imagePath) << note << std::endl;
    // PNG and JPEG images get PNG segmentation files; a JPEG image's are
    // named .png, since their colours must stay exact.
    const bool png = format != CImageFile::kNetpbm;
    if (format == CImageFile::kJpeg) ending = ".png";
    if (finest == 0) finest = CSegPyramid::defaultFinestSegments(image.xSize(), image.ySize());
    // --output-dir: the files go into that folder, made once the image is read.
    if (commandLine.has("output-dir")) {
      const std::string folder = commandLine.value("output-dir");
      if (folder.empty()) return commandLine.usageError("--output-dir needs the path of a folder");
      // One trailing slash is cut before the folder is made, but "/" alone is kept, as cutting it
      // would leave an empty path. For "out/" the folder made is "out" and dir becomes "out/"; for
      // "out" dir gets the slash added.
      COutputFile::createFolder(folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder,
                                true, "output folder");
      dir = folder.back() == '/' ? folder : folder + "/";
    }

    CSegPyramid pyramid;
    // The pyramid is built once for all levels; the loop below just paints and writes them, level
    // 0 being the finest.
    pyramid.build(image, count, finest);
    CTensor<float> picture;
    for (int level = 0; level < count; level++) {
      const std::string path = dir + name + "_seg" + std::to_string(level) + ending;
      pyramid.paint(level, image, picture);
      if (png)
        picture.writeToPNG(path.c_str());
      else
        picture.writeToPPM(path.c_str());
      std::cout << "write superpixel file:      " << NText::printable(path) << " (" << pyramid.segments(level) << " segments)"
                << std::endl;
    }
    return kExitOk;
  } catch (...) {
    return reportFailure();
  }
}
