/*
 * Turns the command line into a RunInputs, loads the images it names, and names and writes the
 * result pictures. parseCommandLine comes first and checks the arguments; loadInputs then reads
 * the image and the segmentation files, making missing ones on request; createOutputFolder sets
 * mResultDir, which writePicture needs. Besides RunInputs, the steps share process-wide variables
 * such as mInputDir, mInputImg, mInputEnd, mXSize and mYSize, and some of these change meaning
 * between steps, so the order matters. Argument errors come back as exit statuses, unusable files
 * as exceptions.
 */
#include "RunInputs.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "CCommandLine.h"
#include "CUtility.h"
#include "EFileError.h"
#include "Globals.h"
#include "NImage.h"
#include "NText.h"
#include "SegmentationFiles.h"

namespace {

// Printed when fewer than three positional arguments are left after the options. It counts
// arguments from 1, so argument N is args[N - 1] in parseCommandLine; the starred ones may be left
// out.
void printUsage() {
  std::cout << "input image name missing! " << std::endl
            << "The program needs 3 arguments (plus 2 optional arguments):" << std::endl
            << "- argument 1 : image file (ppm)" << std::endl
            << "- argument 2 : number of hierarchy levels" << std::endl
            << "- argument 3 : initial sparse labels (ppm)" << std::endl
            << "- argument 3 : initial sparse labels (track-file; needs argument 4) " << std::endl
            << "- argument 4*: frame number in track file [set to 0 if ppm is given]" << std::endl
            << "- argument 5*: regularization parameter alpha [default = 0.3]" << std::endl
            << "- argument 6*: output [default = 0]" << std::endl
            << "              (0: dense region image," << std::endl
            << "               1: 0 plus dense regions overlayed to original image," << std::endl
            << "               2: as 1 with initial labels)" << std::endl
            << "- argument 7*: output folder" << std::endl;
}

// Handed to CCommandLine::parse. A new option needs an entry here and in the option table of
// parseCommandLine, and the defaults in square brackets have to agree with the values set there,
// such as 0.3 for ALPHA.
const char* const kHelp =
    "usage: labelspread [OPTIONS] IMAGE LEVELS LABELS [FRAME [ALPHA [OUTPUT [FOLDER]]]]\n"
    "\n"
    "Spreads the labelled pixels of LABELS over every pixel of IMAGE, guided by\n"
    "the segmentation files IMAGE_seg0 ... IMAGE_seg<LEVELS-1>.\n"
    "\n"
    "  IMAGE   input image\n"
    "  LEVELS  number of segmentation files NAME_seg0 ... to read (0: none)\n"
    "  LABELS  sparse-label image (looked for in IMAGE's directory), or a track\n"
    "          file ending in .dat (opened as given; needs FRAME)\n"
    "  FRAME   frame of the track file [ignored for a label image]\n"
    "  ALPHA   weight of the data term, at least 0 and below 1 [0.3]\n"
    "  OUTPUT  0: soft and hard labelling; 1: also the result over the image;\n"
    "          2: as 1 with the labelled pixels drawn on it [0]\n"
    "  FOLDER  parent of the output folder KestrumResults [IMAGE's directory]\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  --format FMT   pictures as ppm (the default) or png\n"
    "  --index        also write NAME_dense_index.png: one 8-bit channel whose\n"
    "                 value k is label k, with a palette of the label colours\n"
    "  --soft         also write NAME_dense_soft.npy: the soft memberships as a\n"
    "                 float32 NumPy array of shape (labels, height, width)\n"
    "  --quality      label by colour-weighted links at full resolution with a\n"
    "                 colour model of the labelled pixels (better on photographs\n"
    "                 and textures, slower); ALPHA and the segmentation files\n"
    "                 are not used\n"
    "  --make-segmentations  make missing segmentation files from the image, as\n"
    "                 segpyramid IMAGE LEVELS does, next to the image\n"
    "  --frames FIRST:LAST  label the frames FIRST to LAST of a video in one run:\n"
    "                 labelspread --frames FIRST:LAST IMAGE_PATTERN LEVELS TRACKFILE\n"
    "                             [ALPHA [OUTPUT [FOLDER]]]\n"
    "                 IMAGE_PATTERN holds one integer conversion (clip_%04d.ppm);\n"
    "                 frame f gives the same files as the run\n"
    "                 labelspread pattern(f) LEVELS TRACKFILE f ALPHA OUTPUT FOLDER\n"
    "  --jobs N       with --frames: frames labelled at the same time, the cores\n"
    "                 shared out among them [one per core, one thread each; with\n"
    "                 OMP_NUM_THREADS=T, the cores divided by T, at least 1]\n"
    "  --skip-existing  with --frames: leave frames whose pictures all exist\n"
    "  --shard K/N    with --frames: only frames f with (f - FIRST) mod N = K\n"
    "  --quiet        with --frames: no progress lines\n"
    "  --ignore-orientation  keep a JPEG image's pixels as stored instead of\n"
    "                 turning them to the EXIF orientation viewers show\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "Status with --frames: 0 when every frame was labelled, 2 when some failed\n"
    "(listed at the end; the others are done), 130 or 143 when stopped by SIGINT\n"
    "or SIGTERM (frames not finished leave no pictures; --skip-existing resumes).\n"
    "\n"
    "Examples:\n"
    "  labelspread examples/scene.ppm 3 scene_labels.ppm 0 0.3 2\n"
    "  labelspread --format png --index --soft photo.png 3 strokes.png\n"
    "  labelspread --frames 0:19 --jobs 2 video/clip_%04d.ppm 3 video/clip_tracks.dat\n";

// Most frames one run labels (a longer range is split with --shard).
const long long kMaxShardFrames = 10000000;

// Batch options and their values (see the help text).
int parseFrameOptions(const CCommandLine& aCommandLine, RunInputs& aInputs) {
  // Returns -1 to go on, or the status of a usage error, which parseCommandLine passes straight on
  // to its caller.
  aInputs.hasFrames = aCommandLine.has("frames");
  if (!aInputs.hasFrames) {
    // Without --frames these options would have no effect, so giving one is an error instead of
    // being ignored; the first one found in this order is reported.
    for (const char* name : {"jobs", "skip-existing", "shard", "quiet"})
      if (aCommandLine.has(name)) return aCommandLine.usageError(std::string("option --") + name + " needs --frames");
    return -1;
  }
  if (!aInputs.frames.parse(aCommandLine.value("frames")))
    return aCommandLine.usageError("--frames takes FIRST:LAST, two whole numbers with FIRST not above LAST, got \"" +
                                   NText::printable(aCommandLine.value("frames")) + "\"");
  if (aCommandLine.has("jobs")) {
    const std::string jobs = aCommandLine.value("jobs");
    // An explicit 0 is refused because jobs == 0 is the default that stands for a number chosen
    // from the cores.
    if (!CFrameRange::parseWhole(jobs, aInputs.jobs) || aInputs.jobs < 1 || aInputs.jobs > 4096)
      return aCommandLine.usageError("--jobs takes a whole number from 1 to 4096, got \"" +
                                     NText::printable(jobs) + "\"");
  }
  if (aCommandLine.has("shard")) {
    const std::string shard = aCommandLine.value("shard");
    const size_t slash = shard.find('/');
    // The missing slash is tested first, so the substr calls run only with a real position. K
    // counts from 0: 2/3 is accepted, 3/3 is not.
    if (slash == std::string::npos || !CFrameRange::parseWhole(shard.substr(0, slash), aInputs.shardIndex) ||
        !CFrameRange::parseWhole(shard.substr(slash + 1), aInputs.shardCount) || aInputs.shardCount < 1 ||
        aInputs.shardIndex >= aInputs.shardCount)
      return aCommandLine.usageError("--shard takes K/N, whole numbers with K below N, got \"" +
                                     NText::printable(shard) + "\"");
  }
  // Number of frames f with (f - FIRST) mod N = K, as a division rounded up. For 0:19 with --shard
  // 1/3 it is (20 - 1 + 2) / 3 = 7, the frames 1, 4, 7, 10, 13, 16 and 19. A shard beyond a short
  // range gets none: two frames with 3/5 give (2 - 3 + 4) / 5 = 0. Without --shard, K = 0 and N =
  // 1 give the full count.
  const long long shardFrames =
      (aInputs.frames.count() - aInputs.shardIndex + aInputs.shardCount - 1) / aInputs.shardCount;
  // The limit applies to this run's share, not to the whole range: 30000000 frames pass with N =
  // 3, which leaves 10000000 for each shard.
  if (shardFrames > kMaxShardFrames)
    return aCommandLine.usageError("--frames " + aCommandLine.value("frames") + " gives " +
                                   std::to_string(shardFrames) + " frames to one run, at most " +
                                   std::to_string(kMaxShardFrames) + " are taken; split them with --shard");
  aInputs.skipExisting = aCommandLine.has("skip-existing");
  aInputs.quiet = aCommandLine.has("quiet");
  return -1;
}

}  // namespace

