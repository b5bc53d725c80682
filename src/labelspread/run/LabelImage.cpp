#include "LabelImage.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "ComputeLabelling.h"
#include "LevelLoop.h"
#include "ResultPictures.h"
#include "RunInputs.h"
#include "RunOutputs.h"
#include "SparseLabels.h"

namespace {

// The whole second half of a run: the progress line, the levels, the time
// line and the result pictures.
void runLevelLoop(RunInputs& aInputs, const PictureOutputs& aOutputs, SparseLabels& aSparse) {
  const std::chrono::steady_clock::time_point loopStart = std::chrono::steady_clock::now();
  CTensor<float> aLab;
  const clock_t _start = clock();
  std::cout << "iterations on ..." << std::endl;
  computeLabelling(aInputs, aSparse.aLabels, aSparse.aConf, aLab);
  const clock_t _finish = clock();
  // Processor time of the levels, summed over all threads (so with several
  // threads it exceeds the wall time), in seconds.
  std::cout << std::endl
            << "total time:                        " << ((double)_finish - (double)_start) / 1000000.0 << " seconds"
            << std::endl;
  writeDenseResults(aInputs, aOutputs, aSparse, aLab);
  const char* timing = std::getenv("LABELSPREAD_TIMING");
  if (timing != nullptr && timing[0] != '\0' && std::string(timing) != "0")
    std::cerr << "timing: hierarchy " << levelSeconds().building << " s, solver "
              << levelSeconds().solving + qualitySeconds() << " s, levels and outputs "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count() << " s" << std::endl;
}

}  // namespace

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
