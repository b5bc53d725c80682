#include "run/RunInputs.h"

#include <unistd.h>

#include <cstdio>

#include "CUtility.h"
#include "EFileError.h"
#include "InputRules.h"
#include "run/SegmentationFiles.h"
#include "NText.h"
#include "NImage.h"

void requireImageSize(const CTensor<float>& aImage, int aXSize, int aYSize, const std::string& aDescription) {
  const std::string problem = NInputRules::sizeProblem(aDescription, aImage.xSize(), aImage.ySize(), aXSize, aYSize,
                                                       NInputRules::SizeWording::kFile);
  if (!problem.empty()) throw EFileError(problem);
}

namespace {

// Ending of the segmentation files: the image's, or ".png" for a JPEG image
// (segments are told apart by exact colours, which JPEG does not keep).
std::string segmentationEnding(CImageFile::Format aFormat, const std::string& aImageEnding) {
  return aFormat == CImageFile::kJpeg ? std::string(".png") : aImageEnding;
}

// A segmentation file that is not there: the two ways to make it.
[[noreturn]] void missingSegmentation(const std::string& aPath, const std::string& aImagePath, int aCount) {
  const std::string count =
      aCount <= NInputRules::kMaxSegmentations ? std::to_string(aCount) : std::string("COUNT");
  throw EFileError("File not found: " + aPath + " (make the segmentation files with: segpyramid " + aImagePath + " " +
                   count + ", or run labelspread with --make-segmentations)", EFileError::kAsWritten);
}

}  // namespace

void loadInputs(const RunRequest& aRequest, const RunRecord& aRecord, RunInputs& aInputs, CReporter& aReporter) {
  aInputs.NoSegFiles = aRequest.NoSegFiles;
  aInputs.aAlpha = aRequest.aAlpha;
  aInputs.quality = aRequest.quality;
  aReporter.progress("");

  const std::string imagePath = aRecord.imagePath();
  int orientation = 1;
  const CImageFile::Format format = aInputs.aIImage.readFromPPM(
      imagePath.c_str(), aRequest.ignoreOrientation ? CImageFile::kRawOrientation : 0, &orientation);
  aReporter.progress("load input file:            " + NText::printable(imagePath) +
                     CImageFile::orientationNote(orientation, !aRequest.ignoreOrientation));
  const int xSize = aInputs.aIImage.xSize(), ySize = aInputs.aIImage.ySize();
  aInputs.files = {imagePath};
  aInputs.aSegs.clear();
  // Element 0 stands for the input image; the image itself is aIImage (a
  // copy here would only take memory).
  aInputs.aSegs.emplace_back();

  const std::string segEnding = segmentationEnding(format, aRecord.imageEnding);
  auto segmentationPath = [&segEnding, &aRecord](int aNumber) {
    char buff[300];
    snprintf(buff, sizeof(buff), "%d", aNumber);
    return aRecord.imageDir + aRecord.imageName + "_seg" + buff + segEnding;
  };
  if (aRequest.makeSegmentations && aInputs.NoSegFiles > 0) {
    // At most kMaxMadeSegmentations files (checked with the arguments).
    std::vector<std::string> paths;
    for (int i = 0; i < aInputs.NoSegFiles; i++) paths.push_back(segmentationPath(i));
    makeMissingSegmentations(aInputs.aIImage, paths, aReporter);
  }
  for (int i = 1; i <= aInputs.NoSegFiles; i++) {
    const std::string segPath = segmentationPath(i - 1);
    aReporter.progress("load superpixel file:       " + NText::printable(segPath));
    if (access(segPath.c_str(), F_OK) != 0) missingSegmentation(segPath, aRequest.imageArg, aInputs.NoSegFiles);
    requireDeclaredSize(segPath, xSize, ySize, "segmentation file " + segPath);
    CTensor<float> seg;
    seg.readFromPPM(segPath.c_str(), CImageFile::kExactColours);
    requireImageSize(seg, xSize, ySize, "segmentation file " + segPath);
    if (seg.zSize() != 3) {
      // A grey segmentation is read as three equal channels.
      CTensor<float> colour;
      NImage::toThreeChannels(seg, colour);
      seg = colour;
    }
    aInputs.aSegs.push_back(seg);
    aInputs.files.push_back(segPath);
  }
}
