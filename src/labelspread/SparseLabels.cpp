#include "SparseLabels.h"

#include <iostream>
#include <string>

#include "CUtility.h"
#include "EFileError.h"
#include "Globals.h"

namespace {

// The sparse labels as a colour image of the input image's size, three layers.
void readLabelColours(const RunInputs& aInputs, CTensor<float>& aInputTracks) {
  aInputTracks.setSize(mXSize, mYSize, 3);
  aInputTracks.fill(255.0f);
  if (aInputs.frameNo == -1) {
    const std::string path = mInputDir + mTrackFile;
    CTensor<float> image;
    image.readFromPPM(path.c_str());
    if (image.xSize() != mXSize || image.ySize() != mYSize)
      throw EFileError("Error: sparse-label image " + path + " is " + std::to_string(image.xSize()) + " x " +
                       std::to_string(image.ySize()) + ", the input image is " + std::to_string(mXSize) + " x " +
                       std::to_string(mYSize));
    // A grey image gives three equal channels.
    const long long n = (long long)mXSize * mYSize;
    for (int z = 0; z < 3; z++) {
      const float* src = image.data() + (image.zSize() == 1 ? 0 : z * n);
      float* dst = aInputTracks.data() + z * n;
      for (long long i = 0; i < n; i++) dst[i] = src[i];
    }
  } else if (!CUtility::readTracks(mTrackFile.c_str(), aInputs.frameNo, aInputTracks)) {
    throw EFileError("Error: cannot open track file " + mTrackFile);
  }
}

}  // namespace

void loadSparseLabels(const RunInputs& aInputs, SparseLabels& aSparse) {
  std::cout << "read sparse label file:     " << mTrackFile << std::endl;
  aSparse.aConf.setSize(mXSize, mYSize);
  aSparse.aConf.fill(0.0f);
  aSparse.aLabels = CTensor<float>();
  aSparse.mapLabelToColor.clear();

  CTensor<float> inputTracks;
  readLabelColours(aInputs, inputTracks);

  mLabNo = CUtility::color2labelFunction(aSparse.aLabels, inputTracks, aSparse.mapLabelToColor);
  std::cout << "number of labels:  " << mLabNo << std::endl;
  if (mLabNo == 0) {
    if (aInputs.frameNo == -1)
      throw EFileError("Error: sparse-label image " + mInputDir + mTrackFile +
                       " holds no label (every pixel is white)");
    throw EFileError("Error: track file " + mTrackFile + " has no point of frame " + std::to_string(aInputs.frameNo) +
                     " on the image, so there is no label");
  }

  CUtility::labelFunction2confidenceMask(aSparse.aLabels, aSparse.aConf);

  // White picture with the given labels painted in; always three channels,
  // also for a grey input image, since the labels are colours.
  CTensor<float> sparseLabels(mXSize, mYSize, 3, 255.0f);
  CUtility::plotSparseLabels(sparseLabels, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor);
  const std::string picture = mResultDir + mInputImg + "_initialLabels.ppm";
  sparseLabels.writeToPPM(picture.c_str());

  std::cout << "alpha:             " << aInputs.aAlpha << std::endl << std::endl;
}
