#include "RunInputs.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "CCommandLine.h"
#include "CUtility.h"
#include "EFileError.h"
#include "Globals.h"

namespace {

void printUsage() {
  std::cout << "input image name missing! " << std::endl
            << "The program needs 3 arguments (plus 2 optional arguments):" << std::endl
            << "- argument 1 : image file (ppm)" << std::endl
            << "- argument 2 : number of hierarchy levels" << std::endl
            << "- argument 3 : initial sparse labels (ppm)" << std::endl
            << "- argument 3 : initial sparse labels (track-file; needs argument 4) " << std::endl
            << "- argument 4*: frame number in track file [set to 0 if ppm is given]" << std::endl
            << "- argument 5*: regularization parameter alpha [default = 0.3]" << std::endl
            << "- argument 6*: output [default = 0]" << std::endl
            << "              (0: dense region image," << std::endl
            << "               1: 0 plus dense regions overlayed to original image," << std::endl
            << "               2: as 1 with initial labels)" << std::endl
            << "- argument 7*: output folder" << std::endl;
}

const char* const kHelp =
    "usage: labelspread [OPTIONS] IMAGE LEVELS LABELS [FRAME [ALPHA [OUTPUT [FOLDER]]]]\n"
    "\n"
    "Spreads the labelled pixels of LABELS over every pixel of IMAGE, guided by\n"
    "the segmentation files IMAGE_seg0 ... IMAGE_seg<LEVELS-1>.\n"
    "\n"
    "  IMAGE   input image\n"
    "  LEVELS  number of segmentation files NAME_seg0 ... to read (0: none)\n"
    "  LABELS  sparse-label image (looked for in IMAGE's directory), or a track\n"
    "          file ending in .dat (opened as given; needs FRAME)\n"
    "  FRAME   frame of the track file [ignored for a label image]\n"
    "  ALPHA   weight of the data term, at least 0 and below 1 [0.3]\n"
    "  OUTPUT  0: soft and hard labelling; 1: also the result over the image;\n"
    "          2: as 1 with the labelled pixels drawn on it [0]\n"
    "  FOLDER  parent of the output folder KestrumResults [IMAGE's directory]\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  --format FMT   pictures as ppm (the default) or png\n"
    "  --index        also write NAME_dense_index.png: one 8-bit channel whose\n"
    "                 value k is label k, with a palette of the label colours\n"
    "  --soft         also write NAME_dense_soft.npy: the soft memberships as a\n"
    "                 float32 NumPy array of shape (labels, height, width)\n"
    "  --quality      label by colour-weighted links at full resolution with a\n"
    "                 colour model of the labelled pixels (better on photographs\n"
    "                 and textures, slower); ALPHA and the segmentation files\n"
    "                 are not used\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "Example:\n"
    "  labelspread examples/scene.ppm 3 scene_labels.ppm 0 0.3 2\n"
    "  labelspread --format png --index --soft photo.png 3 strokes.png\n";

}  // namespace

int parseCommandLine(int argc, char** argv, RunInputs& aInputs) {
  CCommandLine commandLine("labelspread",
                           {{"soft", false}, {"quality", false}, {"index", false}, {"format", true}});
  const int status = commandLine.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  const std::vector<std::string>& args = commandLine.positional();
  if (args.size() < 3) {
    printUsage();
    return kExitUsage;
  }
  aInputs.imageArg = args[0];
  mInputImg = args[0];
  if (!CUtility::isWholeNumber(args[1]))
    return commandLine.usageError("LEVELS (argument 2) must be a whole number, 0 or more, got \"" +
                                  CUtility::printable(args[1]) + "\"");
  // A count beyond the int range is clamped instead of wrapping round to some
  // other, possibly small, count.
  const long long levels = strtoll(args[1].c_str(), nullptr, 10);
  aInputs.NoSegFiles = levels > INT_MAX ? INT_MAX : levels < INT_MIN ? INT_MIN : (int)levels;
  aInputs.labelsArg = args[2];
  mTrackFile = args[2];
  CUtility::getEnding(&mTrackFile, &mInputEnd);
  if (mInputEnd == ".dat") {
    if (args.size() == 3) {
      std::cout << "Error: Need frame number in track file" << std::endl;
      return kExitUsage;
    }
    double frame;
    if (!CUtility::isDecimalNumber(args[3], frame))
      return commandLine.usageError("FRAME (argument 4) must be a number, got \"" + CUtility::printable(args[3]) +
                                    "\"");
    // A fraction is cut off: 3.9 is frame 3.
    aInputs.frameNo = CUtility::truncatedInt(args[3].c_str());
    if (aInputs.frameNo < 0) {
      std::cout << "Error: Frame number must be positive integer" << std::endl;
      return kExitUsage;
    }
  } else {
    aInputs.frameNo = -1;
  }
  aInputs.softOutput = commandLine.has("soft");
  aInputs.quality = commandLine.has("quality");
  aInputs.indexOutput = commandLine.has("index");
  if (commandLine.has("format")) {
    const std::string format = commandLine.value("format");
    if (format != "png" && format != "ppm")
      return commandLine.usageError("--format takes png or ppm, not " + CUtility::printable(format));
    aInputs.pngPictures = format == "png";
  }
  double alpha = 0.3;
  if (args.size() > 4 && !(CUtility::isDecimalNumber(args[4], alpha) && (float)alpha >= 0.0f && (float)alpha < 1.0f))
    return commandLine.usageError("alpha (argument 5) must be at least 0 and below 1, got " +
                                  CUtility::printable(args[4]));
  aInputs.aAlpha = (float)alpha;
  double output = 0.0;
  if (args.size() > 5 && !(CUtility::isDecimalNumber(args[5], output) && output >= 0.0))
    return commandLine.usageError("OUTPUT (argument 6) must be a number, 0 or more, got \"" +
                                  CUtility::printable(args[5]) + "\"");
  // Truncated toward zero (1.7 is 1); every choice from 1 up writes the overlay.
  aInputs.outChoice = args.size() > 5 ? CUtility::truncatedInt(args[5].c_str()) : 0;
  mShowInit = aInputs.outChoice == 2;
  aInputs.hasFolderArg = args.size() > 6;
  aInputs.folderArg = aInputs.hasFolderArg ? args[6] : std::string();
  return -1;
}

