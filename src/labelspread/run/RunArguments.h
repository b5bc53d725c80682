#ifndef LABELSPREAD_RUNARGUMENTS_H
#define LABELSPREAD_RUNARGUMENTS_H

#include <string>
#include <vector>

#include "video/CFramePattern.h"
#include "video/CFrameRange.h"

class CTrackPoints;

// The pictures and files a run writes besides the two dense pictures.
struct PictureOutputs {
  int outChoice = 0;         // 0 dense images, 1 also overlay, 2 overlay with initial labels
  bool softOutput = false;   // --soft: NAME_dense_soft.npy, the soft memberships
  bool indexOutput = false;  // --index: NAME_dense_index.png, the hard labels as palette indices
  bool pngPictures = false;  // --format png: the pictures as PNG files
};

// What the command line of labelspread says: its options and positional
// arguments, nothing read from a file.
struct RunArguments {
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
  // --exact-colours: every colour of a PNG stroke picture is a label (no
  // blend reading).
  bool exactColours = false;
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
  bool skipExisting = false; // --skip-existing: frames whose completion record matches are left
  int shardIndex = 0;        // --shard K/N: only frames f with (f - FIRST) mod N = K
  int shardCount = 1;
  bool quiet = false;        // --quiet: no progress lines of the frames
  bool writeRecord = false;  // a frame of a batch: NAME.done once its pictures are in place
  // The track file, read once for all frames by the batch (nullptr: read it
  // in the run).
  const CTrackPoints* tracks = nullptr;
  // The digest (NDigest::ofFile) of the track file taken by the batch before
  // it read the file: what the frames' records name.
  std::string tracksDigest;
};


#endif
