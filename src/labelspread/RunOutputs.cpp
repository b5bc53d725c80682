/*
 * Creates the run's output folder and writes pictures into it, among them the one of the sparse
 * labels, under names built from the process-wide mResultDir and mInputImg.
 */
#include "RunOutputs.h"

#include "COutputFile.h"
#include "CUtility.h"
#include "Globals.h"

// Has to run before writePicture, which relies on mResultDir.
void createOutputFolder(const RunArguments& aArguments) {
  mResultDir = resultFolder(aArguments, mInputDir);
  // The folder's name without its final "/" (the root keeps it).
  const std::string folder = mResultDir.size() > 1 ? mResultDir.substr(0, mResultDir.size() - 1) : mResultDir;
  COutputFile::createFolder(folder, aArguments.hasOutputDir, "output folder");
}

void writePicture(const PictureOutputs& aOutputs, const CTensor<float>& aPicture, const std::string& aSuffix) {
  const std::string path = mResultDir + mInputImg + aSuffix;
  if (aOutputs.pngPictures)
    aPicture.writeToPNG((path + ".png").c_str());
  else
    aPicture.writeToPPM((path + ".ppm").c_str());
}

void writeInitialLabels(const PictureOutputs& aOutputs, SparseLabels& aSparse) {
  // Starts with 255 in all three channels, so pixels that plotSparseLabels does not draw stay
  // white.
  CTensor<float> sparseLabels(mXSize, mYSize, 3, 255.0f);
  CUtility::plotSparseLabels(sparseLabels, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor);
  writePicture(aOutputs, sparseLabels, "_initialLabels");
}
