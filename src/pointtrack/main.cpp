// pointtrack: long-term point tracks of a numbered series of frames, chained
// along dense optical flow, written as a track file; with the labelling of
// one frame, the tracks that pass through it sure of their label, labelled.

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CCommandLine.h"
#include "CFlowField.h"
#include "CFramePattern.h"
#include "CFrameRange.h"
#include "CImageFile.h"
#include "COutputFile.h"
#include "CPointTracker.h"
#include "CSureLabels.h"
#include "EFileError.h"
#include "ExitStatus.h"

namespace {

const char* const kHelp =
    "usage: pointtrack [OPTIONS] PATTERN FIRST:LAST TRACKS\n"
    "\n"
    "Follows points through the frames FIRST to LAST (PATTERN: the frame's file\n"
    "with one printf integer conversion, e.g. clip_%04d.png) along dense optical\n"
    "flow and writes them as the track file TRACKS. A track ends where forward\n"
    "and backward flow disagree (occlusion, leaving the frame) or at a motion\n"
    "boundary; new tracks start on a grid wherever no track is. Without a\n"
    "labelling every track has label 0 (frame count and positions only).\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  --spacing S            grid spacing of new tracks in pixels (1 to 64; 4)\n"
    "  --flow farneback|dis   the optical flow (farneback)\n"
    "  --jobs N               flows computed at the same time (1 to 256; the cores)\n"
    "  --label-frame K        label the tracks from the labelling of frame K:\n"
    "  --labelling PICTURE    frame K's hard labelling (labelspread's _dense picture)\n"
    "  --memberships NPY      frame K's memberships (labelspread --soft: _dense_soft.npy)\n"
    "  --min-membership M     a track takes the label under it at frame K only where\n"
    "                         that label's membership is at least M (0.5)\n"
    "  --border-distance D    ... and no pixel of another label is nearer than D\n"
    "                         pixels (0 to 64; 3); the other tracks are dropped, and\n"
    "                         so are tracks that do not reach frame K\n"
    "  --carried-labels DIR   also write into DIR every frame's labelling carried\n"
    "                         from frame K = FIRST along the chained backward flow,\n"
    "                         NAME_carried.ppm (NAME: the frame's file name without\n"
    "                         its ending); a baseline to compare with\n"
    "  -h, --help             this help\n"
    "  --version              the version\n"
    "\n"
    "Exit status: 0 written, 1 usage error, 2 unreadable frame or labelling,\n"
    "output that cannot be written; 130/143 stopped by SIGINT/SIGTERM (no\n"
    "track file is left).\n"
    "\n"
    "Example:\n"
    "  pointtrack --label-frame 0 --labelling r/clip_0000_dense.ppm \\\n"
    "      --memberships r/clip_0000_dense_soft.npy clip_%04d.png 0:29 clip_tracks.dat\n";

struct Options {
  CFramePattern pattern;
  CFrameRange range;
  std::string tracks;
  int spacing = 4;
  CFlowField::Method method = CFlowField::kFarneback;
  int jobs = 1;
  int labelFrame = -1;
  std::string labelling, memberships, carried;
  double minMembership = 0.5;
  int borderDistance = 3;
};

bool wholeIn(const std::string& aText, int aLow, int aHigh, int& aValue) {
  return CFrameRange::parseWhole(aText, aValue) && aValue >= aLow && aValue <= aHigh;
}

// Reads the options; returns -1 to go on, else the exit status.
int readOptions(int argc, char** argv, Options& aOptions) {
  CCommandLine cl("pointtrack", {{"spacing", true},
                                 {"flow", true},
                                 {"jobs", true},
                                 {"label-frame", true},
                                 {"labelling", true},
                                 {"memberships", true},
                                 {"min-membership", true},
                                 {"border-distance", true},
                                 {"carried-labels", true}});
  const int status = cl.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  const std::vector<std::string>& args = cl.positional();
  if (args.size() != 3) return cl.usageError("pointtrack takes PATTERN FIRST:LAST TRACKS");
  std::string why;
  if (!aOptions.pattern.set(args[0], why)) return cl.usageError("frame pattern \"" + args[0] + "\": " + why);
  if (!aOptions.range.parse(args[1]))
    return cl.usageError("the frames are FIRST:LAST, two whole numbers, FIRST not above LAST; got \"" + args[1] + "\"");
  aOptions.tracks = args[2];
  if (cl.has("spacing") && !wholeIn(cl.value("spacing"), 1, 64, aOptions.spacing))
    return cl.usageError("--spacing takes a whole number of pixels from 1 to 64, got \"" + cl.value("spacing") + "\"");
  if (cl.has("flow") && !CFlowField::parseMethod(cl.value("flow"), aOptions.method))
    return cl.usageError("--flow takes dis or farneback, got \"" + cl.value("flow") + "\"");
  aOptions.jobs = std::max(1, std::min(256, omp_get_num_procs()));
  if (cl.has("jobs") && !wholeIn(cl.value("jobs"), 1, 256, aOptions.jobs))
    return cl.usageError("--jobs takes a whole number from 1 to 256, got \"" + cl.value("jobs") + "\"");
  const bool labelled = cl.has("label-frame") || cl.has("labelling") || cl.has("memberships");
  if (labelled) {
    if (!cl.has("label-frame") || !cl.has("labelling") || !cl.has("memberships"))
      return cl.usageError("--label-frame, --labelling and --memberships go together");
    if (!CFrameRange::parseWhole(cl.value("label-frame"), aOptions.labelFrame) ||
        aOptions.labelFrame < aOptions.range.first() || aOptions.labelFrame > aOptions.range.last())
      return cl.usageError("--label-frame takes a frame from FIRST to LAST, got \"" + cl.value("label-frame") + "\"");
    aOptions.labelling = cl.value("labelling");
    aOptions.memberships = cl.value("memberships");
  } else if (cl.has("min-membership") || cl.has("border-distance") || cl.has("carried-labels")) {
    return cl.usageError("--min-membership, --border-distance and --carried-labels need --label-frame");
  }
  if (cl.has("min-membership")) {
    const std::string text = cl.value("min-membership");
    char* end = nullptr;
    aOptions.minMembership = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(aOptions.minMembership >= 0.0 && aOptions.minMembership <= 1.0))
      return cl.usageError("--min-membership takes a number from 0 to 1, got \"" + text + "\"");
  }
  if (cl.has("border-distance") && !wholeIn(cl.value("border-distance"), 0, 64, aOptions.borderDistance))
    return cl.usageError("--border-distance takes a whole number of pixels from 0 to 64, got \"" +
                         cl.value("border-distance") + "\"");
  if (cl.has("carried-labels")) {
    if (aOptions.labelFrame != aOptions.range.first())
      return cl.usageError("--carried-labels carries the labelling of the first frame: --label-frame must be FIRST");
    aOptions.carried = cl.value("carried-labels");
  }
  return -1;
}

