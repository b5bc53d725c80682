#ifndef MAKEEXAMPLE_EXAMPLESCENE_H
#define MAKEEXAMPLE_EXAMPLESCENE_H

// What the parts of makeexample share: the scenes, the hashing behind their
// noise, the strokes and the track file writer.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "COutputFile.h"
#include "Example.h"

namespace NExample {

uint32_t hash4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// Integer in [-aRange, aRange] from a hash.
int noise(uint32_t aHash, int aRange);

struct Scene {
  int w, h;
  double s;  // scale relative to 320 x 240
  int frame = 0;  // frame of a video (0 for a still scene)
  // Whole-pixel shift of every object (index 1..3) at this frame; the
  // background (index 0) stays.
  int dx[4] = {0, 0, 0, 0}, dy[4] = {0, 0, 0, 0};
  std::vector<int> object;  // 0 background, 1..3 objects
};

// Colour of a pixel: base colour, a texture per object (moving with it), and
// noise that changes from frame to frame.
void colourAt(const Scene& sc, int aX, int aY, int aObject, int aRGB[3]);

// A stroke: a thick line segment from (x0, y0) to (x1, y1) in relative
// coordinates, carrying the label of the object it lies in.
struct Stroke {
  double x0, y0, x1, y1;
  int object;
};

// Label of an object: 0 for the background, the objects share labels 1 to
// aLabels - 1 in turn.
int labelOf(int aObject, int aLabels);

// Triangle wave of period 16 through 0, 4, 0, -4: an object's step count
// from its place at frame 0.
int swing(int aFrame);

// The scene at a frame: every object shifted by whole pixels, a few per frame
// (frame 0: the still scene).
Scene makeScene(int aW, int aH, int aFrame);

// Writes BASE.ppm and the nested segmentations BASE_seg0 ... BASE_seg2;
// returns the segment keys of the finest one.
std::vector<long long> writeImageAndSegmentations(const Scene& sc, const std::string& aBase);

// Label of every pixel covered by a stroke (-1 elsewhere). Strokes keep off
// the boundaries of the finest segmentation (keys aKey0) and stay well inside
// their object.
std::vector<int> strokeLabels(const Scene& sc, const std::vector<long long>& aKey0, int aLabels);

// True labelling: the label colour of every pixel's object, i.e. the colour
// of the strokes drawn on that object.
void writeTruth(const Scene& sc, int aLabels, const std::string& aPath);

// Track file: every fourth labelled pixel in raster order becomes a track
// over aFrames frames; aPosition(pixel index, frame, x, y) gives its position.
template <class Position>
void writeTracks(const std::vector<int>& aLabel, int aFrames, const std::string& aPath, Position aPosition) {
  std::vector<long long> picked;
  long long seen = 0;
  for (long long i = 0; i < (long long)aLabel.size(); i++)
    if (aLabel[i] >= 0 && (seen++ % 4) == 0) picked.push_back(i);
  COutputFile out(aPath);
  FILE* file = out.file();
  fprintf(file, "%d\n%d\n", aFrames, (int)picked.size());
  for (long long i : picked) {
    fprintf(file, "%d %d\n", aLabel[i], aFrames);
    for (int f = 0; f < aFrames; f++) {
      double x = 0.0, y = 0.0;
      aPosition(i, f, x, y);
      fprintf(file, "%.2f %.2f %d\n", x, y, f);
    }
  }
  out.commit();
}

// The harder video (--motion hard): three objects that move 2 to 8 pixels a
// frame (at 320 x 240), bounce off the sides of the frame, turn about their
// centres and pass in front of one another, on a still background. Textures
// move and turn with their object: the procedural ones of the still scene,
// or pictures given with --textures.
struct Pose {
  double x, y, angle;
};

struct HardScene {
  int w, h;
  double s;
  Pose pose[4];
  const std::vector<Picture>* pictures;
  Motion motion = kHard;
  double gain[2] = {1.0, 1.0};  // light on the left and right edges of the frame
};

// Object 1 disc, 2 rectangle, 3 ellipse; drawn front to back 3, 1, 2.
HardScene makeHardScene(int aW, int aH, int aFrame, const std::vector<Picture>& aPictures, Motion aMotion = kHard);

// The point (aX, aY) of the frame in the coordinates of object aObject.
void toObject(const HardScene& sc, int aObject, double aX, double aY, double& aU, double& aV);

// Front-most object at the pixel centre (aX, aY); 0 for the background.
int hardObjectAt(const HardScene& sc, int aX, int aY);

void hardColourAt(const HardScene& sc, int aFrame, int aX, int aY, int aObject, int aRGB[3]);

}  // namespace NExample

#endif
