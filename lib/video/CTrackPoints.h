#ifndef CTRACKPOINTS_H
#define CTRACKPOINTS_H

#include <string>
#include <vector>

#include "CReporter.h"
#include "CTensor.h"

// The points of a track file as labelspread draws them: each point with the
// palette row of its track's label and its frame number, in file order. Read
// once, the points of any frame can be drawn without reading the file again.
class CTrackPoints {
public:
  // read() keeps the points of every frame.
  static const int kAllFrames = -1;

  // Reads aFilename, keeping the points of frame aOnlyFrame (every frame for
  // kAllFrames). A file that cannot be opened throws ETrackFileNotFound, a
  // malformed file or a track label outside the palette EFileError; either
  // leaves no point.
  void read(const char* aFilename, int aOnlyFrame = kAllFrames);

  // Draws the points of frame aFrame into aLabelColor (the image's extents,
  // at least three layers) in the palette colour of their track's label,
  // later points over earlier ones; other pixels keep their values. Points
  // outside the image are skipped and counted in a warning to aReporter.
  // With aColours, label k is drawn in aColours[k] (0xRRGGBB) instead; a
  // label beyond it or whose entry is negative throws EFileError.
  void drawFrame(int aFrame, CTensor<float>& aLabelColor, CReporter& aReporter,
                 const std::vector<long long>* aColours = nullptr) const;

  const std::string& fileName() const { return mFileName; }
  long long size() const { return (long long)mPoints.size(); }

private:
  struct Point {
    float x, y;
    int frame;
    int label;
  };
  std::string mFileName;
  std::vector<Point> mPoints;
};

#endif
