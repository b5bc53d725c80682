#ifndef LABELSPREAD_RUNARGUMENTS_H
#define LABELSPREAD_RUNARGUMENTS_H

#include <string>
#include <vector>

#include "video/CFramePattern.h"
#include "video/CFrameRange.h"
#include "run/RunRequest.h"

class CTrackPoints;
struct ColourModelFrames;

// What the command line of labelspread says, nothing read from a file: the
// request of one run, and what a batch of frames adds to it.
struct RunArguments : RunRequest {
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
  // The --colour-model frames, read once for all frames by the batch
  // (nullptr: read them in the run).
  const ColourModelFrames* colourFrames = nullptr;
};


#endif