int parseCommandLine(int argc, char** argv, RunInputs& aInputs) {
  // The flag beside each name tells whether the option takes a value, which is then fetched with
  // value(); the others are only tested with has().
  CCommandLine commandLine("labelspread", {{"soft", false},
                                           {"quality", false},
                                           {"index", false},
                                           {"format", true},
                                           {"make-segmentations", false},
                                           {"frames", true},
                                           {"jobs", true},
                                           {"skip-existing", false},
                                           {"shard", true},
                                           {"quiet", false},
                                           {"ignore-orientation", false}});
  int status = commandLine.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  // Must come before the positional arguments are interpreted, since hasFrames decides what
  // argument 4 and the ones after it mean.
  status = parseFrameOptions(commandLine, aInputs);
  if (status >= 0) return status;
  aInputs.makeSegmentations = commandLine.has("make-segmentations");
  aInputs.ignoreOrientation = commandLine.has("ignore-orientation");
  const std::vector<std::string>& args = commandLine.positional();
  // Past this check args[0] to args[2] exist; later arguments are read only after a test of
  // args.size().
  if (args.size() < 3) {
    printUsage();
    return kExitUsage;
  }
  aInputs.imageArg = args[0];
  // Holds the whole argument only for now: loadInputs replaces it with the bare name when it
  // splits imageArg.
  mInputImg = args[0];
  if (!NText::isWholeNumber(args[1]))
    return commandLine.usageError("LEVELS (argument 2) must be a whole number, 0 or more, got \"" +
                                  NText::printable(args[1]) + "\"");
  // A count beyond the int range is clamped instead of wrapping round to some
  // other, possibly small, count.
  const long long levels = strtoll(args[1].c_str(), nullptr, 10);
  // For example, 4294967298 would wrap to 2 in a 32-bit int, but becomes INT_MAX here. strtoll
  // itself stops at the limits of long long, so still longer numbers are clamped too.
  aInputs.NoSegFiles = levels > INT_MAX ? INT_MAX : levels < INT_MIN ? INT_MIN : (int)levels;
  // Compared after clamping, so a huge LEVELS is caught here, before loadInputs builds a list of
  // that many paths.
  if (aInputs.makeSegmentations && aInputs.NoSegFiles > kMaxMadeSegmentations)
    return commandLine.usageError("--make-segmentations makes at most " + std::to_string(kMaxMadeSegmentations) +
                                  " segmentation files, LEVELS is " + args[1]);
  aInputs.labelsArg = args[2];
  mTrackFile = args[2];
  // mInputEnd is borrowed here for the ending of the labels file, which tells a track file from a
  // label image below. loadInputs overwrites it with the image's ending; after that frameNo
  // records which kind was given.
  CUtility::getEnding(&mTrackFile, &mInputEnd);
  // With --frames the frame number comes from the range, so the arguments
  // after the track file move up by one.
  size_t shift = 0;
  if (aInputs.hasFrames) {
    if (mInputEnd != ".dat")
      return commandLine.usageError("--frames needs a track file (ending in .dat) as argument 3, got " +
                                    NText::printable(args[2]));
    if (args.size() > 6)
      return commandLine.usageError("--frames takes at most 6 arguments: IMAGE_PATTERN LEVELS TRACKFILE [ALPHA "
                                    "[OUTPUT [FOLDER]]]");
    std::string why;
    if (!aInputs.framePattern.set(args[0], why))
      return commandLine.usageError("image pattern " + NText::printable(args[0]) + ": " + why);
    // Pictures are named after the image's file name alone. With a pattern such as dir_%d/img.ppm
    // the directories keep the frames' results apart, but one common FOLDER would receive
    // img_dense.ppm from each frame. A size above 5 means that FOLDER was given, and a single
    // frame cannot collide with another.
    if (aInputs.framePattern.inDirectory() && args.size() > 5 && aInputs.frames.count() > 1)
      return commandLine.usageError("image pattern " + NText::printable(args[0]) +
                                    " numbers the directories, so with FOLDER every frame would write the same "
                                    "pictures");
    if (aInputs.framePattern.inEnding() && aInputs.frames.count() > 1)
      return commandLine.usageError("image pattern " + NText::printable(args[0]) +
                                    " numbers the file ending, which the pictures' names leave out, so every frame "
                                    "would write the same pictures; put the number before the ending "
                                    "(clip_%04d.ppm)");
    aInputs.frameNo = aInputs.frames.first();
    shift = 1;
  } else if (mInputEnd == ".dat") {
    // At least three arguments are known to exist, so exactly three means that FRAME is absent.
    if (args.size() == 3) {
      std::cout << "Error: Need frame number in track file" << std::endl;
      return kExitUsage;
    }
    double frame;
    if (!NText::isDecimalNumber(args[3], frame))
      return commandLine.usageError("FRAME (argument 4) must be a number, got \"" + NText::printable(args[3]) +
                                    "\"");
    // A fraction is cut off: 3.9 is frame 3.
    aInputs.frameNo = NText::truncatedInt(args[3].c_str());
    // Tested after the truncation. 0 is accepted; negative numbers have to be kept out because -1
    // marks a sparse-label image.
    if (aInputs.frameNo < 0) {
      std::cout << "Error: Frame number must be positive integer" << std::endl;
      return kExitUsage;
    }
  } else {
    // Argument 4 is not read for a label image but keeps its place: ALPHA is still argument 5, so
    // shift stays 0.
    aInputs.frameNo = -1;
  }
  aInputs.softOutput = commandLine.has("soft");
  aInputs.quality = commandLine.has("quality");
  aInputs.indexOutput = commandLine.has("index");
  if (commandLine.has("format")) {
    const std::string format = commandLine.value("format");
    if (format != "png" && format != "ppm")
      return commandLine.usageError("--format takes png or ppm, not " + NText::printable(format));
    aInputs.pngPictures = format == "png";
  }
  // Indices into args, one less than the argument numbers. A single run has ALPHA, OUTPUT and
  // FOLDER at 4, 5 and 6, a run with --frames at 3, 4 and 5; the messages add 1 again.
  const size_t alphaAt = 4 - shift, outputAt = 5 - shift, folderAt = 6 - shift;
  double alpha = 0.3;
  // The range is tested on the float that gets stored: 0.99999999999 is below 1 as a double but
  // rounds to 1.0f, which would cancel the links, weighted by 1 - alpha in the solver. A NaN fails
  // the comparisons and is refused too. When the argument is absent, alpha keeps its 0.3.
  if (args.size() > alphaAt && !(NText::isDecimalNumber(args[alphaAt], alpha) && (float)alpha >= 0.0f && (float)alpha < 1.0f))
    return commandLine.usageError("alpha (argument " + std::to_string(alphaAt + 1) + ") must be at least 0 and below 1, got " +
                                  NText::printable(args[alphaAt]));
  aInputs.aAlpha = (float)alpha;
  double output = 0.0;
  if (args.size() > outputAt && !(NText::isDecimalNumber(args[outputAt], output) && output >= 0.0))
    return commandLine.usageError("OUTPUT (argument " + std::to_string(outputAt + 1) + ") must be a number, 0 or more, got \"" +
                                  NText::printable(args[outputAt]) + "\"");
  // Truncated toward zero (1.7 is 1); every choice from 1 up writes the overlay.
  aInputs.outChoice = args.size() > outputAt ? NText::truncatedInt(args[outputAt].c_str()) : 0;
  // Needs exactly 2 after truncation: 2.9 sets it, 3 does not, although both ask for the overlay.
  mShowInit = aInputs.outChoice == 2;
  aInputs.hasFolderArg = args.size() > folderAt;
  aInputs.folderArg = aInputs.hasFolderArg ? args[folderAt] : std::string();
  return -1;
}

