/*
 * Draws the track points of one or more frames into label images of the input image's size. run
 * checks the arguments, takes the image size, reads the track file once and calls writeLabelImage
 * per frame. That function narrows the labels to those seen in the frame, marks the points in one
 * layer per label, and colours the marked pixels. The steps share the namespace's global
 * variables, so the size and the tracks must be set before a frame is drawn, and the label
 * numbering is put back after each frame.
 */
#include "TrackRaster.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "video/CTrackFileReader.h"
#include "CCommandLine.h"
#include "video/CFrameRange.h"
#include "CUtility.h"
#include "EFileError.h"
#include "ExitStatus.h"
#include "NText.h"
#include "Palette.h"

namespace NTrackraster {

CVector<CSimpleTrack> mTracks;
CVector<int> mapToProperLabel;
// The meaning changes during a run: after readTracks it counts the file's labels, after
// keepLabelsAtFrame and getSegmentation those of one frame. Code that needs the file's count must
// save it first, as run does.
int mLabNo = 0;
int mXSize = 0, mYSize = 0, mZSize = 0;
std::string mInputImg;
std::string mInputDir;
std::string mInputEnd;
std::string mTrackFile;

namespace {

bool onImage(float x, float y) {
  // Positions are later cut to int, which rounds towards zero, so -0.5 lands in column 0 and
  // belongs to the image while -1.0 does not. At a width of 16, 15.9 lands in column 15 and 16.0
  // is outside. NaN fails each comparison and counts as outside.
  return (double)x > -1.0 && (double)x < (double)mXSize && (double)y > -1.0 && (double)y < (double)mYSize;
}

// The point of aTrack at aFrame (the point at position aFrame - frame of its
// first point), or nullptr when the track has none there.
const CPoint* pointAtFrame(const CSimpleTrack& aTrack, int aFrame) {
  const int n = aTrack.mPoints.size();
  if (n == 0) return nullptr;
  // The difference is taken in long long since two int frames far apart could overflow. With a
  // first point at frame 5, frame 7 gives position 2, and frame 4 gives -1, which is no point.
  const long long d = (long long)aFrame - aTrack.mPoints(0).mFrame;
  if (d < 0 || d >= n) return nullptr;
  return &aTrack.mPoints((int)d);
}

}  // namespace

bool readTracks(const char* aFilename) {
  CTrackFileReader in(aFilename);
  CVector<int> table(kFileLabels);
  for (int i = 0; i < kFileLabels; i++) table(i) = -1;
  // Tracks and points are collected in growing lists: the counts in the file
  // are not trusted for allocation before the numbers they announce are read.
  std::vector<int> labels;
  std::vector<std::vector<CPoint>> points;
  int next = 0;
  // The first callback opens a track and the second adds to the last one opened, so points.back()
  // relies on a track being announced before its points.
  in.readAll(
      [&](int aTrack, int aLabel) {
        // This check must come before table is indexed, as the table has just kFileLabels entries.
        if (aLabel < 0 || aLabel >= kFileLabels)
          in.fail("label " + std::to_string(aLabel) + " of track " + std::to_string(aTrack) + " is outside 0 to " +
                  std::to_string(kFileLabels - 1));
        // File labels 7, 3, 7 in this order give table(7) = 0 and table(3) = 1, with next ending
        // at 2.
        if (table(aLabel) < 0) table(aLabel) = next++;
        labels.push_back(aLabel);
        points.emplace_back();
      },
      [&](float x, float y, int frame) { points.back().emplace_back(x, y, frame); });
  const int trackNo = (int)labels.size();

  // The globals are first changed here, after the whole file has been read, so a failure above
  // leaves the former tracks and labels as they were.
  mTracks.setSize(trackNo);
  for (int i = 0; i < trackNo; i++) {
    CSimpleTrack& track = mTracks(i);
    track.mLabel = table(labels[i]);
    const std::vector<CPoint>& src = points[i];
    track.mPoints.setSize((int)src.size());
    for (size_t p = 0; p < src.size(); p++) track.mPoints((int)p) = src[p];
  }
  mapToProperLabel = table;
  mLabNo = trackNo <= 0 ? 1 : next;
  return true;
}

void keepLabelsAtFrame(int aFrame) {
  // Indexed by the current label; -1 means that no point on the image has been found for it yet.
  std::vector<int> position(mLabNo > 0 ? mLabNo : 0, -1);
  int count = 0;
  for (int i = 0; i < mTracks.size(); i++) {
    const int label = mTracks(i).mLabel;
    const CPoint* p = pointAtFrame(mTracks(i), aFrame);
    if (p != nullptr && onImage(p->mx, p->my) && label >= 0 && label < (int)position.size() && position[label] < 0)
      position[label] = count++;
  }
  // Labels count in the order of their first appearance in the file, as before.
  int next = 0;
  // The loop above numbers labels in track order, which can differ from label order. If tracks
  // carry labels 0, 1, 0 and just the last two have a point here, it gives label 1 the number 0
  // and label 0 the number 1. Renumbering by index turns this into 0 for 0 and 1 for 1.
  for (int& k : position)
    if (k >= 0) k = next++;
  for (int i = 0; i < mTracks.size(); i++) {
    int& label = mTracks(i).mLabel;
    label = label >= 0 && label < (int)position.size() ? position[label] : -1;
  }
  // The map is changed by the same table as the tracks, so a file label still leads to the number
  // its tracks carry, or to -1.
  for (int i = 0; i < mapToProperLabel.size(); i++) {
    int& label = mapToProperLabel(i);
    if (label >= 0) label = label < (int)position.size() ? position[label] : -1;
  }
  mLabNo = count;
}

void getSegmentation(CTensor<float>& aLabels, int aFrame) {
  // The points are marked in place; layers of labels without a point on the
  // image are dropped afterwards.
  CTensor<float>& work = aLabels;
  const int layers = work.zSize();
  long long outside = 0;
  for (int i = 0; i < mTracks.size(); i++) {
    const CSimpleTrack& track = mTracks(i);
    const CPoint* p = pointAtFrame(track, aFrame);
    if (p == nullptr) continue;
    if (!onImage(p->mx, p->my)) {
      // Counted before the label is looked at, so the warning also covers points of tracks whose
      // label keepLabelsAtFrame has set to -1.
      outside++;
      continue;
    }
    // A label of -1 or one beyond the layers is passed over. The cast is within the image because
    // onImage has been checked.
    if (track.mLabel >= 0 && track.mLabel < layers) work((int)p->mx, (int)p->my, track.mLabel) = 1.0f;
  }
  if (outside > 0)
    std::cerr << "Warning: track file " << NText::printable(mTrackFile) << ": " << outside << " point" << (outside == 1 ? "" : "s")
              << " of frame " << aFrame << " outside the " << mXSize << " x " << mYSize << " image "
              << (outside == 1 ? "is" : "are") << " skipped" << std::endl;

  // Layers lie one after the other in memory, so layer l starts at l * plane.
  const long long plane = (long long)work.xSize() * work.ySize();
  std::vector<int> present;
  for (int l = 0; l < layers && l < mLabNo; l++) {
    const float* layer = work.data() + l * plane;
    for (long long i = 0; i < plane; i++)
      if (layer[i] > 0.0f) {
        present.push_back(l);
        break;
      }
  }
  mLabNo = (int)present.size();
  // After keepLabelsAtFrame each layer has at least one mark, so this return is the usual way out.
  // Dropping layers below does not renumber the labels in mTracks; they would no longer match the
  // layer numbers.
  if ((int)present.size() == layers) return;
  CTensor<float> kept(work.xSize(), work.ySize(), (int)present.size());
  for (size_t j = 0; j < present.size(); j++) {
    const float* src = work.data() + present[j] * plane;
    float* dst = kept.data() + (long long)j * plane;
    for (long long i = 0; i < plane; i++) dst[i] = src[i];
  }
  aLabels = kept;
}

void labelsToConf(CTensor<float>& aLabels, CMatrix<float>& aConf) {
  // Layer count and both extents are limited to what the two arrays share, so arrays of different
  // sizes are not read or written past their ends.
  const int layers = mLabNo < aLabels.zSize() ? mLabNo : aLabels.zSize();
  if (layers <= 0) return;
  const int xSize = aConf.xSize() < aLabels.xSize() ? aConf.xSize() : aLabels.xSize();
  const int ySize = aConf.ySize() < aLabels.ySize() ? aConf.ySize() : aLabels.ySize();
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      float c = 0.0f;
      for (int k = 0; k < layers; k++)
        if (aLabels(x, y, k) > 0.5f) {
          c = 1.0f;
          break;
        }
      aConf(x, y) = c;
    }
}

