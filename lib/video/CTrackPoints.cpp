/*
 * Loads labelled track points into memory and paints those of one frame onto a colour tensor.
 * Points keep their label number, and the colour is looked up only when drawing, so read() has to
 * come before drawFrame().
 */
#include "video/CTrackPoints.h"

#include "video/CTrackFileReader.h"
#include "EFileError.h"
#include "NText.h"
#include "Palette.h"

// Points gather in a local vector and are swapped in after the whole file has parsed, so an
// exception midway leaves mPoints empty, though mFileName already names the new file.
void CTrackPoints::read(const char* aFilename, int aOnlyFrame) {
  mFileName = aFilename;
  mPoints.clear();
  CTrackFileReader in(aFilename);
  std::vector<Point> points;
  int label = 0;
  in.readAll(
      [&](int aTrack, int aLabel) {
        // drawFrame() indexes mR, mG and mB with this label without checking it again.
        if (aLabel < 0 || aLabel >= kPaletteSize)
          in.fail("label " + std::to_string(aLabel) + " of track " + std::to_string(aTrack) +
                  " is outside the palette (0 to " + std::to_string(kPaletteSize - 1) + ")");
        // Shared by both callbacks: each point takes the label reported last.
        label = aLabel;
      },
      [&](float x, float y, int frame) {
        if (aOnlyFrame == kAllFrames || frame == aOnlyFrame) points.push_back(Point{x, y, frame, label});
      });
  mPoints.swap(points);
}

void CTrackPoints::drawFrame(int aFrame, CTensor<float>& aLabelColor, CReporter& aReporter,
                             const std::vector<long long>* aColours) const {
  const int xSize = aLabelColor.xSize();
  const int ySize = aLabelColor.ySize();
  long long outside = 0;
  for (const Point& p : mPoints) {
    if (p.frame != aFrame) continue;
    // The pixel is the position truncated toward zero, so anything above -1
    // and below the extent lies on the image.
    if (!((double)p.x > -1.0 && (double)p.x < (double)xSize && (double)p.y > -1.0 && (double)p.y < (double)ySize)) {
      // NaN coordinates fail every comparison and land here too, before the casts to int.
      outside++;
      continue;
    }
    int red = mR[p.label], green = mG[p.label], blue = mB[p.label];
    if (aColours != nullptr) {
      // A label past the table becomes -1, sharing the throw with negative entries; points drawn
      // earlier stay painted.
      const long long colour = (size_t)p.label < aColours->size() ? (*aColours)[p.label] : -1;
      if (colour < 0)
        throw EFileError("track file " + NText::printable(mFileName) + ": label " + std::to_string(p.label) +
                         " is no class of the class table");
      // For example, 0xFF8000 splits into 255, 128 and 0.
      red = (int)(colour >> 16 & 255);
      green = (int)(colour >> 8 & 255);
      blue = (int)(colour & 255);
    }
    aLabelColor((int)p.x, (int)p.y, 0) = (float)red;
    aLabelColor((int)p.x, (int)p.y, 1) = (float)green;
    aLabelColor((int)p.x, (int)p.y, 2) = (float)blue;
  }
  if (outside > 0)
    aReporter.warning("track file " + NText::printable(mFileName) + ": " + std::to_string(outside) + " point" +
                      (outside == 1 ? "" : "s") + " of frame " + std::to_string(aFrame) + " outside the " +
                      std::to_string(xSize) + " x " + std::to_string(ySize) + " image " +
                      (outside == 1 ? "is" : "are") + " skipped");
}