// The parent is prepended as it stands, without adding a separator: out/ gives
// out/KestrumResults/, and an empty parent gives a path relative to the working directory.
std::string resultFolder(const RunInputs& aInputs, const std::string& aInputDir) {
  return (aInputs.hasFolderArg ? aInputs.folderArg : aInputDir) + "KestrumResults/";
}

// Works on local copies of the path's parts and leaves mInputDir, mInputImg and mResultDir alone,
// so it can be asked about an image that is not the loaded one.
std::vector<std::string> outputPictures(const RunInputs& aInputs, const std::string& aImagePath) {
  std::string dir, name, imageEnding;
  CUtility::decomposeFileName(&aImagePath, &dir, &name, &imageEnding);
  const std::string base = resultFolder(aInputs, dir) + name;
  const std::string ending = aInputs.pngPictures ? ".png" : ".ppm";
  // These names have to match the suffixes the pictures are written with. For video/clip_0007.ppm
  // without FOLDER the last one is video/KestrumResults/clip_0007_dense.ppm.
  std::vector<std::string> pictures = {base + "_initialLabels" + ending, base + "_dense_soft" + ending,
                                       base + "_dense" + ending};
  if (aInputs.softOutput) pictures.push_back(base + "_dense_soft.npy");
  // Stays a PNG whatever --format says, since its pixel values are palette indices.
  if (aInputs.indexOutput) pictures.push_back(base + "_dense_index.png");
  if (aInputs.outChoice > 0) pictures.push_back(base + "_denseOUT" + ending);
  return pictures;
}

