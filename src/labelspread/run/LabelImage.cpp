#include "LabelImage.h"

#include <iostream>

#include "COutputFile.h"
#include "Globals.h"
#include "LevelLoop.h"
#include "RunInputs.h"
#include "RunOutputs.h"
#include "SparseLabels.h"

void labelImage(const RunArguments& aArguments) {
  RunInputs inputs;
  loadInputs(aArguments, inputs);
  SparseLabels sparse;
  readSparseLabels(aArguments, sparse);

  std::vector<std::string> read = inputs.files;
  if (aArguments.frameNo >= 0) read.push_back(mTrackFile);
  if (!aArguments.classesFile.empty()) read.push_back(aArguments.classesFile);
  const std::string inputsRead = aArguments.writeRecord ? recordInputs(read) : "";

  createOutputFolder(aArguments);
  // The pictures wait under temporary names until all are written, then go
  // into place together: an earlier result stays whole until then.
  COutputSet outputs;
  placeTestFault(aArguments);
  writeInitialLabels(aArguments.outputs, sparse);
  std::cout << "alpha:             " << inputs.aAlpha << std::endl << std::endl;

  runLevelLoop(inputs, aArguments.outputs, sparse);
  if (aArguments.writeRecord) {
    COutputFile record(completionRecordPath(aArguments, aArguments.imageArg), "completion record");
    const std::string text = completionRecord(aArguments, inputsRead, outputs.waiting());
    fwrite(text.data(), 1, text.size(), record.file());
    record.commit();
  }
  outputs.commit();
}
