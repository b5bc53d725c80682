/*
 * Splits a run's image path into parts, derives its other names from them, then copies names and
 * image size into process-wide values. The split comes first because the labels path and result
 * folder need the image's folder.
 */
#include "run/RunRecord.h"

#include "CUtility.h"
#include "run/RunOutputs.h"
#include "run/SparseLabels.h"
#include "solver/Globals.h"

RunRecord describeRun(const RunRequest& aRequest, const std::string& aImagePath) {
  RunRecord record;
  CUtility::decomposeFileName(&aImagePath, &record.imageDir, &record.imageName, &record.imageEnding);
  record.labelsArg = aRequest.labelsArg;
  record.labelsPath = sparseLabelPath(aRequest.labelsArg, record.imageDir, record.labelsFromWorkingDirectory);
  record.resultDir = resultFolder(aRequest, record.imageDir);
  // Needs the three image parts and labelsPath already set, since both paths feed the name.
  record.resultName = resultName(record.imagePath(), record.labelsPath);
  record.makeParents = aRequest.hasOutputDir;
  record.outputs = aRequest.outputs;
  return record;
}

RunRecord describeRun(const RunRequest& aRequest) {
  return describeRun(aRequest, aRequest.imageArg);
}

void setProcessValues(const RunRecord& aRecord, const CTensor<float>& aImage, int aLabels) {
  mShowInit = aRecord.outputs.outChoice == 2;
  mInputImg = aRecord.imageName;
  mInputDir = aRecord.imageDir;
  mInputEnd = aRecord.imageEnding;
  mResultDir = aRecord.resultDir;
  mResultName = aRecord.resultName;
  mTrackFile = aRecord.labelsArg;
  mXSize = aImage.xSize();
  mYSize = aImage.ySize();
  mZSize = aImage.zSize();
  mLabNo = aLabels;
  // Takes its size from mXSize and mYSize, so it must follow their assignment.
  mweight.setSize(mXSize, mYSize);
  mweight.fill(1.0f);
}
