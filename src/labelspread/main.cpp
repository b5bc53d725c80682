#include <malloc.h>

#include "COutputFile.h"
#include "CFrameBatch.h"
#include "ExitStatus.h"
#include "LevelLoop.h"
#include "RunInputs.h"
#include "SparseLabels.h"

namespace {

// One image: loads the inputs and the sparse labels, labels every pixel and
// writes the pictures; returns the exit status (a failure reported).
int runOne(RunInputs& inputs) {
  try {
    loadInputs(inputs);
    SparseLabels sparse;
    loadSparseLabels(inputs, sparse);
    runLevelLoop(inputs, sparse.aLabels, sparse.aConf, sparse.mapLabelToColor);
    return kExitOk;
  } catch (...) {
    return reportFailure();
  }
}

}  // namespace

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  // Arrays of a quarter mebibyte and more get pages of their own and give
  // them back when freed. Left to itself the allocator raises this limit
  // after the first large array is freed and keeps the later ones in its
  // heap, where a level's freed arrays still count to the resident memory
  // while the next level's arrays are made.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    RunInputs inputs;
    const int status = parseCommandLine(argc, argv, inputs);
    if (status >= 0) return status;
    if (inputs.hasFrames) return CFrameBatch(inputs, runOne).run();
    return runOne(inputs);
  } catch (...) {
    return reportFailure();
  }
}
