#ifndef LABELSPREAD_RUNOUTPUTS_H
#define LABELSPREAD_RUNOUTPUTS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CTensor.h"
#include "run/RunArguments.h"
#include "run/RunRecord.h"
#include "run/SparseLabels.h"

// The output folder of a run on an image in directory aInputDir ("DIR/"),
// ending in "/": --output-dir, or argument 7 or aInputDir followed by
// "KestrumResults".
std::string resultFolder(const RunRequest& aRequest, const std::string& aInputDir);

// What the names of the result files of the image aImagePath start with:
// its name without folder and ending (scene for scene.png), unless another
// image of its folder has that name too (scene.ppm), or is named so
// (scene.png beside scene.png.jpg): then its whole file name (scene.png),
// so that two images never share result files. The run's own labels file
// aLabelsPath (strokes saved as cat.png for cat.jpg) is no other image.
std::string resultName(const std::string& aImagePath, const std::string& aLabelsPath);

// Paths of every picture a run on the image aImagePath writes (the initial
// labels and the results the output choice asks for).
std::vector<std::string> outputPictures(const RunArguments& aArguments, const std::string& aImagePath);

// Makes the output folder aFolder (as resultFolder gives it, ending in
// "/") unless it is there: with aParents its missing parents too, else its
// parent must exist. Throws EFileError when it cannot be made or is no
// directory.
void makeResultFolder(const std::string& aFolder, bool aParents);

// Makes the output folder of the run, aRecord.resultDir, once every input
// has been read and checked: with --output-dir with its missing parents,
// else the single folder KestrumResults (its parent must exist). Throws
// EFileError when it cannot be made.
void createOutputFolder(const RunRecord& aRecord);

// Writes aPicture as aRecord.resultBase() + aSuffix + ".ppm", or ".png"
// when PNG pictures were chosen, into the output folder (which
// createOutputFolder makes; a missing one fails the write).
void writePicture(const RunRecord& aRecord, const CTensor<float>& aPicture, const std::string& aSuffix);

// The picture of the initial labels, NAME_initialLabels: white with the
// labelled pixels in their label colours (three channels, also for a grey
// input image).
void writeInitialLabels(const RunRecord& aRecord, SparseLabels& aSparse);

// The completion record of a frame of a batch, NAME.done beside its
// pictures: the options that decide the pictures, then the full path and
// content digest of each input file read (taken before it was read) and
// size, time and inode of each picture. It is written last of the frame's
// set, so it names only pictures of its own run and is trusted
// (--skip-existing) only while all of these still hold and name this run's
// inputs.
std::string completionRecordPath(const RunArguments& aArguments, const std::string& aImagePath);

// The journal of the frame's renames while its set goes into place,
// NAME.journal beside its pictures (see COutputSet::commit).
std::string renameJournalPath(const RunArguments& aArguments, const std::string& aImagePath);

// Finishes the set of the frame's image aImage that a process ended while
// renaming it left (see COutputSet::finishJournal); "" or the problem.
std::string finishInterruptedSet(const RunArguments& aArguments, const std::string& aImage);

// The full path of aPath: resolved when it exists, else made absolute.
std::string fullPath(const std::string& aPath);

// Content digests of input files taken before they are read, by full path.
typedef std::map<std::string, std::string> InputDigests;

// Takes the digest of aPath into aDigests unless it is there or cannot be read.
void stampInput(const std::string& aPath, InputDigests& aDigests);

// The record's lines of the input files aPaths: their digests from
// aDigests, taken before they were read (a file not stamped then, such as
// a segmentation file the run made, is stamped now).
std::string recordInputs(const std::vector<std::string>& aPaths, const InputDigests& aDigests);

// The text of the record of a run with the options aArguments whose inputs
// recordInputs gave and that wrote aPictures (final name and the temporary
// file that holds it, as COutputSet::waiting gives them).
std::string completionRecord(const RunArguments& aArguments, const std::string& aInputs,
                             const std::vector<std::pair<std::string, std::string>>& aPictures);

// Why the frame aFrame (image aImage) of a batch with aArguments has to be
// labelled again: its record is missing, or does not match this run's
// options, inputs (by full path and content; the track file's content as
// aArguments.tracksDigest gives it) or its pictures; "" when the record
// vouches for its pictures.
std::string recordMismatch(const RunArguments& aArguments, int aFrame, const std::string& aImage);

// A fault for tests from LABELSPREAD_TEST_FAULT, "pause:FRAME:N" (the run
// on frame FRAME, -1 for a sparse-label image, stops itself once N files of
// its set are written) or "rename:FRAME:N" (the N-th rename of its set
// fails). Nothing when the variable is not set.
void placeTestFault(const RunArguments& aArguments);

#endif
