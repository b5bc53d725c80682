#ifndef LABELSPREAD_RUNOUTPUTS_H
#define LABELSPREAD_RUNOUTPUTS_H

#include <string>

#include "CTensor.h"
#include "RunArguments.h"
#include "SparseLabels.h"

// The output folder of a run on an image in directory aInputDir ("DIR/"),
// ending in "/": --output-dir, or argument 7 or aInputDir followed by
// "KestrumResults".
std::string resultFolder(const RunArguments& aArguments, const std::string& aInputDir);

// Makes the output folder aFolder (as resultFolder gives it, ending in
// "/") unless it is there: with aParents its missing parents too, else its
// parent must exist. Throws EFileError when it cannot be made or is no
// directory.
void makeResultFolder(const std::string& aFolder, bool aParents);

// Makes the output folder of the run (resultFolder of the image's
// directory) once every input has been read and checked, and sets
// mResultDir to it: --output-dir with its missing parents, else the single
// folder KestrumResults (its parent must exist). Throws EFileError when it
// cannot be made.
void createOutputFolder(const RunArguments& aArguments);

// Writes aPicture as mResultDir + mInputImg + aSuffix + ".ppm", or ".png"
// when PNG pictures were chosen.
void writePicture(const PictureOutputs& aOutputs, const CTensor<float>& aPicture, const std::string& aSuffix);

// The picture of the initial labels, NAME_initialLabels: white with the
// labelled pixels in their label colours (three channels, also for a grey
// input image).
void writeInitialLabels(const PictureOutputs& aOutputs, SparseLabels& aSparse);

#endif
