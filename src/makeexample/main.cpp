// Writes a small synthetic scene for labelspread: a colour image of a few
// textured, noisy objects on a background, three nested segmentation files
// that follow the objects' edges, a sparse-label image with a few strokes per
// object, a track file with the same points and the true labelling (every
// pixel in the colour of the label whose strokes lie on its object), against
// which labelscore measures a result.
//
//   makeexample [--frames N] [folder [width height [labels [name]]]]
//
// Defaults: folder "examples", 320 x 240, 4 labels, name "scene". With
// --frames N it writes a short video instead: the objects move a few pixels
// per frame, one track file follows them, and every frame has its image,
// segmentations and true labelling. The output
// depends only on the arguments (integer hashing, no library random numbers),
// so every machine writes the same bytes.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CCommandLine.h"
#include "COutputFile.h"
#include "EFileError.h"
#include "Example.h"
#include "ExitStatus.h"

using namespace NExample;

namespace {

// A whole decimal number (digits only, at most 9 of them) or -1.
int wholeNumber(const char* aText) {
  int v = 0, digits = 0;
  for (const char* c = aText; *c; c++, digits++) {
    if (*c < '0' || *c > '9' || digits == 9) return -1;
    v = v * 10 + (*c - '0');
  }
  return digits > 0 ? v : -1;
}

const char* const kHelp =
    "usage: makeexample [OPTIONS] [folder [width height [labels [name]]]]\n"
    "\n"
    "Writes a synthetic scene into folder (made when missing): NAME.ppm, its\n"
    "segmentations NAME_seg0 ... NAME_seg2, strokes NAME_labels.ppm, the true\n"
    "labelling NAME_truth.ppm and a track file NAME_tracks.dat over three frames.\n"
    "Defaults: examples 320 240 4 scene; width and height 16 to 8192, labels 2 to 4.\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  --frames N     a video of N frames (1 to 10000) instead: the objects move a\n"
    "                 few pixels per frame; per frame NAME_ffff.ppm (ffff: the frame,\n"
    "                 four digits), NAME_ffff_seg0 ... NAME_ffff_seg2 and\n"
    "                 NAME_ffff_truth.ppm; one track file NAME_tracks.dat\n"
    "                 following the objects\n"
    "  --motion hard  with --frames: objects that move 2 to 8 pixels a frame, turn\n"
    "                 and pass in front of one another; per frame NAME_ffff.ppm and\n"
    "                 NAME_ffff_truth.ppm, the strokes of frame 0 NAME_strokes.ppm,\n"
    "                 no segmentations and no track file\n"
    "  --motion spin|enter|return|light  as hard, with objects that turn many\n"
    "                 times over (spin), one that comes in after frame 0\n"
    "                 (enter), one that leaves and comes back (return), or light\n"
    "                 that dims and brightens (light)\n"
    "  --strokes-frame F  with --motion: also the strokes of frame F (1 to N - 1),\n"
    "                 NAME_strokes_ffff.ppm\n"
    "  --textures A[,B...]  with --motion hard: pictures for the textures, the first\n"
    "                 for the background, the next ones for the objects in turn\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "Examples:\n"
    "  makeexample /tmp/big 1280 960 2 scene\n"
    "  makeexample --frames 20 /tmp/video 320 240 4 clip\n";

// Creates aFolder and the folders above it that are missing (as mkdir -p).
void makeFolders(const std::string& aFolder) {
  for (size_t end = aFolder.find('/', 1);; end = aFolder.find('/', end + 1)) {
    const std::string part = aFolder.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw EFileError("cannot create folder " + part + ": " + strerror(errno));
    if (end == std::string::npos) break;
  }
  struct stat st;
  if (stat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFileError(aFolder + " is not a folder");
}

int usage() {
  std::cerr << "usage: makeexample [--frames N] [folder [width height [labels [name]]]]" << std::endl
            << "  width, height at least 16; labels 2 to 4" << std::endl;
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  CCommandLine commandLine("makeexample",
                           {{"frames", true}, {"motion", true}, {"textures", true}, {"strokes-frame", true}});
  const int status = commandLine.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  int frames = 0;
  if (commandLine.has("frames")) {
    frames = wholeNumber(commandLine.value("frames").c_str());
    if (frames < 1 || frames > 10000)
      return commandLine.usageError("--frames takes a whole number of frames from 1 to 10000, got \"" +
                                    commandLine.value("frames") + "\"");
  }
  const bool hard = commandLine.has("motion");
  Motion motion = kHard;
  if (hard && (!parseMotion(commandLine.value("motion"), motion) || frames == 0))
    return commandLine.usageError("--motion takes hard, spin, enter, return or light, with --frames");
  int strokesFrame = -1;
  if (commandLine.has("strokes-frame")) {
    strokesFrame = wholeNumber(commandLine.value("strokes-frame").c_str());
    if (!hard || strokesFrame < 1 || strokesFrame >= frames)
      return commandLine.usageError("--strokes-frame takes a frame from 1 to N - 1, with --motion");
  }
  if (commandLine.has("textures") && !hard) return commandLine.usageError("--textures goes with --motion hard");
  const std::vector<std::string>& args = commandLine.positional();
  const size_t count = args.size();
  std::string folder = count > 0 ? args[0] : "examples";
  int w = 320, h = 240, labels = 4;
  std::string name = "scene";
  if (count == 2 || count > 5) return usage();
  if (count > 2) {
    w = wholeNumber(args[1].c_str());
    h = wholeNumber(args[2].c_str());
  }
  if (count > 3) labels = wholeNumber(args[3].c_str());
  if (count > 4) name = args[4];
  if (w < 16 || h < 16 || w > 8192 || h > 8192 || labels < 2 || labels > 4) return usage();

  try {
    makeFolders(folder);
    const std::string base = folder + "/" + name;
    if (hard)
      return writeHardVideo(base, w, h, labels, frames, readPictures(commandLine.value("textures")), motion,
                            strokesFrame);
    return frames > 0 ? writeVideo(base, w, h, labels, frames) : writeStill(base, w, h, labels);
  } catch (...) {
    return reportFailure();
  }
}
