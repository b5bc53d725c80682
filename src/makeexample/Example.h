#ifndef MAKEEXAMPLE_EXAMPLE_H
#define MAKEEXAMPLE_EXAMPLE_H

// What makeexample's command line calls: the writers of the still scene,
// the video and the harder videos, and what their options are read into.

#include <string>
#include <vector>

namespace NExample {

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// The kinds of --motion: hard, and variants of it that each stress one
// thing: spin (objects turn many times over), enter (the ellipse comes in
// from the right after frame 0), return (the rectangle leaves on the left
// and comes back), light (the light dims and brightens over the frame).
enum Motion { kHard, kSpin, kEnter, kReturn, kLight };

bool parseMotion(const std::string& aName, Motion& aMotion);

// The pictures of a comma-separated list.
std::vector<Picture> readPictures(const std::string& aList);

// The still scene: image, segmentations, strokes, truth and a track file of
// the strokes over three frames, drifting by a fraction of a pixel so that
// every frame marks the same pixel.
int writeStill(const std::string& aBase, int w, int h, int aLabels);

// A video of aFrames frames: per frame f the image BASE_ffff.ppm, its
// segmentations BASE_ffff_seg0 ... and truth BASE_ffff_truth.ppm; one track
// file BASE_tracks.dat whose tracks start on the strokes of frame 0 and
// follow their objects.
int writeVideo(const std::string& aBase, int w, int h, int aLabels, int aFrames);

// The harder video: per frame BASE_ffff.ppm and BASE_ffff_truth.ppm, and the
// strokes of frame 0, BASE_strokes.ppm. No segmentations and no tracks: they
// are what the programs under test make.
int writeHardVideo(const std::string& aBase, int w, int h, int aLabels, int aFrames,
                   const std::vector<Picture>& aPictures, Motion aMotion, int aStrokesFrame);

}  // namespace NExample

#endif
