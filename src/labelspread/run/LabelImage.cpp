#include "LabelImage.h"

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>

#include "COutputFile.h"
#include "ComputeLabelling.h"
#include "Globals.h"
#include "LevelLoop.h"
#include "ResultPictures.h"
#include "RunInputs.h"
#include "RunOutputs.h"
#include "SparseLabels.h"

namespace {

typedef std::chrono::steady_clock PhaseClock;

// A number as the progress lines show it (the stream's default format).
template <class Number>
std::string shown(Number aValue) {
  std::ostringstream text;
  text << aValue;
  return text.str();
}

}  // namespace

RunSeconds labelImage(const RunArguments& aArguments, CReporter& aReporter) {
  // The process-wide names the steps read that the record alone gives.
  mTrackFile = aArguments.labelsArg;
  mShowInit = aArguments.outputs.outChoice == 2;
  RunInputs inputs;
  loadInputs(aArguments, inputs, aReporter);
  SparseLabels sparse;
  readSparseLabels(aArguments, sparse, aReporter);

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
  aReporter.progress("alpha:             " + shown(inputs.aAlpha));
  aReporter.progress("");

  // The labelling, then its pictures.
  const PhaseClock::time_point loopStart = PhaseClock::now();
  CTensor<float> aLab;
  const clock_t _start = clock();
  aReporter.progress("iterations on ...");
  computeLabelling(inputs, sparse.aLabels, sparse.aConf, aLab, aReporter);
  const clock_t _finish = clock();
  // Processor time of the levels, summed over all threads (so with several
  // threads it exceeds the wall time), in seconds.
  aReporter.progress("");
  aReporter.progress("total time:                        " + shown(((double)_finish - (double)_start) / 1000000.0) +
                     " seconds");
  writeDenseResults(inputs, aArguments.outputs, sparse, aLab);
  if (aArguments.writeRecord) {
    COutputFile record(completionRecordPath(aArguments, aArguments.imageArg), "completion record");
    const std::string text = completionRecord(aArguments, inputsRead, outputs.waiting());
    fwrite(text.data(), 1, text.size(), record.file());
    record.commit();
  }
  outputs.commit();
  RunSeconds seconds;
  seconds.building = levelSeconds().building;
  seconds.solving = levelSeconds().solving + qualitySeconds();
  seconds.labellingAndPictures = std::chrono::duration<double>(PhaseClock::now() - loopStart).count();
  return seconds;
}