void requireImageSize(const CTensor<float>& aImage, const std::string& aDescription) {
  if (aImage.xSize() != mXSize || aImage.ySize() != mYSize)
    throw EFileError("Error: " + aDescription + " is " + std::to_string(aImage.xSize()) + " x " +
                     std::to_string(aImage.ySize()) + ", the input image is " + std::to_string(mXSize) + " x " +
                     std::to_string(mYSize));
}

void loadInputs(RunInputs& aInputs) {
  CUtility::decomposeFileName(&aInputs.imageArg, &mInputDir, &mInputImg, &mInputEnd);
  std::cout << std::endl;

  const std::string imagePath = mInputDir + mInputImg + mInputEnd;
  aInputs.imageFormat = aInputs.aIImage.readFromPPM(imagePath.c_str());
  std::cout << "load input file:            " << CUtility::printable(imagePath) << std::endl;
  mXSize = aInputs.aIImage.xSize();
  mYSize = aInputs.aIImage.ySize();
  mZSize = aInputs.aIImage.zSize();
  aInputs.aSegs.clear();
  aInputs.aSegs.push_back(aInputs.aIImage);

  const std::string segEnding = segmentationEnding(aInputs);
  char buff[300];
  for (int i = 1; i <= aInputs.NoSegFiles; i++) {
    snprintf(buff, sizeof(buff), "%d", i - 1);
    const std::string segPath = mInputDir + mInputImg + "_seg" + buff + segEnding;
    std::cout << "load superpixel file:       " << CUtility::printable(segPath) << std::endl;
    CTensor<float> seg;
    seg.readFromPPM(segPath.c_str(), CImageFile::kExactColours);
    requireImageSize(seg, "segmentation file " + segPath);
    if (seg.zSize() != 3) {
      // A grey segmentation is read as three equal channels.
      CTensor<float> colour;
      CUtility::toThreeChannels(seg, colour);
      seg = colour;
    }
    aInputs.aSegs.push_back(seg);
  }

  mweight.setSize(mXSize, mYSize);
  mweight.fill(1.0f);
}

std::string segmentationEnding(const RunInputs& aInputs) {
  return aInputs.imageFormat == CImageFile::kJpeg ? std::string(".png") : mInputEnd;
}

void createOutputFolder(const RunInputs& aInputs) {
  mResultDir = aInputs.hasFolderArg ? aInputs.folderArg : mInputDir;
  mResultDir += "KestrumResults";
  if (mkdir(mResultDir.c_str(), 0777) != 0 && errno != EEXIST)
    throw EFileError("Error: cannot create output folder " + mResultDir + ": " + strerror(errno));
  struct stat st;
  if (stat(mResultDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFileError("Error: output folder " + mResultDir + " is not a directory");
  mResultDir += "/";
}

void writePicture(const RunInputs& aInputs, const CTensor<float>& aPicture, const std::string& aSuffix) {
  const std::string path = mResultDir + mInputImg + aSuffix;
  if (aInputs.pngPictures)
    aPicture.writeToPNG((path + ".png").c_str());
  else
    aPicture.writeToPPM((path + ".ppm").c_str());
}
