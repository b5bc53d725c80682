#include "run/ResultPictures.h"

#include <array>
#include <string>

#include "CNpyFile.h"
#include "CPngFile.h"
#include "CProjection.h"
#include "CUtility.h"
#include "NImage.h"
#include "run/RunOutputs.h"

std::vector<int> hardLabelIndices(const CTensor<float>& aLab) {
  const int xSize = aLab.xSize(), ySize = aLab.ySize(), labels = aLab.zSize();
  std::vector<int> indices((size_t)xSize * ySize, -1);
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      int k = 0;
      while (k < labels && aLab(x, y, k) != 1.0f) k++;
      if (k < labels) indices[(size_t)y * xSize + x] = k;
    }
  return indices;
}

namespace {

// The hard labelling aLab (one layer at 1 per pixel) as a palette picture:
// index k is label k in the colour of mapLabelToColor[k]. A pixel without a
// label (no layer at 1) gets one more index, white.
void writeLabelIndices(const std::string& aFilename, const CTensor<float>& aLab,
                       const std::vector<CVector<int>>& mapLabelToColor) {
  const int labels = aLab.zSize();
  const std::vector<int> hard = hardLabelIndices(aLab);
  std::vector<unsigned char> indices(hard.size());
  bool unlabelled = false;
  for (size_t i = 0; i < hard.size(); i++) {
    indices[i] = (unsigned char)(hard[i] >= 0 ? hard[i] : labels);
    unlabelled = unlabelled || hard[i] < 0;
  }
  std::vector<std::array<unsigned char, 3>> palette;
  for (const CVector<int>& colour : mapLabelToColor)
    palette.push_back({CImageFile::toByte(colour(0)), CImageFile::toByte(colour(1)), CImageFile::toByte(colour(2))});
  if (unlabelled) palette.push_back({255, 255, 255});
  CPngFile::writeIndexed(aFilename, aLab.xSize(), aLab.ySize(), indices.data(), palette);
}

// Writes the pictures of a labelling whose layers are numbered as
// mapLabelToColor (the labels, or the classes of a class table).
void writeLabelPictures(const RunInputs& aInputs, const RunRecord& aRecord, CTensor<float>& aLabels,
                        CMatrix<float>& aConf, std::vector<CVector<int>>& mapLabelToColor, CTensor<float>& aLab) {
  const PictureOutputs& aOutputs = aRecord.outputs;
  const std::string base = aRecord.resultBase();
  CTensor<float> aIImage_t(aLab.xSize(), aLab.ySize(), 3, 255.0f);
  CUtility::plotOverlayColor(aIImage_t, aLab, mapLabelToColor, 1.0f);
  writePicture(aRecord, aIImage_t, "_dense_soft");
  if (aOutputs.softOutput)
    CNpyFile::writeFloat32(base + "_dense_soft.npy", {aLab.zSize(), aLab.ySize(), aLab.xSize()}, aLab.data());

  CProjection::binary(aLab);
  aIImage_t.fill(255.0f);
  CUtility::plotOverlayColor(aIImage_t, aLab, mapLabelToColor, 1.0f);
  writePicture(aRecord, aIImage_t, "_dense");
  if (aOutputs.indexOutput) writeLabelIndices(base + "_dense_index.png", aLab, mapLabelToColor);

  if (aOutputs.outChoice > 0) {
    NImage::toThreeChannels(aInputs.aIImage, aIImage_t);
    CUtility::plotOverlayColor(aIImage_t, aLab, mapLabelToColor, 0.4f);
    if (aOutputs.outChoice == 2) CUtility::plotSparseLabels(aIImage_t, aLabels, aConf, mapLabelToColor);
    writePicture(aRecord, aIImage_t, "_denseOUT");
  }
}

}  // namespace

void writeDenseResults(const RunInputs& aInputs, const RunRecord& aRecord, SparseLabels& aSparse,
                       CTensor<float>& aLab) {
  if (aSparse.classPlanes == 0) {
    writeLabelPictures(aInputs, aRecord, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor, aLab);
    return;
  }
  // With a class table every result has one layer per class of the table,
  // numbered by its index.
  CTensor<float> labels, lab;
  toClassPlanes(aSparse, aSparse.aLabels, labels);
  toClassPlanes(aSparse, aLab, lab);
  aLab = CTensor<float>();
  writeLabelPictures(aInputs, aRecord, labels, aSparse.aConf, aSparse.classColours, lab);
}