// One frame as grey bytes (0.299 R + 0.587 G + 0.114 B, rounded).
void readGrey(const std::string& aFilename, int& aWidth, int& aHeight, std::vector<unsigned char>& aGrey) {
  int z = 0;
  std::vector<unsigned char> samples;
  CImageFile::read(aFilename.c_str(), aWidth, aHeight, z, samples);
  const size_t n = (size_t)aWidth * aHeight;
  if (z == 1) {
    aGrey.swap(samples);
    return;
  }
  aGrey.resize(n);
  for (size_t i = 0; i < n; i++)
    aGrey[i] = (unsigned char)((299 * samples[3 * i] + 587 * samples[3 * i + 1] + 114 * samples[3 * i + 2] + 500) / 1000);
}

// Refuses a frame whose header declares another size than aWidth x aHeight
// before it is decoded: a small compressed file can declare a picture
// whose samples do not fit in memory.
void requireDeclaredFrameSize(const std::string& aFilename, int aWidth, int aHeight, const std::string& aOther) {
  long long x = 0, y = 0;
  if (CImageFile::declaredSize(aFilename.c_str(), x, y) && (x != aWidth || y != aHeight))
    throw EFileError("Error: frame " + aFilename + " is " + std::to_string(x) + " x " + std::to_string(y) + ", " +
                     aOther + " " + std::to_string(aWidth) + " x " + std::to_string(aHeight));
}

