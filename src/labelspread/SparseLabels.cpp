#include "SparseLabels.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "CTrackPoints.h"
#include "CUtility.h"
#include "EFileError.h"
#include "Globals.h"
#include "NImage.h"
#include "NText.h"

namespace {

// The sparse labels as a colour image of the input image's size, three layers.
void readLabelColours(const RunInputs& aInputs, CTensor<float>& aInputTracks) {
  if (aInputs.frameNo == -1) {
    const std::string path = mInputDir + mTrackFile;
    CTensor<float> image;
    image.readFromPPM(path.c_str(), CImageFile::kExactColours | CImageFile::kTransparentIsWhite);
    requireImageSize(image, "sparse-label image " + path);
    // A grey image gives three equal channels.
    NImage::toThreeChannels(image, aInputTracks);
    return;
  }
  aInputTracks.setSize(mXSize, mYSize, 3);
  aInputTracks.fill(255.0f);
  if (aInputs.tracks != nullptr) {
    aInputs.tracks->drawFrame(aInputs.frameNo, aInputTracks);
    return;
  }
  CUtility::readTracks(mTrackFile.c_str(), aInputs.frameNo, aInputTracks);
}

}  // namespace

// Every label is a full plane in several buffers at once (the label
// functions, their level copies, the labelling and the solver's values); a
// label count that cannot fit in this machine's memory is refused before
// anything of that size is allocated, instead of ending in the kernel's
// out-of-memory kill.
void requireLabelMemory(long long aCount, int aXSize, int aYSize, const std::string& aWhat) {
  const double planes = 4.0;
  const double bytes = planes * (double)aCount * (double)aXSize * (double)aYSize * sizeof(float);
  const double physical = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGE_SIZE);
  if (physical > 0 && bytes > physical)
    throw EFileError("Error: " + aWhat + ", each one a label: " + std::to_string((long long)(bytes / 1e9)) +
                     " GB of label values would be needed, more than this machine has");
}

int labelsFromColours(CTensor<float>& aInputTracks, const std::string& aSource, SparseLabels& aSparse) {
  std::vector<CVector<int>> colours;
  const int count = CUtility::getNumberOfLabels(aInputTracks, colours);
  if (count > kMaxLabels)
    throw EFileError("Error: sparse labels " + aSource + " hold " + std::to_string(count) +
                     " distinct colours, each one a label: at most " + std::to_string(kMaxLabels) +
                     " labels are supported");
  requireLabelMemory(count, aInputTracks.xSize(), aInputTracks.ySize(),
                     "sparse labels " + aSource + " hold " + std::to_string(count) + " distinct colours");
  aSparse.aConf.setSize(aInputTracks.xSize(), aInputTracks.ySize());
  aSparse.aConf.fill(0.0f);
  aSparse.aLabels = CTensor<float>();
  aSparse.mapLabelToColor.clear();
  const int labels = CUtility::color2labelFunction(aSparse.aLabels, aInputTracks, aSparse.mapLabelToColor);
  CUtility::labelFunction2confidenceMask(aSparse.aLabels, aSparse.aConf);
  return labels;
}

void loadSparseLabels(const RunInputs& aInputs, SparseLabels& aSparse) {
  std::cout << "read sparse label file:     " << NText::printable(mTrackFile) << std::endl;
  CTensor<float> inputTracks;
  readLabelColours(aInputs, inputTracks);
  mLabNo = labelsFromColours(inputTracks, mTrackFile, aSparse);
  std::cout << "number of labels:  " << mLabNo << std::endl;
  if (mLabNo == 0) {
    if (aInputs.frameNo == -1)
      throw EFileError("Error: sparse-label image " + mInputDir + mTrackFile +
                       " holds no label (every pixel is white)");
    throw EFileError("Error: track file " + mTrackFile + " has no point of frame " + std::to_string(aInputs.frameNo) +
                     " on the image, so there is no label");
  }

  if (aInputs.indexOutput && mLabNo > kMaxIndexLabels)
    throw EFileError("Error: --index writes label numbers as 8-bit palette indices, at most " +
                     std::to_string(kMaxIndexLabels) + " labels; the sparse labels " + mTrackFile + " hold " +
                     std::to_string(mLabNo));

  // Every input has been read and checked: the outputs can start.
  createOutputFolder(aInputs);

  // White picture with the given labels painted in; always three channels,
  // also for a grey input image, since the labels are colours.
  CTensor<float> sparseLabels(mXSize, mYSize, 3, 255.0f);
  CUtility::plotSparseLabels(sparseLabels, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor);
  writePicture(aInputs, sparseLabels, "_initialLabels");

  std::cout << "alpha:             " << aInputs.aAlpha << std::endl << std::endl;
}
