// pointtrack: long-term point tracks of a numbered series of frames, chained
// along dense optical flow, written as a track file; with the labelling of
// one frame, the tracks that pass through it sure of their label, labelled.

#include <malloc.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "labels/CClassTable.h"
#include "CCommandLine.h"
#include "CFlowField.h"
#include "video/CFramePattern.h"
#include "video/CFrameRange.h"
#include "CImageFile.h"
#include "COutputFile.h"
#include "CPointTracker.h"
#include "CSureLabels.h"
#include "EFileError.h"
#include "ExitStatus.h"

namespace {

// The defaults and ranges quoted here are typed by hand. Options and readOptions hold the ones
// that count, so a change there has to be repeated here.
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
    "                         (with --follow-labels each of the three may list\n"
    "                         several frames, comma-separated, in the same order)\n"
    "  --follow-labels        labels that last: tracks born after a labelled frame\n"
    "                         take the label of the labelled tracks around them that\n"
    "                         move as they do or, with none near, the label their\n"
    "                         colour is sure of at the labelled frames; tracks\n"
    "                         drifting onto another label end; frames before a\n"
    "                         labelled frame are tracked backwards from it\n"
    "  --classes FILE         track labels are the class indices of this class table\n"
    "                         (the labellings' colours are its class colours)\n"
    "  --write-classes FILE   track labels are 0, 1, ... in the order the labellings'\n"
    "                         colours are met; FILE gets them as a class table, for\n"
    "                         labelspread --classes FILE\n"
    "  --quiet                no progress lines\n"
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

// Filled once by readOptions and only read by run and trackPass. labelFrame, labelling and
// memberships repeat the first entry of the three lists below.
struct Options {
  CFramePattern pattern;
  CFrameRange range;
  std::string tracks;
  int spacing = 4;
  CFlowField::Method method = CFlowField::kFarneback;
  int jobs = 1;
  // -1 stands for no labelled frame; the lists are then empty too.
  int labelFrame = -1;
  std::string labelling, memberships, carried;
  double minMembership = 0.5;
  int borderDistance = 3;
  // --follow-labels: every labelled frame with its labelling and memberships.
  bool follow = false;
  // These lists run in parallel: entry k of each belongs to the same labelled frame. They keep the
  // order of the command line, which need not be ascending, and without --follow-labels they hold
  // at most one entry.
  std::vector<int> labelFrames;
  std::vector<std::string> labellings, membershipFiles;
  std::string classes, writeClasses;
  bool quiet = false;
};

// Cuts at every comma and keeps empty pieces, so the result has at least one entry: "3,,7" gives
// "3", "" and "7", and an empty text gives one empty piece.
std::vector<std::string> splitList(const std::string& aText) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = aText.find(',', start);
    parts.push_back(aText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// The range is tested on aValue after parsing, so aValue may already hold a number out of range
// when this returns false. Callers must stop on false and not go on with what they take for the
// old default.
bool wholeIn(const std::string& aText, int aLow, int aHigh, int& aValue) {
  return CFrameRange::parseWhole(aText, aValue) && aValue >= aLow && aValue <= aHigh;
}

// Reads the options; returns -1 to go on, else the exit status.
int readOptions(int argc, char** argv, Options& aOptions) {
  // The flag beside each name tells whether the option takes a value; value() is asked only for
  // those marked true.
  CCommandLine cl("pointtrack", {{"spacing", true},
                                 {"flow", true},
                                 {"jobs", true},
                                 {"label-frame", true},
                                 {"labelling", true},
                                 {"memberships", true},
                                 {"min-membership", true},
                                 {"border-distance", true},
                                 {"carried-labels", true},
                                 {"follow-labels", false},
                                 {"classes", true},
                                 {"write-classes", true},
                                 {"quiet", false}});
  // Zero or more ends the program with that status, the same convention by which this function
  // returns.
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
  // Replaces the 1 set in Options even without --jobs. The clamp keeps the default inside the
  // range that --jobs accepts: 512 processors give 256.
  aOptions.jobs = std::max(1, std::min(256, omp_get_num_procs()));
  if (cl.has("jobs") && !wholeIn(cl.value("jobs"), 1, 256, aOptions.jobs))
    return cl.usageError("--jobs takes a whole number from 1 to 256, got \"" + cl.value("jobs") + "\"");
  aOptions.quiet = cl.has("quiet");
  aOptions.follow = cl.has("follow-labels");
  // Any one of the three counts as labelled, so that a lone option gets the message that they go
  // together.
  const bool labelled = cl.has("label-frame") || cl.has("labelling") || cl.has("memberships");
  if (labelled) {
    if (!cl.has("label-frame") || !cl.has("labelling") || !cl.has("memberships"))
      return cl.usageError("--label-frame, --labelling and --memberships go together");
    // The frames are split even without --follow-labels, so that a list can be answered with the
    // option it needs. The two file arguments are split only with it, so a path containing a comma
    // stays whole otherwise.
    const std::vector<std::string> frames = splitList(cl.value("label-frame"));
    aOptions.labellings = aOptions.follow ? splitList(cl.value("labelling")) : std::vector<std::string>{cl.value("labelling")};
    aOptions.membershipFiles =
        aOptions.follow ? splitList(cl.value("memberships")) : std::vector<std::string>{cl.value("memberships")};
    // Tested before the list lengths: without --follow-labels the file lists have one entry, and
    // "0,9" would otherwise be reported as lists of unequal length.
    if (frames.size() > 1 && !aOptions.follow)
      return cl.usageError("several labelled frames need --follow-labels");
    if (aOptions.labellings.size() != frames.size() || aOptions.membershipFiles.size() != frames.size())
      return cl.usageError("--label-frame, --labelling and --memberships list as many frames each");
    for (const std::string& f : frames) {
      int k = -1;
      if (!CFrameRange::parseWhole(f, k) || k < aOptions.range.first() || k > aOptions.range.last())
        return cl.usageError("--label-frame takes a frame from FIRST to LAST, got \"" + f + "\"");
      // Duplicates are found on the parsed number, not on the text.
      if (std::find(aOptions.labelFrames.begin(), aOptions.labelFrames.end(), k) != aOptions.labelFrames.end())
        return cl.usageError("--label-frame lists frame " + f + " twice");
      aOptions.labelFrames.push_back(k);
    }
    // The first listed frame, not the lowest: for "20,5" this is 20. The check of --carried-labels
    // below depends on it.
    aOptions.labelFrame = aOptions.labelFrames[0];
    aOptions.labelling = aOptions.labellings[0];
    aOptions.memberships = aOptions.membershipFiles[0];
  } else if (cl.has("min-membership") || cl.has("border-distance") || cl.has("carried-labels") ||
             aOptions.follow || cl.has("classes") || cl.has("write-classes")) {
    return cl.usageError(
        "--min-membership, --border-distance, --carried-labels, --follow-labels, --classes and --write-classes need "
        "--label-frame");
  }
  if (cl.has("classes") && cl.has("write-classes"))
    return cl.usageError("--classes numbers the labels by a table, --write-classes makes one: give one of them");
  if (cl.has("classes")) aOptions.classes = cl.value("classes");
  if (cl.has("write-classes")) aOptions.writeClasses = cl.value("write-classes");
  // run takes an empty path to mean that the option was not given, so an empty value has to be
  // refused here or it would be silently ignored.
  if ((cl.has("classes") && aOptions.classes.empty()) || (cl.has("write-classes") && aOptions.writeClasses.empty()))
    return cl.usageError("--classes and --write-classes need the path of a class table");
  if (cl.has("min-membership")) {
    const std::string text = cl.value("min-membership");
    char* end = nullptr;
    aOptions.minMembership = std::strtod(text.c_str(), &end);
    // strtod leaves end at the first character it did not use, so "0.5x" fails on *end. An empty
    // text needs its own test, since end then already points at the terminator. The range is
    // written as a negated condition so that "nan", which strtod accepts, is refused as well.
    if (text.empty() || *end != '\0' || !(aOptions.minMembership >= 0.0 && aOptions.minMembership <= 1.0))
      return cl.usageError("--min-membership takes a number from 0 to 1, got \"" + text + "\"");
  }
  if (cl.has("border-distance") && !wholeIn(cl.value("border-distance"), 0, 64, aOptions.borderDistance))
    return cl.usageError("--border-distance takes a whole number of pixels from 0 to 64, got \"" +
                         cl.value("border-distance") + "\"");
  if (cl.has("carried-labels")) {
    // run starts the carried labelling from the first listed labelling and names its first picture
    // after FIRST, so the two must be the same frame. Further labelled frames may follow it.
    if (aOptions.labelFrame != aOptions.range.first())
      return cl.usageError(
          "--carried-labels carries the labelling of the first frame: --label-frame must be FIRST (the first listed)");
    aOptions.carried = cl.value("carried-labels");
  }
  return -1;
}

// One frame as grey bytes (0.299 R + 0.587 G + 0.114 B, rounded).
// With aRGB also the colours (interleaved; a grey frame's grey thrice).
void readGrey(const std::string& aFilename, int& aWidth, int& aHeight, std::vector<unsigned char>& aGrey,
              std::vector<unsigned char>* aRGB = nullptr) {
  // One layer is taken as grey; otherwise samples is read as three interleaved layers.
  int z = 0;
  std::vector<unsigned char> samples;
  CImageFile::read(aFilename.c_str(), aWidth, aHeight, z, samples);
  const size_t n = (size_t)aWidth * aHeight;
  if (z == 1) {
    if (aRGB) {
      aRGB->resize(3 * n);
      for (size_t i = 0; i < n; i++) (*aRGB)[3 * i] = (*aRGB)[3 * i + 1] = (*aRGB)[3 * i + 2] = samples[i];
    }
    // Hands the buffer over without a copy. It must come after the loop above, which still reads
    // samples.
    aGrey.swap(samples);
    return;
  }
  // The weights add up to 1000 and the 500 rounds to nearest. Pure green (0, 255, 0) gives (149685
  // + 500) / 1000 = 150, where plain truncation would give 149; white gives 255, so the result
  // fits a byte.
  aGrey.resize(n);
  for (size_t i = 0; i < n; i++)
    aGrey[i] = (unsigned char)((299 * samples[3 * i] + 587 * samples[3 * i + 1] + 114 * samples[3 * i + 2] + 500) / 1000);
  // Last, because the grey values are computed from samples.
  if (aRGB) aRGB->swap(samples);
}

// Refuses a frame whose header declares another size than aWidth x aHeight
// before it is decoded: a small compressed file can declare a picture
// whose samples do not fit in memory.
void requireDeclaredFrameSize(const std::string& aFilename, int aWidth, int aHeight, const std::string& aOther) {
  // When declaredSize returns false nothing is refused here, which is why callers compare the
  // decoded size again. aOther is the middle of the message, verb included, such as "the first
  // frame is".
  long long x = 0, y = 0;
  if (CImageFile::declaredSize(aFilename.c_str(), x, y) && (x != aWidth || y != aHeight))
    throw EFileError("frame " + aFilename + " is " + std::to_string(x) + " x " + std::to_string(y) + ", " +
                     aOther + " " + std::to_string(aWidth) + " x " + std::to_string(aHeight));
}

// The file name of a frame without its folder and ending.
std::string stem(const std::string& aPath) {
  // The folder goes first, so a dot in a folder name is not taken for the start of the ending.
  // "out.d/clip_0001.png" gives "clip_0001", "a.b.png" gives "a.b", and a name whose only dot
  // comes first, such as ".png", stays whole.
  const size_t slash = aPath.find_last_of('/');
  std::string name = slash == std::string::npos ? aPath : aPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Progress lines on standard output: frames done of all, frames a second.
class CProgress {
public:
  // mLast starts at the start time, so the first line waits two seconds unless all the work is
  // done sooner.
  CProgress(long long aTotal, bool aQuiet) : mTotal(aTotal), mQuiet(aQuiet), mStart(omp_get_wtime()), mLast(mStart) {}
  void add(long long aFrames) {
    mDone += aFrames;
    const double now = omp_get_wtime();
    // At least two seconds lie between lines, except that reaching mTotal prints at once, so the
    // closing line is not swallowed. The count above goes on even when quiet.
    if (mQuiet || (now - mLast < 2.0 && mDone < mTotal)) return;
    mLast = now;
    std::cout << "tracked " << mDone << " of " << mTotal << " frames, " << rate(now) << " frames/s" << std::endl;
  }
  double seconds() const { return omp_get_wtime() - mStart; }
  // The average since construction, not the speed of the latest chunk. The comparison avoids a
  // division by zero when no time has passed.
  std::string rate(double aNow) const {
    char text[32];
    snprintf(text, sizeof(text), "%.1f", aNow > mStart ? mDone / (aNow - mStart) : 0.0);
    return text;
  }
  long long done() const { return mDone; }

private:
  // Counted in steps between neighbouring frames, not in frames: one pass over 30 frames is 29
  // steps.
  long long mTotal, mDone = 0;
  bool mQuiet;
  double mStart, mLast;
};

// One pass of the tracker from frame aFrom to aTo (either way): the frames
// go in chunks of --jobs pairs; the chunk's frames are read and its forward
// and backward flows computed side by side, then the tracks move through
// the chunk in order. Only the chunk is in memory.
void trackPass(const Options& aOptions, CPointTracker& aTracker, int aFrom, int aTo, int w, int h,
               CCarriedLabels* aCarried, CProgress& aProgress, bool aColours) {
  // With aFrom equal to aTo there are no steps: the chunk loop is skipped and the tracker is only
  // started and finished.
  const int direction = aTo >= aFrom ? 1 : -1;
  // Carries the last grey frame of a chunk over to the next one, so that it is not read and
  // decoded twice.
  std::vector<unsigned char> previous;
  {
    int fw = 0, fh = 0;
    const std::string name = aOptions.pattern.format(aFrom);
    requireDeclaredFrameSize(name, w, h, "the first frame is");
    readGrey(name, fw, fh, previous);
    if (fw != w || fh != h)
      throw EFileError("frame " + name + " is " + std::to_string(fw) + " x " + std::to_string(fh) +
                       ", the first frame is " + std::to_string(w) + " x " + std::to_string(h));
  }
  aTracker.start(aFrom);
  // Turns a step count into a frame number in either direction: going backwards from frame 20,
  // step 3 is frame 17.
  auto frameAt = [&](long long aStep) { return (int)(aFrom + direction * aStep); };
  const long long steps = (long long)(aTo - aFrom) * direction;
  const int chunk = aOptions.jobs;
  for (long long done = 0; done < steps; done += chunk) {
    // The last chunk may be shorter: 29 steps with 8 jobs go as 8, 8, 8 and 5.
    const int pairs = (int)std::min<long long>(chunk, steps - done);
    // pairs steps need pairs + 1 frames; index 0 is the frame where the previous chunk ended. rgb
    // uses the same indices, but rgb[0] stays empty because a step is given only the colours of
    // the frame it arrives at.
    std::vector<std::vector<unsigned char>> grey(pairs + 1), rgb(aColours ? pairs + 1 : 0);
    grey[0].swap(previous);
    std::vector<CFlowField> forward(pairs), backward(pairs);
    // An exception must not leave an OpenMP region, so each iteration keeps its failure in a slot
    // of its own and the failures are thrown after the region. Separate slots also mean that the
    // threads need no lock.
    std::vector<std::exception_ptr> failures(pairs);
    std::vector<std::string> flowFailures(2 * pairs);
#pragma omp parallel num_threads(aOptions.jobs)
    {
#pragma omp for schedule(dynamic)
      // The implied barrier at the end of this loop is needed: the flow loop reads grey[k] and
      // grey[k + 1], which different threads may have filled. A nowait here would let flows start
      // on frames still being read.
      for (int k = 1; k <= pairs; k++) {
        const std::string name = aOptions.pattern.format(frameAt(done + k));
        try {
          int fw = 0, fh = 0;
          requireDeclaredFrameSize(name, w, h, "the first frame is");
          readGrey(name, fw, fh, grey[k], aColours ? &rgb[k] : nullptr);
          if (fw != w || fh != h)
            throw EFileError("frame " + name + " is " + std::to_string(fw) + " x " + std::to_string(fh) +
                             ", the first frame is " + std::to_string(w) + " x " + std::to_string(h));
        } catch (...) {
          failures[k - 1] = std::current_exception();
        }
      }
#pragma omp for schedule(dynamic)
      // Two tasks for each pair, so that its forward and backward flows can run on different
      // threads: t = 4 is the forward flow of pair 2 and t = 5 its backward flow.
      for (int t = 0; t < 2 * pairs; t++) {
        // Frame k of the chunk has its failure in slot k - 1. Frame 0 has no slot, since it was
        // read before this chunk, hence the test k > 0 below.
        const int k = t / 2;
        // Pair k needs frames k and k + 1 of the chunk (failures[k - 1], failures[k]).
        if (failures[k] || (k > 0 && failures[k - 1])) continue;
        try {
          if (t % 2 == 0) forward[k].compute(aOptions.method, grey[k], grey[k + 1], w, h);
          else backward[k].compute(aOptions.method, grey[k + 1], grey[k], w, h);
        } catch (const std::exception& e) {
          // Kept as text that names both frames, because the message of the flow library alone
          // would not tell which pair failed.
          flowFailures[t] = "the optical flow between " + aOptions.pattern.format(frameAt(done + k)) + " and " +
                            aOptions.pattern.format(frameAt(done + k + 1)) + " failed: " + e.what();
        }
      }
    }
    // Walking the slots in order reports the failed frame that comes first in the pass, whichever
    // thread failed first. Unreadable frames go before failed flows.
    for (const std::exception_ptr& f : failures)
      if (f) std::rethrow_exception(f);
    for (const std::string& f : flowFailures)
      if (!f.empty()) throw EFileError(f);
    // One thread, in frame order: each step continues the tracks and the carried labels from where
    // the step before left them.
    for (int k = 0; k < pairs; k++) {
      aTracker.step(grey[k], grey[k + 1], forward[k], backward[k], aColours ? &rgb[k + 1] : nullptr);
      if (aCarried) {
        // Step first, then write: the picture is named after frame k + 1, the one the step arrives
        // at.
        aCarried->step(backward[k]);
        aCarried->write(aOptions.carried + "/" + stem(aOptions.pattern.format(frameAt(done + k + 1))) + "_carried.ppm");
      }
    }
    // Only after the steps, since the last of them still reads grey[pairs].
    previous.swap(grey[pairs]);
    aProgress.add(pairs);
  }
  aTracker.finish();
}

// Goes from quick checks to long work: class table, labellings, output folder and sizes come
// before any flow is computed. Both passes put their tracks into one writer, which is committed
// only when both have finished. Failures leave as exceptions, which main turns into an exit
// status.
int run(const Options& aOptions) {
  // One flow per thread of ours: OpenCV's own threads stay off.
  cv::setNumThreads(1);
  // Every flow allocates its buffers (frames, pyramids, fields: megabytes)
  // afresh. Kept in the heap instead of mapped and unmapped each time, they
  // are reused without the page faults that otherwise cost a third of the
  // tracking's processor time; the buffers a chunk needs are bounded, so
  // memory stays flat.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // With the threshold above, blocks under 32 MiB (32 << 20) come from the heap. This second
  // setting lets up to 1 GiB of free memory stay at the top of the heap; otherwise it would go
  // back to the system after a chunk and be faulted in again for the next.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // One numbering shared by all labellings, so that a colour gets the same label in each of them.
  // It has to live until the class table is written at the end.
  CLabelNumbers numbers;
  if (!aOptions.classes.empty()) numbers.useTable(CClassTable::read(aOptions.classes));
  else if (!aOptions.writeClasses.empty()) numbers.numberInOrder();
  // Sized once and not grown afterwards: the settings keep pointers to its elements, which a
  // reallocation would leave dangling.
  std::vector<CSureLabels> sure(aOptions.labelFrames.size());
  for (size_t k = 0; k < sure.size(); k++) {
    // The labellings are read in the order listed, which fixes the numbers that --write-classes
    // gives to their colours.
    sure[k].read(aOptions.labellings[k], aOptions.membershipFiles[k], aOptions.minMembership, aOptions.borderDistance,
                 &numbers);
    // Comparing with the first labelling is enough, because that one is compared with the frames
    // below.
    if (k > 0 && (sure[k].width() != sure[0].width() || sure[k].height() != sure[0].height()))
      throw EFileError("the labelling " + aOptions.labellings[k] + " is " + std::to_string(sure[k].width()) +
                       " x " + std::to_string(sure[k].height()) + ", the labelling " + aOptions.labellings[0] + " is " +
                       std::to_string(sure[0].width()) + " x " + std::to_string(sure[0].height()));
  }
  // Before the tracking, so that a folder that cannot be made does not cost a whole run.
  if (!aOptions.carried.empty()) COutputFile::createFolder(aOptions.carried, true, "folder of the carried labels");

  const int first = aOptions.range.first(), last = aOptions.range.last();
  int w = 0, h = 0;
  {
    // Read for its size only; trackPass reads the frame it starts from by itself.
    std::vector<unsigned char> grey;
    if (!sure.empty())
      requireDeclaredFrameSize(aOptions.pattern.format(first), sure[0].width(), sure[0].height(),
                               "the labelling " + aOptions.labelling + " is");
    readGrey(aOptions.pattern.format(first), w, h, grey);
  }
  // Repeats the comparison on the decoded size, for a file whose header gave none beforehand.
  if (!sure.empty() && (sure[0].width() != w || sure[0].height() != h))
    throw EFileError("the labelling " + aOptions.labelling + " is " + std::to_string(sure[0].width()) + " x " +
                     std::to_string(sure[0].height()) + ", the frames are " + std::to_string(w) + " x " +
                     std::to_string(h));

  CTrackWriter writer;
  CPointTracker::Settings settings;
  settings.spacing = aOptions.spacing;
  // These values mean one forward pass over the whole range and no backward pass; only
  // --follow-labels changes them.
  int from = first, backFrom = first;
  // Declared out here because the settings of both trackers point to it.
  CLabelColours colours;
  if (aOptions.follow) {
    for (size_t k = 0; k < sure.size(); k++) {
      settings.labelled.emplace_back(aOptions.labelFrames[k], &sure[k]);
      int fw = 0, fh = 0;
      std::vector<unsigned char> grey, rgb;
      requireDeclaredFrameSize(aOptions.pattern.format(aOptions.labelFrames[k]), w, h, "the first frame is");
      readGrey(aOptions.pattern.format(aOptions.labelFrames[k]), fw, fh, grey, &rgb);
      // A frame of another size is passed over here without a message. Every labelled frame lies
      // between the lowest one and the last frame, so the forward pass reads it again and throws.
      if (fw == w && fh == h) colours.add(sure[k], rgb);
    }
    settings.colours = &colours;
    // Forward from the first labelled frame, backward from the last one.
    from = *std::min_element(aOptions.labelFrames.begin(), aOptions.labelFrames.end());
    // With frames 0:29 labelled at 10 and 20, the forward pass runs from 10 to 29 and the backward
    // pass from 20 to 0, so the frames from 10 to 20 are tracked both ways.
    backFrom = *std::max_element(aOptions.labelFrames.begin(), aOptions.labelFrames.end());
  } else if (!sure.empty()) {
    // Without --follow-labels readOptions accepts a single labelled frame, so the first entry is
    // the only one.
    settings.sure = &sure[0];
    settings.labelFrame = aOptions.labelFrame;
  }
  // The steps of both passes together. For 0:29 labelled at 10 and 20 that is 19 forward and 20
  // backward, 39 in all.
  CProgress progress((long long)(last - from) + (backFrom - first), aOptions.quiet);
  if (!aOptions.quiet)
    std::cout << "frames: " << first << " to " << last << " (" << w << " x " << h << "), "
              << (aOptions.labelFrames.empty() ? std::string("no labelled frame")
                                               : std::to_string(aOptions.labelFrames.size()) + " labelled")
              << std::endl;
  {
    CPointTracker tracker(settings, w, h, writer);
    std::unique_ptr<CCarriedLabels> carried;
    if (!aOptions.carried.empty()) {
      // Starts from the hard label of every pixel, sure or not. The picture of the first frame is
      // written here because trackPass writes only the frames it steps to.
      carried.reset(new CCarriedLabels(w, h, sure[0].hardLabels()));
      carried->write(aOptions.carried + "/" + stem(aOptions.pattern.format(first)) + "_carried.ppm");
    }
    trackPass(aOptions, tracker, from, last, w, h, carried.get(), progress, settings.colours != nullptr);
  }
  // If the last labelled frame is also the first frame, nothing lies before it and there is no
  // backward pass.
  if (backFrom > first) {
    // Set before the second tracker is constructed, which takes its settings there. Carried labels
    // run forward only, so this pass gets a null pointer for them.
    settings.direction = -1;
    CPointTracker tracker(settings, w, h, writer);
    trackPass(aOptions, tracker, backFrom, first, w, h, nullptr, progress, settings.colours != nullptr);
  }
  // Takes the number of frames, one more than the steps between them: 0:29 is 30 frames.
  writer.commit(aOptions.tracks, last - first + 1);
  // After the commit, so a run that fails earlier or in the commit itself writes no class table.
  if (!aOptions.writeClasses.empty()) numbers.write(aOptions.writeClasses);
  if (!aOptions.quiet)
    std::cout << "tracks written: " << writer.count() << " over " << progress.done() << " frame steps in "
              << (int)std::lround(progress.seconds()) << " s, " << progress.rate(omp_get_wtime()) << " frames/s"
              << std::endl;
  return kExitOk;
}

}  // namespace

// The process is set up before anything else, options included. reportFailure gets no argument, so
// it has to be called inside the handler, while the exception is still the current one.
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
