#include "run/RunRecord.h"

#include "CUtility.h"
#include "run/RunOutputs.h"
#include "run/SparseLabels.h"
#include "solver/Globals.h"

RunRecord describeRun(const RunArguments& aArguments, const std::string& aImagePath) {
  RunRecord record;
  CUtility::decomposeFileName(&aImagePath, &record.imageDir, &record.imageName, &record.imageEnding);
  record.labelsArg = aArguments.labelsArg;
  record.labelsPath = sparseLabelPath(aArguments.labelsArg, record.imageDir, record.labelsFromWorkingDirectory);
  record.resultDir = resultFolder(aArguments, record.imageDir);
  record.resultName = resultName(record.imagePath(), record.labelsPath);
  record.makeParents = aArguments.hasOutputDir;
  record.outputs = aArguments.outputs;
  return record;
}

RunRecord describeRun(const RunArguments& aArguments) {
  return describeRun(aArguments, aArguments.imageArg);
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
  mweight.setSize(mXSize, mYSize);
  mweight.fill(1.0f);
}
