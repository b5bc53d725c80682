#include "COutputFile.h"
#include "ExitStatus.h"
#include "LevelLoop.h"
#include "RunInputs.h"
#include "SparseLabels.h"

int main(int argc, char** argv) {
  COutputFile::reportSizeLimitAsError();
  try {
    RunInputs inputs;
    const int status = parseCommandLine(argc, argv, inputs);
    if (status >= 0) return status;
    loadInputs(inputs);
    SparseLabels sparse;
    loadSparseLabels(inputs, sparse);
    runLevelLoop(inputs, sparse.aLabels, sparse.aConf, sparse.mapLabelToColor);
    return kExitOk;
  } catch (...) {
    return reportFailure();
  }
}