namespace {

const char* const kHelp =
    "usage: trackraster [OPTIONS] IMAGE TRACKFILE FRAME\n"
    "       trackraster --frames FIRST:LAST [OPTIONS] IMAGE TRACKFILE\n"
    "\n"
    "Draws the points of frame FRAME of the track file TRACKFILE into a sparse-label\n"
    "image of IMAGE's size, written next to IMAGE as NAME_labelsFFFF.ppm: each point\n"
    "in its label's colour, pure white elsewhere.\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  --frames FIRST:LAST  every frame from FIRST to LAST, the track file read\n"
    "                 once; each label image as the run with that FRAME writes it\n"
    "  --ignore-orientation  size the label images by a JPEG image's pixels as\n"
    "                 stored, not by the EXIF orientation viewers show\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "Example:\n"
    "  trackraster examples/scene.ppm examples/scene_tracks.dat 0\n";

// Writes DIR/NAME_labelsFFFF.ppm for frame aFrame of the tracks read, whose
// file has aFileLabels labels.
void writeLabelImage(int aFrame, int aFileLabels) {
  // keepLabelsAtFrame sizes its table by mLabNo, and the previous frame may have left a smaller
  // count there.
  mLabNo = aFileLabels;
  // The labels of the frame are counted from the tracks alone, before one
  // plane per label is allocated. That renumbers the tracks' labels for this
  // frame; the file's numbering is restored for the next one.
  std::vector<int> fileLabels(mTracks.size());
  for (int i = 0; i < mTracks.size(); i++) fileLabels[i] = mTracks(i).mLabel;
  const CVector<int> fileMap = mapToProperLabel;
  // Restoring in a destructor covers the exception below as well as the normal end. It refers to
  // fileLabels and fileMap, so these must be declared before it, and mTracks must keep its size
  // until it has run.
  struct Restore {
    std::vector<int>& labels;
    const CVector<int>& map;
    ~Restore() {
      for (int i = 0; i < mTracks.size(); i++) mTracks(i).mLabel = labels[i];
      mapToProperLabel = map;
    }
  } restore{fileLabels, fileMap};
  keepLabelsAtFrame(aFrame);
  // Checked before the layers are allocated, and because the label number is used as an index into
  // the palette.
  if (mLabNo > kPaletteSize)
    throw EFileError("track file " + mTrackFile + ": " + std::to_string(mLabNo) + " labels at frame " +
                     std::to_string(aFrame) + ", at most " + std::to_string(kPaletteSize) +
                     " can be drawn (one colour each)");
  CTensor<float> labels(mXSize, mYSize, mLabNo, 0.0f);
  CMatrix<float> conf(mXSize, mYSize, 0.0f);
  getSegmentation(labels, aFrame);
  labelsToConf(labels, conf);

  // The label image has three channels, also for a grey input image.
  CTensor<float> output(mXSize, mYSize, 3, 255.0f);
  for (int y = 0; y < mYSize; y++)
    for (int x = 0; x < mXSize; x++) {
      // Pixels without a label keep the white the picture was filled with; a frame without points
      // on the image comes out all white.
      if (conf(x, y) != 1.0f) continue;
      // There is no break, so where points of several labels share a pixel the highest label
      // number gives the colour.
      for (int k = 0; k < mLabNo; k++)
        if (labels(x, y, k) == 1.0f) {
          output(x, y, 0) = (float)mR[k];
          output(x, y, 1) = (float)mG[k];
          output(x, y, 2) = (float)mB[k];
        }
    }

  char suffix[64];
  // Four digits are a minimum: frame 7 gives _labels0007.ppm and frame 12345 gives
  // _labels12345.ppm.
  snprintf(suffix, sizeof(suffix), "_labels%04d.ppm", aFrame);
  const std::string outPath = mInputDir + mInputImg + suffix;
  std::cout << "write label image:      " << NText::printable(outPath) << std::endl;
  output.writeToPPM(outPath.c_str());
}

// Most frames one run writes.
const long long kMaxFrames = 10000000;

}  // namespace

