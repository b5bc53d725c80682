#include "RunOutputs.h"

#include "COutputFile.h"
#include "CUtility.h"
#include "Globals.h"

std::string resultFolder(const RunArguments& aArguments, const std::string& aInputDir) {
  if (aArguments.hasOutputDir)
    return aArguments.outputDir.back() == '/' ? aArguments.outputDir : aArguments.outputDir + "/";
  return (aArguments.hasFolderArg ? aArguments.folderArg : aInputDir) + "KestrumResults/";
}

void makeResultFolder(const std::string& aFolder, bool aParents) {
  // The folder's name without its final "/" (the root keeps it).
  const std::string folder = aFolder.size() > 1 ? aFolder.substr(0, aFolder.size() - 1) : aFolder;
  COutputFile::createFolder(folder, aParents, "output folder");
}

void createOutputFolder(const RunArguments& aArguments) {
  mResultDir = resultFolder(aArguments, mInputDir);
  makeResultFolder(mResultDir, aArguments.hasOutputDir);
}

void writePicture(const PictureOutputs& aOutputs, const CTensor<float>& aPicture, const std::string& aSuffix) {
  const std::string path = mResultDir + mInputImg + aSuffix;
  if (aOutputs.pngPictures)
    aPicture.writeToPNG((path + ".png").c_str());
  else
    aPicture.writeToPPM((path + ".ppm").c_str());
}

void writeInitialLabels(const PictureOutputs& aOutputs, SparseLabels& aSparse) {
  CTensor<float> sparseLabels(mXSize, mYSize, 3, 255.0f);
  CUtility::plotSparseLabels(sparseLabels, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor);
  writePicture(aOutputs, sparseLabels, "_initialLabels");
}
