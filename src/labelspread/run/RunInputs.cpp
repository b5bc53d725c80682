#include "run/RunInputs.h"

#include <unistd.h>

#include <cstdio>

#include "CUtility.h"
#include "EFileError.h"
#include "solver/Globals.h"
#include "InputRules.h"
#include "run/SegmentationFiles.h"
#include "NText.h"
#include "NImage.h"

void requireImageSize(const CTensor<float>& aImage, const std::string& aDescription) {
  const std::string problem = NInputRules::sizeProblem(aDescription, aImage.xSize(), aImage.ySize(), mXSize, mYSize,
                                                       NInputRules::SizeWording::kFile);
  if (!problem.empty()) throw EFileError("Error: " + problem);
}

namespace {

// Ending of the segmentation files: the image's, or ".png" for a JPEG image
// (segments are told apart by exact colours, which JPEG does not keep).
std::string segmentationEnding(CImageFile::Format aFormat) {
  return aFormat == CImageFile::kJpeg ? std::string(".png") : mInputEnd;
}

// A segmentation file that is not there: the two ways to make it.
[[noreturn]] void missingSegmentation(const std::string& aPath, const std::string& aImagePath, int aCount) {
  const std::string count =
      aCount <= NInputRules::kMaxSegmentations ? std::to_string(aCount) : std::string("COUNT");
  throw EFileError("File not found: " + aPath + " (make the segmentation files with: segpyramid " + aImagePath + " " +
                   count + ", or run labelspread with --make-segmentations)");
}

}  // namespace

void loadInputs(const RunArguments& aArguments, RunInputs& aInputs, CReporter& aReporter) {
  aInputs.NoSegFiles = aArguments.NoSegFiles;
  aInputs.aAlpha = aArguments.aAlpha;
  aInputs.quality = aArguments.quality;
  CUtility::decomposeFileName(&aArguments.imageArg, &mInputDir, &mInputImg, &mInputEnd);
  aReporter.progress("");

  const std::string imagePath = mInputDir + mInputImg + mInputEnd;
  int orientation = 1;
  const CImageFile::Format format = aInputs.aIImage.readFromPPM(
      imagePath.c_str(), aArguments.ignoreOrientation ? CImageFile::kRawOrientation : 0, &orientation);
  aReporter.progress("load input file:            " + NText::printable(imagePath) +
                     CImageFile::orientationNote(orientation, !aArguments.ignoreOrientation));
  mXSize = aInputs.aIImage.xSize();
  mYSize = aInputs.aIImage.ySize();
  mZSize = aInputs.aIImage.zSize();
  aInputs.files = {imagePath};
  aInputs.aSegs.clear();
  // Element 0 stands for the input image; the image itself is aIImage (a
  // copy here would only take memory).
  aInputs.aSegs.emplace_back();

  const std::string segEnding = segmentationEnding(format);
  auto segmentationPath = [&segEnding](int aNumber) {
    char buff[300];
    snprintf(buff, sizeof(buff), "%d", aNumber);
    return mInputDir + mInputImg + "_seg" + buff + segEnding;
  };
  if (aArguments.makeSegmentations && aInputs.NoSegFiles > 0) {
    // At most kMaxMadeSegmentations files (checked with the arguments).
    std::vector<std::string> paths;
    for (int i = 0; i < aInputs.NoSegFiles; i++) paths.push_back(segmentationPath(i));
    makeMissingSegmentations(aInputs.aIImage, paths, aReporter);
  }
  for (int i = 1; i <= aInputs.NoSegFiles; i++) {
    const std::string segPath = segmentationPath(i - 1);
    aReporter.progress("load superpixel file:       " + NText::printable(segPath));
    if (access(segPath.c_str(), F_OK) != 0) missingSegmentation(segPath, aArguments.imageArg, aInputs.NoSegFiles);
    requireDeclaredSize(segPath, "segmentation file " + segPath);
    CTensor<float> seg;
    seg.readFromPPM(segPath.c_str(), CImageFile::kExactColours);
    requireImageSize(seg, "segmentation file " + segPath);
    if (seg.zSize() != 3) {
      // A grey segmentation is read as three equal channels.
      CTensor<float> colour;
      NImage::toThreeChannels(seg, colour);
      seg = colour;
    }
    aInputs.aSegs.push_back(seg);
    aInputs.files.push_back(segPath);
  }

  mweight.setSize(mXSize, mYSize);
  mweight.fill(1.0f);
}