// Compares with mXSize and mYSize, so it is meaningful only once loadInputs has set them from the
// input image. The number of channels is not checked.
void requireImageSize(const CTensor<float>& aImage, const std::string& aDescription) {
  if (aImage.xSize() != mXSize || aImage.ySize() != mYSize)
    throw EFileError("Error: " + aDescription + " is " + std::to_string(aImage.xSize()) + " x " +
                     std::to_string(aImage.ySize()) + ", the input image is " + std::to_string(mXSize) + " x " +
                     std::to_string(mYSize));
}

void loadInputs(RunInputs& aInputs) {
  // Replaces the values parseCommandLine left in mInputImg and mInputEnd; the paths below are
  // built from these three parts.
  CUtility::decomposeFileName(&aInputs.imageArg, &mInputDir, &mInputImg, &mInputEnd);
  std::cout << std::endl;

  const std::string imagePath = mInputDir + mInputImg + mInputEnd;
  int orientation = 1;
  // The returned format is needed by segmentationEnding, so the image has to be read before any
  // segmentation path is formed.
  aInputs.imageFormat = aInputs.aIImage.readFromPPM(
      imagePath.c_str(), aInputs.ignoreOrientation ? CImageFile::kRawOrientation : 0, &orientation);
  std::cout << "load input file:            " << NText::printable(imagePath)
            << CImageFile::orientationNote(orientation, !aInputs.ignoreOrientation) << std::endl;
  // Taken from the image as loaded, because turning it to its EXIF orientation can swap width and
  // height. requireImageSize and mweight below depend on these.
  mXSize = aInputs.aIImage.xSize();
  mYSize = aInputs.aIImage.ySize();
  mZSize = aInputs.aIImage.zSize();
  // Emptied first so that element i is segmentation file i - 1 even if aInputs has been loaded
  // before.
  aInputs.aSegs.clear();
  // Element 0 stands for the input image; the image itself is aIImage (a
  // copy here would only take memory).
  aInputs.aSegs.emplace_back();

  const std::string segEnding = segmentationEnding(aInputs);
  // Number 0 of scene.ppm gives scene_seg0.ppm, that of a JPEG photo.jpg gives photo_seg0.png.
  auto segmentationPath = [&segEnding](int aNumber) {
    char buff[300];
    snprintf(buff, sizeof(buff), "%d", aNumber);
    return mInputDir + mInputImg + "_seg" + buff + segEnding;
  };
  // Done before the loop below, which then reads and checks made files just like those that were
  // already there.
  if (aInputs.makeSegmentations && aInputs.NoSegFiles > 0) {
    // At most kMaxMadeSegmentations files (checked with the arguments).
    std::vector<std::string> paths;
    for (int i = 0; i < aInputs.NoSegFiles; i++) paths.push_back(segmentationPath(i));
    makeMissingSegmentations(aInputs.aIImage, paths);
  }
  // i is the place in aSegs and i - 1 the number in the file name: LEVELS 3 fills elements 1 to 3
  // from _seg0 to _seg2, LEVELS 0 reads nothing.
  for (int i = 1; i <= aInputs.NoSegFiles; i++) {
    const std::string segPath = segmentationPath(i - 1);
    std::cout << "load superpixel file:       " << NText::printable(segPath) << std::endl;
    CTensor<float> seg;
    seg.readFromPPM(segPath.c_str(), CImageFile::kExactColours);
    requireImageSize(seg, "segmentation file " + segPath);
    if (seg.zSize() != 3) {
      // A grey segmentation is read as three equal channels.
      CTensor<float> colour;
      NImage::toThreeChannels(seg, colour);
      seg = colour;
    }
    aInputs.aSegs.push_back(seg);
  }

  // Per-pixel factor on the data term in the solver; 1 everywhere leaves its strength to alpha
  // alone.
  mweight.setSize(mXSize, mYSize);
  mweight.fill(1.0f);
}

