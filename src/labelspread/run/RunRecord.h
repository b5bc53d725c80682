#ifndef LABELSPREAD_RUNRECORD_H
#define LABELSPREAD_RUNRECORD_H

#include <string>

#include "CTensor.h"
#include "run/RunRequest.h"

// The names of a run's files, worked out once from its arguments before
// anything is read: where the image is, which labels file the run opens,
// where its pictures go and which it writes. The steps that read and write
// take it as an argument.
struct RunRecord {
  std::string imageDir;     // the image's folder, ending in "/" ("./" for a bare name)
  std::string imageName;    // the image's name without folder and ending
  std::string imageEnding;  // the image's ending (".ppm"; "" when it has none)
  std::string labelsArg;    // argument 3 as given: sparse-label image or track file
  // The sparse-label image as the run opens it (sparseLabelPath), and
  // whether it was found from the working directory instead of the image's
  // folder. A track file is opened as given (labelsArg).
  std::string labelsPath;
  bool labelsFromWorkingDirectory = false;
  std::string resultDir;    // the output folder, ending in "/" (resultFolder)
  std::string resultName;   // what the result files' names start with (resultName)
  bool makeParents = false; // --output-dir: the output folder is made with its parents
  PictureOutputs outputs;

  std::string imagePath() const { return imageDir + imageName + imageEnding; }
  // The start of every result file's path: the output folder and the name.
  std::string resultBase() const { return resultDir + resultName; }
};

// The record of a run with aRequest on the image aImagePath (a frame of a
// batch, or aRequest.imageArg). Looks at the file system only to find the
// labels file and the names of the image's neighbours; reads no file.
RunRecord describeRun(const RunRequest& aRequest, const std::string& aImagePath);
RunRecord describeRun(const RunRequest& aRequest);

// Sets the process-wide values of a run (the names of aRecord, the size of
// aImage, the label count aLabels and a data-term weight of 1 at every
// pixel) for the computation that follows. The one writer of those values:
// the program's runs and the Python module's both come through here.
void setProcessValues(const RunRecord& aRecord, const CTensor<float>& aImage, int aLabels);

#endif
