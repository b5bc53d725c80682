#ifndef POINTTRACK_CPOINTTRACKER_H
#define POINTTRACK_CPOINTTRACKER_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CFlowField.h"
#include "CSureLabels.h"

// Finished tracks in the track-file format, streamed: each track's record is
// written to an unnamed temporary file the moment it ends, and commit() puts
// the header (frame count, track count) and the records into the output
// file, which appears whole or not at all. The points of running tracks go
// to a second unnamed file in blocks of kBlock (spill()), so a track that
// runs through a long video keeps only its last block in memory.
class CTrackWriter {
public:
  static const int kBlock = 64;

  CTrackWriter();
  ~CTrackWriter();
  CTrackWriter(const CTrackWriter&) = delete;
  CTrackWriter& operator=(const CTrackWriter&) = delete;

  // Stores kBlock points (x, y pairs) of a running track; returns where.
  long long spill(const float* aXY);
  // One track: label, the blocks aSpilled, then aCount points aXY, from
  // frame aFirstFrame on; positions in pixel-index coordinates (the file's
  // are half a pixel more, so that truncation gives the pixel). aBackward:
  // the points were met going back in time, aFirstFrame being the latest;
  // they are written in the order of the frames.
  void add(int aLabel, int aFirstFrame, const std::vector<long long>& aSpilled, const float* aXY, int aCount,
           bool aBackward = false);
  long long count() const { return mCount; }
  void commit(const std::string& aFilename, int aLength);

private:
  FILE* mBody = nullptr;
  FILE* mSpill = nullptr;
  long long mSpillEnd = 0;
  long long mCount = 0;
};

// The colours of each label at the labelled frames (a histogram of 8 x 8 x 8
// bins of its sure pixels), for tracks on what no labelled track is near:
// an object that comes out from behind another or back into the frame.
class CLabelColours {
public:
  // Adds the sure pixels of aSure, coloured by aRGB (interleaved, its size).
  void add(const CSureLabels& aSure, const std::vector<unsigned char>& aRGB);
  // The label whose share of its pixels in the bin of (aR, aG, aB) is at
  // least kRatio times every other label's and at least kShare; else -1.
  int labelOf(int aR, int aG, int aB) const;
  static constexpr double kRatio = 8.0;
  static constexpr double kShare = 0.01;

private:
  std::vector<std::vector<double>> mCounts;  // per label, 512 bins
  std::vector<double> mTotals;
};

// Long-term point tracks along chained dense flow. A track moves by the
// forward flow at its position (bilinear); it ends where the backward flow
// at its new position does not bring it back (occlusion, leaving the
// frame), at a motion boundary (large flow gradient) or when it leaves the
// frame. After every step a track starts at the centre of every cell of a
// grid of the given spacing that holds no track.
//
// With a sure-label map of frame aLabelFrame, a track takes the label under
// its position at that frame where the map is sure; tracks that are not
// sure there, and tracks that start after it, are dropped. Without one
// every track gets label 0.
//
// Following labels (Settings::labelled): labels travel with the video. At
// each labelled frame a track takes the label of that frame's sure map
// under it: a track labelled by its neighbours takes it for its whole life;
// one labelled by another labelled frame ends, and a new one goes on with
// this frame's label. After every step an unlabelled track takes
// the label of the labelled tracks around it when they all have one label
// and at least kSpreadVotes of them move as it does (the same object), in
// kSpreadFrames steps running, from then on (its earlier points are left
// out: they may lie on what it was dragged off); a
// labelled track whose neighbours moving as it does are at least
// kDropVotes, all of one other label and none of its own, has drifted onto
// another object and ends. A label from a labelled frame is the whole
// track's; tracks still unlabelled when they end are dropped. Settings::direction
// -1 runs the frames backwards (the tracks are written in frame order).
class CPointTracker {
public:
  struct Settings {
    int spacing = 4;
    const CSureLabels* sure = nullptr;
    int labelFrame = -1;
    // Following labels: the labelled frames and their sure maps.
    std::vector<std::pair<int, const CSureLabels*>> labelled;
    int direction = 1;
    // With the frames' colours (step's aToRGB): tracks with no labelled
    // track near take a label its colours make sure of, 3 steps running.
    const CLabelColours* colours = nullptr;
  };
  static constexpr int kSpreadVotes = 2;
  static constexpr int kDropVotes = 3;
  static constexpr int kSpreadFrames = 3;
  // Two tracks move alike when their last steps differ by at most
  // kAlikeMotion pixels plus kAlikeTurn times their distance.
  static constexpr double kAlikeMotion = 0.5;
  static constexpr double kAlikeTurn = 0.12;