int run(int argc, char** argv) {
  CCommandLine commandLine("trackraster", {{"frames", true}, {"ignore-orientation", false}});
  const int status = commandLine.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  const std::vector<std::string>& args = commandLine.positional();
  // With --frames FIRST:LAST the frames come from the range: IMAGE TRACKFILE.
  CFrameRange frames;
  const bool hasFrames = commandLine.has("frames");
  if (hasFrames) {
    if (!frames.parse(commandLine.value("frames")))
      return commandLine.usageError("--frames takes FIRST:LAST, two whole numbers with FIRST not above LAST, got \"" +
                                    NText::printable(commandLine.value("frames")) + "\"");
    if (frames.count() > kMaxFrames)
      return commandLine.usageError("--frames " + commandLine.value("frames") + " gives " +
                                    std::to_string(frames.count()) + " frames, at most " + std::to_string(kMaxFrames) +
                                    " are taken");
    if (args.size() != 2) return commandLine.usageError("--frames takes two arguments: IMAGE TRACKFILE");
  } else if (args.size() < 3) {
    std::cout << "- argument 1 : input image (ppm)" << std::endl
              << "- argument 2 : track file (dat)" << std::endl
              << "- argument 3 : frame number (0, 1, 2, ...)" << std::endl;
    return kExitUsage;
  }
  mInputImg = args[0];
  mTrackFile = args[1];
  double frameValue;
  // frameValue is compared after the text has proved to be a number. The limit is -1.0 and not 0
  // because the fraction is cut off: -0.5 becomes frame 0.
  if (!hasFrames && (!NText::isDecimalNumber(args[2], frameValue) || frameValue <= -1.0))
    return commandLine.usageError("FRAME (argument 3) must be a number, 0 or more, got \"" +
                                  NText::printable(args[2]) + "\"");
  // A fraction is cut off: 3.9 is frame 3.
  const int frame = hasFrames ? frames.first() : NText::truncatedInt(args[2].c_str());
  // mInputImg is both the input path and the place for the bare name, so the full path is put
  // together again from the three parts below.
  CUtility::decomposeFileName(&mInputImg, &mInputDir, &mInputImg, &mInputEnd);

  const std::string imagePath = mInputDir + mInputImg + mInputEnd;
  {
    // Only the image's size is used.
    CTensor<float> image;
    const bool raw = commandLine.has("ignore-orientation");
    int orientation = 1;
    image.readFromPPM(imagePath.c_str(), raw ? CImageFile::kRawOrientation : 0, &orientation);
    std::cout << "load input file:        " << NText::printable(imagePath)
              << CImageFile::orientationNote(orientation, !raw) << std::endl;
    mXSize = image.xSize();
    mYSize = image.ySize();
    mZSize = image.zSize();
  }

  std::cout << "read Track file:        " << NText::printable(mTrackFile) << std::endl;
  readTracks(mTrackFile.c_str());

  // writeLabelImage overwrites mLabNo, so the file's count is kept here and handed to each call.
  const int fileLabels = mLabNo;
  if (!hasFrames) {
    writeLabelImage(frame, fileLabels);
    return kExitOk;
  }
  // The counter is long long so that it can step past a last frame equal to the largest int and
  // end the loop.
  for (long long f = frames.first(); f <= frames.last(); f++) writeLabelImage((int)f, fileLabels);
  return kExitOk;
}

}  // namespace NTrackraster
