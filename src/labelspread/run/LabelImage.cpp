#include "LabelImage.h"

#include <iostream>

#include "LevelLoop.h"
#include "RunInputs.h"
#include "RunOutputs.h"
#include "SparseLabels.h"

void labelImage(const RunArguments& aArguments) {
  RunInputs inputs;
  loadInputs(aArguments, inputs);
  SparseLabels sparse;
  readSparseLabels(aArguments, sparse);

  createOutputFolder(aArguments);
  writeInitialLabels(aArguments.outputs, sparse);
  std::cout << "alpha:             " << inputs.aAlpha << std::endl << std::endl;

  runLevelLoop(inputs, aArguments.outputs, sparse);
}
