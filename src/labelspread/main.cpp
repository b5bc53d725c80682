#include <iostream>
#include <new>

#include "LevelLoop.h"
#include "RunInputs.h"
#include "SparseLabels.h"

int main(int argc, char** argv) {
  try {
    RunInputs inputs;
    const int status = parseCommandLine(argc, argv, inputs);
    if (status >= 0) return status;
    loadInputs(inputs);
    SparseLabels sparse;
    loadSparseLabels(inputs, sparse);
    runLevelLoop(inputs, sparse.aLabels, sparse.aConf, sparse.mapLabelToColor);
    return kExitOk;
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
  } catch (...) {
    // The exception's constructor has already reported what went wrong.
  }
  return kExitFailure;
}
