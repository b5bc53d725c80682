#ifndef LABELSPREAD_RUNREQUEST_H
#define LABELSPREAD_RUNREQUEST_H

#include <string>
#include <vector>

// The pictures and files a run writes besides the two dense pictures.
struct PictureOutputs {
  int outChoice = 0;         // 0 dense images, 1 also overlay, 2 overlay with initial labels
  bool softOutput = false;   // --soft: NAME_dense_soft.npy, the soft memberships
  bool indexOutput = false;  // --index: NAME_dense_index.png, the hard labels as palette indices
  bool pngPictures = false;  // --format png: the pictures as PNG files
};

// What one run on one image is asked to do: its inputs, where its results
// go and every choice that decides its pictures. The command line (and a
// batch, per frame) fills it; the Python module fills it in memory.
struct RunRequest {
  // Positional arguments as given.
  std::string imageArg;        // argument 1: input image path
  std::string labelsArg;       // argument 3: sparse-label image or track file
  bool hasFolderArg = false;   // argument 7 given
  std::string folderArg;       // argument 7: parent of the output folder
  int NoSegFiles = 0;     // number of segmentation files
  int frameNo = -1;       // frame of the track file; -1: sparse-label image
  float aAlpha = 0.3f;    // weight of the data term, in [0, 1)
  PictureOutputs outputs;
  // --output-dir DIR: the results go into DIR itself (made with its parents).
  bool hasOutputDir = false;
  std::string outputDir;
  // --classes FILE: the class table that numbers the labels.
  std::string classesFile;
  // --antialiased: stroke colours gather their blended edges (see
  // labelsFromStrokes).
  bool antialiased = false;
  // --exact-colours: every colour of a PNG or JPEG stroke picture is a
  // label (no blend or lossy reading).
  bool exactColours = false;
  // --quality: the quality mode's labelling (CQualityLabeller) instead of
  // the resolution levels.
  bool quality = false;
  // --make-segmentations: missing segmentation files are made from the image.
  bool makeSegmentations = false;
  // --ignore-orientation: a JPEG image keeps its pixels as stored.
  bool ignoreOrientation = false;
  // --colour-model IMAGE,LABELLING[,...]: labelled frames every frame's
  // colour model learns from (ColourModelFrames.h); empty: none.
  std::string colourModel;
};

// A choice of a request that decides what the pictures of a frame of a
// batch hold, with its name and the form of its value in the completion
// record (and in the Python module's run). The one list of them is
// pictureOptions(): the record writes and compares every one, so a choice
// missing there would let --skip-existing trust pictures made otherwise.
// Not among them: where the results go (the record lies there), the
// stroke readings (--antialiased, --exact-colours: a batch draws track
// points, which they do not read) and --make-segmentations (the files it
// makes are inputs, named by content in the record).
struct PictureOption {
  const char* name;         // the record's word for it
  const char* commandLine;  // how the command line gives it
  std::string (*value)(const RunRequest&);
  // Sets it from its value as value() writes it; false when aValue is none.
  bool (*set)(RunRequest&, const std::string& aValue);
  // Left out of the record while its value is empty (a choice added after
  // records were written, which keep their bytes without it).
  bool onlyWhenSet = false;
};
const std::vector<PictureOption>& pictureOptions();

// "NAME VALUE" of every picture option in the list's order, separated by
// spaces: the completion record's options.
std::string pictureOptionsText(const RunRequest& aRequest);

// Sets the picture option aName of aRequest from aValue (as pictureOptionsText
// writes it); false when there is no such option or aValue is not one of
// its values.
bool setPictureOption(RunRequest& aRequest, const std::string& aName, const std::string& aValue);

#endif
