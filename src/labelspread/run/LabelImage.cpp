#include "run/LabelImage.h"

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>

#include "COutputFile.h"
#include "run/ColourModelFrames.h"
#include "run/ComputeLabelling.h"
#include "solver/LevelLoop.h"
#include "run/ResultPictures.h"
#include "run/RunInputs.h"
#include "run/RunOutputs.h"
#include "run/SparseLabels.h"
#include "CUtility.h"
#include "EFileError.h"

namespace {

typedef std::chrono::steady_clock PhaseClock;

// A number as the progress lines show it (the stream's default format).
template <class Number>
std::string shown(Number aValue) {
  std::ostringstream text;
  text << aValue;
  return text.str();
}

// The digests of the files a frame reads, before it reads them: the image,
// its segmentation files (the image's ending, or .png for a JPEG image), the
// track file as the batch read it, and the class table.
void stampRunInputs(const RunArguments& aArguments, InputDigests& aDigests) {
  stampInput(aArguments.imageArg, aDigests);
  std::string dir, stem, ending;
  CUtility::decomposeFileName(&aArguments.imageArg, &dir, &stem, &ending);
  for (int i = 0; i < aArguments.NoSegFiles; i++)
    for (const std::string& segEnding : {ending, std::string(".png")})
      stampInput(dir + stem + "_seg" + std::to_string(i) + segEnding, aDigests);
  if (aArguments.frameNo >= 0 && !aArguments.tracksDigest.empty())
    aDigests[fullPath(aArguments.labelsArg)] = aArguments.tracksDigest;
  if (!aArguments.classesFile.empty()) stampInput(aArguments.classesFile, aDigests);
  std::string why;
  for (const std::string& path : colourModelPaths(aArguments.colourModel, why)) stampInput(path, aDigests);
}

}  // namespace

RunSeconds labelImage(const RunArguments& aArguments, CReporter& aReporter) {
  // The names of the run's files, found once; every step that reads or
  // writes a file takes them from here.
  const RunRecord record = describeRun(aArguments);
  // A frame's record names its inputs' content as it was before they were
  // read: a file changed meanwhile then fails the next check.
  InputDigests digests;
  if (aArguments.writeRecord) stampRunInputs(aArguments, digests);
  RunInputs inputs;
  loadInputs(aArguments, record, inputs, aReporter);
  SparseLabels sparse;
  readSparseLabels(aArguments, record, inputs.aIImage.xSize(), inputs.aIImage.ySize(), sparse, aReporter);

  std::vector<std::string> read = inputs.files;
  if (aArguments.frameNo >= 0) read.push_back(record.labelsArg);
  if (!aArguments.classesFile.empty()) read.push_back(aArguments.classesFile);
  if (!aArguments.colourModel.empty()) {
    std::string why;
    const std::vector<std::string> paths = colourModelPaths(aArguments.colourModel, why);
    if (!why.empty()) throw EFileError("--colour-model " + why);
    if (aArguments.classesFile.empty() || !aArguments.quality)
      throw EFileError("--colour-model needs --quality and --classes");
    ColourModelFrames own;
    if (aArguments.colourFrames == nullptr)
      own = readColourModelFrames(paths, CClassTable::read(aArguments.classesFile), aReporter);
    const ColourModelFrames& frames = aArguments.colourFrames != nullptr ? *aArguments.colourFrames : own;
    inputs.colourExamples = colourExamples(frames, inputs.aIImage.xSize(), inputs.aIImage.ySize(), sparse);
    read.insert(read.end(), paths.begin(), paths.end());
  }
  const std::string inputsRead = aArguments.writeRecord ? recordInputs(read, digests) : "";

  createOutputFolder(record);
  // The pictures wait under temporary names until all are written, then go
  // into place together: an earlier result stays whole until then.
  COutputSet outputs;
  placeTestFault(aArguments);
  writeInitialLabels(record, sparse);
  aReporter.progress("alpha:             " + shown(inputs.aAlpha));
  aReporter.progress("");

  // The labelling, then its pictures.
  const PhaseClock::time_point loopStart = PhaseClock::now();
  CTensor<float> aLab;
  const clock_t _start = clock();
  aReporter.progress("iterations on ...");
  computeLabelling(inputs, record, sparse.aLabels, sparse.aConf, aLab, aReporter);
  const clock_t _finish = clock();
  // Processor time of the levels, summed over all threads (so with several
  // threads it exceeds the wall time), in seconds.
  aReporter.progress("");
  aReporter.progress("total time:                        " + shown(((double)_finish - (double)_start) / 1000000.0) +
                     " seconds");
  writeDenseResults(inputs, record, sparse, aLab);
  if (aArguments.writeRecord) {
    COutputFile record(completionRecordPath(aArguments, aArguments.imageArg), "completion record");
    const std::string text = completionRecord(aArguments, inputsRead, outputs.waiting());
    fwrite(text.data(), 1, text.size(), record.file());
    record.commit();
  }
  outputs.commit(aArguments.writeRecord ? renameJournalPath(aArguments, aArguments.imageArg) : "");
  RunSeconds seconds;
  seconds.building = levelSeconds().building;
  seconds.solving = levelSeconds().solving + qualitySeconds();
  seconds.labellingAndPictures = std::chrono::duration<double>(PhaseClock::now() - loopStart).count();
  return seconds;
}