// Valid only after the image has been read: before that imageFormat is still its default and
// mInputEnd is the ending of the labels file.
std::string segmentationEnding(const RunInputs& aInputs) {
  return aInputs.imageFormat == CImageFile::kJpeg ? std::string(".png") : mInputEnd;
}

void makeResultFolder(const std::string& aFolder) {
  // The last character is cut off unconditionally, so aFolder has to end in "/".
  const std::string folder = aFolder.substr(0, aFolder.size() - 1);
  // An existing entry is no error here, which also covers another run creating the same folder in
  // the meantime. mkdir makes one level only, so a missing parent fails.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    throw EFileError("Error: cannot create output folder " + folder + ": " + strerror(errno));
  // EEXIST is also reported for a plain file of that name, so the type is checked separately. stat
  // follows links, so a link to a directory is accepted.
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFileError("Error: output folder " + folder + " is not a directory");
}

// Needs mInputDir from loadInputs, and has to precede the first writePicture.
void createOutputFolder(const RunInputs& aInputs) {
  mResultDir = resultFolder(aInputs, mInputDir);
  makeResultFolder(mResultDir);
}

void writePicture(const RunInputs& aInputs, const CTensor<float>& aPicture, const std::string& aSuffix) {
  const std::string path = mResultDir + mInputImg + aSuffix;
  if (aInputs.pngPictures)
    aPicture.writeToPNG((path + ".png").c_str());
  else
    aPicture.writeToPPM((path + ".ppm").c_str());
}