// The file name of a frame without its folder and ending.
std::string stem(const std::string& aPath) {
  const size_t slash = aPath.find_last_of('/');
  std::string name = slash == std::string::npos ? aPath : aPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int run(const Options& aOptions) {
  // One flow per thread of ours: OpenCV's own threads stay off.
  cv::setNumThreads(1);
  CSureLabels sure;
  if (aOptions.labelFrame >= 0)
    sure.read(aOptions.labelling, aOptions.memberships, aOptions.minMembership, aOptions.borderDistance);
  if (!aOptions.carried.empty()) COutputFile::createFolder(aOptions.carried, true, "folder of the carried labels");

  const int first = aOptions.range.first(), last = aOptions.range.last();
  int w = 0, h = 0;
  std::vector<unsigned char> previous;
  if (aOptions.labelFrame >= 0)
    requireDeclaredFrameSize(aOptions.pattern.format(first), sure.width(), sure.height(),
                             "the labelling " + aOptions.labelling + " is");
  readGrey(aOptions.pattern.format(first), w, h, previous);
  if (aOptions.labelFrame >= 0 && (sure.width() != w || sure.height() != h))
    throw EFileError("Error: the labelling " + aOptions.labelling + " is " + std::to_string(sure.width()) + " x " +
                     std::to_string(sure.height()) + ", the frames are " + std::to_string(w) + " x " +
                     std::to_string(h));

  CTrackWriter writer;
  CPointTracker::Settings settings;
  settings.spacing = aOptions.spacing;
  if (aOptions.labelFrame >= 0) {
    settings.sure = &sure;
    settings.labelFrame = aOptions.labelFrame;
  }
  CPointTracker tracker(settings, w, h, writer);
  tracker.start(first);
  std::unique_ptr<CCarriedLabels> carried;
  if (!aOptions.carried.empty()) {
    carried.reset(new CCarriedLabels(w, h, sure.hardLabels()));
    carried->write(aOptions.carried + "/" + stem(aOptions.pattern.format(first)) + "_carried.ppm");
  }

  // Frames go in chunks of --jobs pairs: the chunk's frames are read and its
  // forward and backward flows computed side by side, then the tracks move
  // through the chunk in order. Only the chunk is in memory.
  const int chunk = aOptions.jobs;
  for (long long from = first; from < last; from += chunk) {
    const int pairs = (int)std::min<long long>(chunk, last - from);
    std::vector<std::vector<unsigned char>> grey(pairs + 1);
    grey[0].swap(previous);
    std::vector<CFlowField> forward(pairs), backward(pairs);
    std::vector<std::string> failures(pairs), flowFailures(2 * pairs);
#pragma omp parallel num_threads(aOptions.jobs)
    {
#pragma omp for schedule(dynamic)
      for (int k = 1; k <= pairs; k++) {
        const std::string name = aOptions.pattern.format((int)(from + k));
        try {
          int fw = 0, fh = 0;
          requireDeclaredFrameSize(name, w, h, "the first frame is");
          readGrey(name, fw, fh, grey[k]);
          if (fw != w || fh != h)
            throw EFileError("Error: frame " + name + " is " + std::to_string(fw) + " x " + std::to_string(fh) +
                             ", the first frame is " + std::to_string(w) + " x " + std::to_string(h));
        } catch (const std::exception& e) {
          failures[k - 1] = e.what();
        }
      }
#pragma omp for schedule(dynamic)
      for (int t = 0; t < 2 * pairs; t++) {
        const int k = t / 2;
        // Pair k needs frames k and k + 1 of the chunk (failures[k - 1], failures[k]).
        if (!failures[k].empty() || (k > 0 && !failures[k - 1].empty())) continue;
        try {
          if (t % 2 == 0) forward[k].compute(aOptions.method, grey[k], grey[k + 1], w, h);
          else backward[k].compute(aOptions.method, grey[k + 1], grey[k], w, h);
        } catch (const std::exception& e) {
          flowFailures[t] = "Error: the optical flow between " + aOptions.pattern.format((int)(from + k)) + " and " +
                            aOptions.pattern.format((int)(from + k + 1)) + " failed: " + e.what();
        }
      }
    }
    for (const std::string& f : failures)
      if (!f.empty()) throw EFileError(f);
    for (const std::string& f : flowFailures)
      if (!f.empty()) throw EFileError(f);
    for (int k = 0; k < pairs; k++) {
      tracker.step(grey[k], grey[k + 1], forward[k], backward[k]);
      if (carried) {
        carried->step(backward[k]);
        carried->write(aOptions.carried + "/" + stem(aOptions.pattern.format((int)(from + k + 1))) + "_carried.ppm");
      }
    }
    previous.swap(grey[pairs]);
  }
  tracker.finish();
  writer.commit(aOptions.tracks, last - first + 1);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  Options options;
  const int status = readOptions(argc, argv, options);
  if (status >= 0) return status;
  try {
    return run(options);
  } catch (...) {
    return reportFailure();
  }
}
