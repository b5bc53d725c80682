#ifndef LABELSPREAD_RUNINPUTS_H
#define LABELSPREAD_RUNINPUTS_H

#include <string>
#include <vector>

#include "CFramePattern.h"
#include "CFrameRange.h"
#include "CTensor.h"
#include "ExitStatus.h"

class CTrackPoints;

// What the command line and the input files give one run of labelspread.
struct RunInputs {
  // Positional arguments as given.
  std::string imageArg;        // argument 1: input image path
  std::string labelsArg;       // argument 3: sparse-label image or track file
  bool hasFolderArg = false;   // argument 7 given
  std::string folderArg;       // argument 7: parent of the output folder
  int NoSegFiles = 0;     // number of segmentation files
  int frameNo = -1;       // frame of the track file; -1: sparse-label image
  float aAlpha = 0.3f;    // weight of the data term, in [0, 1)
  int outChoice = 0;      // 0 dense images, 1 also overlay, 2 overlay with initial labels
  // Further outputs chosen by options.
  bool softOutput = false;   // --soft: NAME_dense_soft.npy, the soft memberships
  bool indexOutput = false;  // --index: NAME_dense_index.png, the hard labels as palette indices
  bool pngPictures = false;  // --format png: the pictures as PNG files
  CImageFile::Format imageFormat = CImageFile::kNetpbm;  // format of the input image file
  // --quality: the quality mode's labelling (CQualityLabeller) instead of
  // the resolution levels.
  bool quality = false;
  // --make-segmentations: missing segmentation files are made from the image.
  bool makeSegmentations = false;
  // --ignore-orientation: a JPEG image keeps its pixels as stored.
  bool ignoreOrientation = false;

  // Several frames of one track file (--frames FIRST:LAST): imageArg is the
  // pattern of the frames' image paths, frameNo is set per frame.
  bool hasFrames = false;
  CFrameRange frames;
  CFramePattern framePattern;
  int jobs = 0;              // --jobs: frames at the same time; 0: chosen from the cores
  bool skipExisting = false; // --skip-existing: frames whose pictures all exist are left
  int shardIndex = 0;        // --shard K/N: only frames f with (f - FIRST) mod N = K
  int shardCount = 1;
  bool quiet = false;        // --quiet: no progress lines of the frames
  // The track file, read once for all frames (nullptr: read it in the run).
  const CTrackPoints* tracks = nullptr;

  CTensor<float> aIImage; // input image, 1 or 3 channels, values 0..255
  // Element 0 stands for the input image (it is aIImage; loadInputs leaves
  // this element empty); elements 1..NoSegFiles are the segmentation images
  // in file order.
  std::vector<CTensor<float>> aSegs;
};

// Reads the options and positional arguments of the command line into
// aInputs and the process-wide names. Returns -1 when the run goes on, else
// the exit status to end with (after the help, the usage text or an argument
// error has been printed).
int parseCommandLine(int argc, char** argv, RunInputs& aInputs);

// The output folder of a run on an image in directory aInputDir ("DIR/"),
// ending in "/": argument 7 or aInputDir, followed by "KestrumResults".
std::string resultFolder(const RunInputs& aInputs, const std::string& aInputDir);

// Paths of every picture a run on the image aImagePath writes (the initial
// labels and the results the output choice asks for).
std::vector<std::string> outputPictures(const RunInputs& aInputs, const std::string& aImagePath);

// Throws EFileError unless aImage, read from the file aDescription
// names, has the input image's width and height.
void requireImageSize(const CTensor<float>& aImage, const std::string& aDescription);

// Loads the input image and the segmentation files; throws when one of them
// cannot be used.
void loadInputs(RunInputs& aInputs);

// Ending of the segmentation files: the image's, or ".png" for a JPEG image
// (segments are told apart by exact colours, which JPEG does not keep).
std::string segmentationEnding(const RunInputs& aInputs);

// Creates the output folder aFolder (as resultFolder gives it, ending in
// "/"; its parent must exist) unless it is there; throws EFileError when it
// cannot be made or is no directory.
void makeResultFolder(const std::string& aFolder);

// Creates the output folder of the run once the inputs have been read and
// checked (makeResultFolder) and keeps its path in mResultDir.
void createOutputFolder(const RunInputs& aInputs);

// Writes aPicture as mResultDir + mInputImg + aSuffix + ".ppm", or ".png"
// when PNG pictures were chosen.
void writePicture(const RunInputs& aInputs, const CTensor<float>& aPicture, const std::string& aSuffix);

#endif