  CPointTracker(const Settings& aSettings, int aWidth, int aHeight, CTrackWriter& aWriter);

  // Starts the tracks of the first frame.
  void start(int aFrame);
  // Moves every track from the current frame (grey bytes aFrom) to the next
  // (aTo) with the flow to it (aForward) and back (aBackward), ends those
  // that fail, then fills the gaps.
  void step(const std::vector<unsigned char>& aFrom, const std::vector<unsigned char>& aTo, const CFlowField& aForward,
            const CFlowField& aBackward, const std::vector<unsigned char>* aToRGB = nullptr);
  // Ends every track still running.
  void finish();

  int frame() const { return mFrame; }
  size_t running() const { return mTracks.size(); }

  // Whether a point moved by aForward from (aX, aY) to (aX + u, aY + v) is
  // kept: inside the frame, forward and backward flow agree and no motion
  // boundary lies under it. Positions in pixel-index coordinates.
  static bool follows(const CFlowField& aForward, const CFlowField& aBackward, double aX, double aY, double& aNewX,
                      double& aNewY);
  // How far, in pixels, the grey 5 x 5 patch (bilinear samples) around
  // (aNewX, aNewY) in aTo seems to lie from the one around (aX, aY) in
  // aFrom: their mean absolute difference over the patch's mean gradient
  // (plus kPatchNoise, so that flat, noisy patches count as unsure). A point
  // that the flow drags across a motion boundary changes its look: its
  // track ends where this exceeds kPatchShift.
  static double patchShift(const std::vector<unsigned char>& aFrom, const std::vector<unsigned char>& aTo, int aWidth,
                           int aHeight, double aX, double aY, double aNewX, double aNewY);
  static constexpr double kPatchShift = 1.0;
  // Following labels, a label spreads from track to track, and so would the
  // wrong label of a track dragged across an occlusion: the patch must hold
  // closer there.
  static constexpr double kFollowPatchShift = 0.6;
  static constexpr double kPatchNoise = 2.0;
  // No track starts closer than this to the frame's border.
  static constexpr float kBorderMargin = 6.0f;

private:
  struct Track {
    int firstFrame;
    int label;
    std::vector<float> xy;  // the last points, pixel-index coordinates, two per frame
    std::vector<long long> spilled;  // the points before them, in the writer's blocks
    float du = 0.0f, dv = 0.0f;  // the last step's motion
    bool moved = false;
    bool sure = false;  // labelled by a labelled frame, not by its neighbours
    int candidate = -1, streak = 0;  // the neighbours' label, steps running
    int points() const { return (int)(spilled.size() * CTrackWriter::kBlock + xy.size() / 2); }
  };

  bool following() const { return !mSettings.labelled.empty(); }
  void fillGaps();
  // aDropLast: the last point is left out (it lies where the track went wrong).
  void end(Track& aTrack, bool aDropLast = false);
  // Following labels: the sure map of a labelled frame, then the labels of
  // the neighbours.
  void takeLabelledFrame();
  void spreadLabels(const std::vector<unsigned char>* aRGB);
  // Takes the label at the label frame; false when the track is dropped.
  bool labelAtLabelFrame(Track& aTrack) const;

  Settings mSettings;
  int mWidth, mHeight;
  int mFrame = 0;
  CTrackWriter& mWriter;
  std::vector<Track> mTracks;
};

// The baseline: the label picture of the first frame carried along the
// chained backward flow: every pixel of a later frame takes the label of the
// point of the first frame it flows back to.
class CCarriedLabels {
public:
  CCarriedLabels(int aWidth, int aHeight, const std::vector<int>& aLabels);
  void step(const CFlowField& aBackward);
  // Writes the current frame's labels in their palette colours.
  void write(const std::string& aFilename) const;

private:
  int mWidth, mHeight;
  std::vector<int> mLabels;   // of the first frame, as palette rows
  std::vector<float> mOrigin;  // per pixel its position in the first frame
};

#endif
