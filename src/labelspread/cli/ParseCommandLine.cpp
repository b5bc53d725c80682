/*
 * Turns the command line into a filled RunArguments, or into the exit status the run ends with.
 * parseCommandLine lets CCommandLine split options from positional arguments, has
 * parseFrameOptions read the batch options, and then checks the positional arguments and the
 * options that depend on them. Whether --frames is given and whether the labels file ends in .dat
 * decide what the later positional arguments mean, so both are settled before ALPHA, OUTPUT and
 * FOLDER are read. Both parsing functions return -1 to go on and a status of 0 or more to stop.
 */
#include "cli/ParseCommandLine.h"

#include <climits>
#include <cstdlib>
#include <iostream>

#include "CCommandLine.h"
#include "CUtility.h"
#include "ExitStatus.h"
#include "InputRules.h"
#include "NText.h"
#include "run/ColourModelFrames.h"
#include "run/RunOutputs.h"
#include "run/SegmentationFiles.h"

namespace {

// The synopsis and the positional arguments: the start of the help, and
// what a run with too few arguments prints.
const char* const kUsage =
    "usage: labelspread [OPTIONS] IMAGE LEVELS LABELS [FRAME [ALPHA [OUTPUT [FOLDER]]]]\n"
    "\n"
    "Spreads the labelled pixels of LABELS over every pixel of IMAGE, guided by\n"
    "the segmentation files IMAGE_seg0 ... IMAGE_seg<LEVELS-1>.\n"
    "\n"
    "  IMAGE   input image (PPM, PGM, PNG or JPEG)\n"
    "  LEVELS  number of segmentation files NAME_seg0 ... to read (0: none)\n"
    "  LABELS  sparse-label image: strokes in label colours on white or on\n"
    "          transparent pixels (looked for in IMAGE's directory; an absolute\n"
    "          path is taken as given), or a track file ending in .dat (opened\n"
    "          as given; needs FRAME)\n"
    "  FRAME   frame of the track file [ignored for a label image]\n"
    "  ALPHA   weight of the data term, at least 0 and below 1 [0.3]\n"
    "  OUTPUT  0: soft and hard labelling; 1: also the result over the image;\n"
    "          2: as 1 with the labelled pixels drawn on it [0] (or --overlay,\n"
    "          --overlay-strokes)\n"
    "  FOLDER  parent of the output folder KestrumResults, which must exist\n"
    "          [IMAGE's directory] (--output-dir DIR makes its parents)\n";

// The second part of the help, kept apart from kUsage because a run with too few arguments prints
// the synopsis alone. It is plain text with no link to the option table in parseCommandLine or to
// the limits checked there: a new option, default or range has to be changed in both places.
const char* const kOptions =
    "\n"
    "Options (before the positional arguments):\n"
    "  --classes FILE the class table: one class a line, INDEX NAME R G B or\n"
    "                 INDEX NAME #RRGGBB; labels are then numbered by INDEX in\n"
    "                 every result. A stroke pixel within 40 of one class colour,\n"
    "                 or of its blend with white that is at least half of it\n"
    "                 (antialiased edges), is that class; whitish pixels are\n"
    "                 background; others are left out and counted. The run stops\n"
    "                 when no stroke is a class, or when the strokes of a colour\n"
    "                 that is no class would be lost. With a track file, a\n"
    "                 track's label is its class INDEX (drawn in the class colour)\n"
    "  --antialiased  strokes drawn with a smoothing brush or scaled down: the\n"
    "                 blended edge of each stroke colour is that colour's (by the\n"
    "                 rule of --classes), so there are as many labels as stroke\n"
    "                 colours; whitish pixels are background. A PNG stroke\n"
    "                 picture is read so without the option wherever its colours\n"
    "                 are a few stroke colours and their blends (a line says so);\n"
    "                 a JPEG one is read by its dominant colours, which its\n"
    "                 compression shifts (a line says so)\n"
    "  --exact-colours  every colour of a PNG or JPEG stroke picture is a label,\n"
    "                 as in a PPM one\n"
    "  --overlay      also write NAME_denseOUT: the result over the image (OUTPUT 1)\n"
    "  --overlay-strokes  as --overlay, with the labelled pixels drawn on it\n"
    "                 (OUTPUT 2)\n"
    "  --output-dir DIR  write the results into DIR itself (made with its\n"
    "                 parents) instead of FOLDER/KestrumResults\n"
    "  --format FMT   pictures as ppm (the default) or png\n"
    "  --index        also write NAME_dense_index.png: one 8-bit channel whose\n"
    "                 value k is label k, with a palette of the label colours\n"
    "  --soft         also write NAME_dense_soft.npy: the soft memberships as a\n"
    "                 float32 NumPy array of shape (labels, height, width)\n"
    "  --quality      for photographs: label by colour-weighted links at full\n"
    "                 resolution that hold the segmentations' borders (LEVELS 0:\n"
    "                 made from the image), with a colour model as loud as it\n"
    "                 labels held-out strokes well (borders followed, no stray\n"
    "                 blobs on photographs and textures); ALPHA is not used. The\n"
    "                 default run is the better choice where results must be the\n"
    "                 reference algorithm's, byte for byte (earlier results,\n"
    "                 comparisons)\n"
    "  --colour-model IMAGE,LABELLING[,IMAGE,LABELLING...]  with --quality and\n"
    "                 --classes: every label's colour model also learns from\n"
    "                 these labelled pictures (other frames of the video and\n"
    "                 their labellings in the class colours, read away from\n"
    "                 the borders between labels), and every class met there is\n"
    "                 a label even where the run's own labels lack it\n"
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
    "  --skip-existing  with --frames: leave frames whose completion record\n"
    "                 (NAME.done) matches their options, inputs and pictures\n"
    "  --shard K/N    with --frames: only frames f with (f - FIRST) mod N = K\n"
    "  --quiet        with --frames: no progress lines\n"
    "  --ignore-orientation  keep a JPEG image's pixels as stored instead of\n"
    "                 turning them to the EXIF orientation viewers show\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "In a sparse-label image with alpha (PNG), alpha decides: a fully opaque\n"
    "pixel is a label whatever its colour (white too), a fully transparent one is\n"
    "none; a partly transparent one is none either, except that the blend reading\n"
    "takes one at least half opaque as its colour over white (a stroke's edge). A\n"
    "warning says when one stroke colour covers more than half of the image (a\n"
    "black background).\n"
    "\n"
    "Status with --frames: 0 when every frame was labelled, 2 when some failed\n"
    "(listed at the end; the others are done), 130, 143 or 129 when stopped by\n"
    "SIGINT, SIGTERM or SIGHUP (frames not finished keep their earlier pictures;\n"
    "--skip-existing resumes).\n"
    "\n"
    "Examples:\n"
    "  labelspread --quality --format png --overlay photo.jpg 0 strokes.png\n"
    "  labelspread examples/scene.ppm 3 scene_labels.ppm 0 0.3 2\n"
    "  labelspread --format png --index --soft --antialiased photo.png 3 strokes.png\n"
    "  labelspread --classes classes.txt --output-dir out photos/a.jpg 3 a_marks.png\n"
    "  labelspread --frames 0:19 --jobs 2 video/clip_%04d.ppm 3 video/clip_tracks.dat\n";

// Too few positional arguments: which one is missing, then the synopsis.
int printUsage(size_t aGiven) {
  // aGiven indexes this table directly, so it must be 0, 1 or 2. The caller keeps to that by
  // coming here only with fewer than three arguments; with two given, kNames[2] names LABELS as
  // the missing one.
  static const char* const kNames[] = {"IMAGE (argument 1)", "LEVELS (argument 2)", "LABELS (argument 3)"};
  std::cout << "labelspread: " << kNames[aGiven] << " is missing" << std::endl
            << std::endl
            << kUsage << std::endl
            << "Run labelspread --help for the options." << std::endl;
  return kExitUsage;
}

// Most frames one run labels (a longer range is split with --shard).
const long long kMaxShardFrames = 10000000;

// Batch options and their values (see the help text).
int parseFrameOptions(const CCommandLine& aCommandLine, RunArguments& aArguments) {
  // Returns -1 when the batch options are in order or absent, else the status of the error just
  // printed. hasFrames is set first because parseCommandLine later reads the positional arguments
  // by it.
  aArguments.hasFrames = aCommandLine.has("frames");
  if (!aArguments.hasFrames) {
    // These options act on a batch only. Giving one without --frames is an error rather than being
    // ignored, so a forgotten --frames does not quietly label a single image.
    for (const char* name : {"jobs", "skip-existing", "shard", "quiet"})
      if (aCommandLine.has(name)) return aCommandLine.usageError(std::string("option --") + name + " needs --frames");
    return -1;
  }
  if (!aArguments.frames.parse(aCommandLine.value("frames")))
    return aCommandLine.usageError("--frames takes FIRST:LAST, two whole numbers with FIRST not above LAST, got \"" +
                                   NText::printable(aCommandLine.value("frames")) + "\"");
  if (aCommandLine.has("jobs")) {
    const std::string jobs = aCommandLine.value("jobs");
    // parseWhole writes the number into aArguments.jobs before the range is tested, so the order
    // of the conditions matters. Without --jobs the field keeps the value RunArguments starts
    // with.
    if (!CFrameRange::parseWhole(jobs, aArguments.jobs) || aArguments.jobs < 1 || aArguments.jobs > 4096)
      return aCommandLine.usageError("--jobs takes a whole number from 1 to 4096, got \"" +
                                     NText::printable(jobs) + "\"");
  }
  if (aCommandLine.has("shard")) {
    const std::string shard = aCommandLine.value("shard");
    const size_t slash = shard.find('/');
    // The test for a missing slash has to come first: npos + 1 is 0, so the second substr would
    // otherwise take the whole text as N. K counts from 0, so 0/4 to 3/4 are the four shards and
    // 4/4 is refused. N of at least 1 also keeps the division below from dividing by zero.
    if (slash == std::string::npos || !CFrameRange::parseWhole(shard.substr(0, slash), aArguments.shardIndex) ||
        !CFrameRange::parseWhole(shard.substr(slash + 1), aArguments.shardCount) || aArguments.shardCount < 1 ||
        aArguments.shardIndex >= aArguments.shardCount)
      return aCommandLine.usageError("--shard takes K/N, whole numbers with K below N, got \"" +
                                     NText::printable(shard) + "\"");
  }
  // Frames of this shard, (count - K) / N rounded up. For 0:9 with shard 1/4 this is (10 - 1 + 3)
  // / 4 = 3, the frames 1, 5 and 9; with 3/4 it is (10 - 3 + 3) / 4 = 2, the frames 3 and 7. As K
  // is below N, a range shorter than K gives 0 and not a negative number. Without --shard the
  // starting values of RunArguments enter the formula.
  const long long shardFrames =
      (aArguments.frames.count() - aArguments.shardIndex + aArguments.shardCount - 1) / aArguments.shardCount;
  // The limit holds for the share of this run, not for the whole range: 20000000 frames pass with
  // --shard 0/2, which leaves 10000000, and are refused without it.
  if (shardFrames > kMaxShardFrames)
    return aCommandLine.usageError("--frames " + aCommandLine.value("frames") + " gives " +
                                   std::to_string(shardFrames) + " frames to one run, at most " +
                                   std::to_string(kMaxShardFrames) + " are taken; split them with --shard");
  aArguments.skipExisting = aCommandLine.has("skip-existing");
  aArguments.quiet = aCommandLine.has("quiet");
  return -1;
}

}  // namespace

// The checks run from the general to the dependent: options first, then LEVELS, the kind of labels
// file, and last the arguments whose places depend on that kind. The first problem ends the
// parsing, so on a status of 0 or more aArguments is only partly filled and must not be used for a
// run.
int parseCommandLine(int argc, char** argv, RunArguments& aArguments) {
  // The flag after each name says whether the option takes a value. Those marked true are read
  // with value() below, the others with has() alone, so the flag and the way an option is read
  // must change together.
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
                                           {"classes", true},
                                           {"antialiased", false},
                                           {"exact-colours", false},
                                           {"overlay", false},
                                           {"overlay-strokes", false},
                                           {"output-dir", true},
                                           {"ignore-orientation", false},
                                           {"colour-model", true}});
  // Has to come before every has(), value() and positional() call. A status of 0 or more ends the
  // run here, before the positional arguments are counted, so a request for the help does not need
  // IMAGE, LEVELS and LABELS.
  int status = commandLine.parse(argc, argv, std::string(kUsage) + kOptions);
  if (status >= 0) return status;
  // Comes before the positional arguments are looked at, because hasFrames moves their places and
  // the range is needed to judge the image pattern.
  status = parseFrameOptions(commandLine, aArguments);
  if (status >= 0) return status;
  aArguments.makeSegmentations = commandLine.has("make-segmentations");
  aArguments.ignoreOrientation = commandLine.has("ignore-orientation");
  aArguments.classesFile = commandLine.value("classes");
  // An absent option is fine, but one given with an empty path is not: further down an empty
  // classesFile stands for a run without a class table, so the slip would pass unnoticed.
  if (commandLine.has("classes") && aArguments.classesFile.empty())
    return commandLine.usageError("--classes needs the path of a class table");
  // The flag is kept beside the path because the check of the image pattern below asks whether the
  // option was given.
  aArguments.hasOutputDir = commandLine.has("output-dir");
  aArguments.outputDir = commandLine.value("output-dir");
  if (aArguments.hasOutputDir && aArguments.outputDir.empty())
    return commandLine.usageError("--output-dir needs the path of a folder");
  const std::vector<std::string>& args = commandLine.positional();
  // Guards every use of args[0] to args[2] from here on; the later arguments are optional and each
  // is tested against args.size() before it is read.
  if (args.size() < 3) return printUsage(args.size());
  aArguments.imageArg = args[0];
  if (!NText::isWholeNumber(args[1]))
    return commandLine.usageError("LEVELS (argument 2) must be a whole number, 0 or more, got \"" +
                                  NText::printable(args[1]) + "\"");
  // A count beyond the int range is clamped instead of wrapping round to some
  // other, possibly small, count.
  const long long levels = strtoll(args[1].c_str(), nullptr, 10);
  // strtoll itself stops at the ends of the long long range, so a number of thirty digits also
  // arrives here as a large value and ends as INT_MAX.
  aArguments.NoSegFiles = levels > INT_MAX ? INT_MAX : levels < INT_MIN ? INT_MIN : (int)levels;
  // The limit is for making files only; a LEVELS above it is accepted here when the files are just
  // read. The message shows args[1], the number as typed, and not the clamped one.
  if (aArguments.makeSegmentations && aArguments.NoSegFiles > kMaxMadeSegmentations)
    return commandLine.usageError("--make-segmentations makes at most " + std::to_string(kMaxMadeSegmentations) +
                                  " segmentation files, LEVELS is " + args[1]);
  aArguments.labelsArg = args[2];
  std::string labelsEnding;
  CUtility::getEnding(&aArguments.labelsArg, &labelsEnding);
  // With --frames the frame number comes from the range, so the arguments
  // after the track file move up by one.
  size_t shift = 0;
  if (aArguments.hasFrames) {
    // Only a track file holds labels for many frames; a label image would give the same strokes to
    // each of them.
    if (labelsEnding != ".dat")
      return commandLine.usageError("--frames needs a track file (ending in .dat) as argument 3, got " +
                                    NText::printable(args[2]));
    // One fewer than the seven of a single run, since FRAME is not given. A command line that
    // still carries FRAME beside all the others is caught here instead of having its arguments
    // read one place off.
    if (args.size() > 6)
      return commandLine.usageError("--frames takes at most 6 arguments: IMAGE_PATTERN LEVELS TRACKFILE [ALPHA "
                                    "[OUTPUT [FOLDER]]]");
    std::string why;
    if (!aArguments.framePattern.set(args[0], why))
      return commandLine.usageError("image pattern " + NText::printable(args[0]) + ": " + why);
    // With the number in a directory, as in clip_%d/view.ppm, every frame has the same file name,
    // and one common output folder would make them overwrite each other. More than five arguments
    // means that FOLDER is given, as it is the sixth here. A range of one frame has nothing to
    // collide with.
    if (aArguments.framePattern.inDirectory() && (args.size() > 5 || aArguments.hasOutputDir) &&
        aArguments.frames.count() > 1)
      return commandLine.usageError("image pattern " + NText::printable(args[0]) + " numbers the directories, so with " +
                                    (aArguments.hasOutputDir ? "--output-dir" : "FOLDER") +
                                    " every frame would write the same pictures");
    // Unlike a number in the directory, this collides with or without a common folder, because the
    // number is lost from the picture's name itself.
    if (aArguments.framePattern.inEnding() && aArguments.frames.count() > 1)
      return commandLine.usageError("image pattern " + NText::printable(args[0]) +
                                    " numbers the file ending, which the pictures' names leave out, so every frame "
                                    "would write the same pictures; put the number before the ending "
                                    "(clip_%04d.ppm)");
    // The first frame stands in for the whole range, so frameNo holds a frame of the track file as
    // in a single run.
    aArguments.frameNo = aArguments.frames.first();
    shift = 1;
  } else if (labelsEnding == ".dat") {
    // There are at least three arguments at this point, so exactly three means that args[3], the
    // frame, is not there to be read.
    if (args.size() == 3) {
      std::cout << "Error: Need frame number in track file" << std::endl;
      return kExitUsage;
    }
    // Filled by the check but not used further: the frame number is taken from the text again
    // below, by truncatedInt.
    double frame;
    if (!NText::isDecimalNumber(args[3], frame))
      return commandLine.usageError("FRAME (argument 4) must be a number, got \"" + NText::printable(args[3]) +
                                    "\"");
    // A fraction is cut off: 3.9 is frame 3.
    aArguments.frameNo = NText::truncatedInt(args[3].c_str());
    // The sign is tested after the fraction is cut off, on the number the run would use. It also
    // keeps a track file's frame apart from the -1 that marks a label image.
    if (aArguments.frameNo < 0) {
      std::cout << "Error: " << NInputRules::kNegativeFrame << std::endl;
      return kExitUsage;
    }
  } else {
    // Marks a run with a label image. A fourth argument is neither read nor checked in this case,
    // but it still takes up its place: ALPHA stays the fifth.
    aArguments.frameNo = -1;
  }
  aArguments.antialiased = commandLine.has("antialiased");
  // Tested on the ending and not on hasFrames, so it covers a single frame of a track file as well
  // as a batch.
  if (aArguments.antialiased && labelsEnding == ".dat")
    return commandLine.usageError("--antialiased gathers the blended edges of painted strokes; a track file's "
                                  "points are drawn without them");
  aArguments.exactColours = commandLine.has("exact-colours");
  if (aArguments.exactColours && aArguments.antialiased)
    return commandLine.usageError("--exact-colours keeps every colour a label, --antialiased gathers blended edges "
                                  "into their stroke colour: give one of them");
  aArguments.outputs.softOutput = commandLine.has("soft");
  aArguments.quality = commandLine.has("quality");
  aArguments.colourModel = commandLine.value("colour-model");
  // Asks has() and not whether the text is empty, so that an option with an empty value is checked
  // too.
  if (commandLine.has("colour-model")) {
    std::string why;
    // Called for its check alone: the list of paths is dropped, a problem is left in why, and the
    // text as typed stays in colourModel for the run.
    colourModelPaths(aArguments.colourModel, why);
    if (!why.empty()) return commandLine.usageError("--colour-model " + why);
    // Relies on quality and classesFile having been set above; moving this block ahead of them
    // would refuse every use of the option.
    if (!aArguments.quality || aArguments.classesFile.empty())
      return commandLine.usageError("--colour-model needs --quality and --classes (its labellings are drawn in the "
                                    "class colours)");
  }
  aArguments.outputs.indexOutput = commandLine.has("index");
  // Without --format, pngPictures keeps its starting value from RunArguments; an explicit ppm sets
  // it to false.
  if (commandLine.has("format")) {
    const std::string format = commandLine.value("format");
    if (format != "png" && format != "ppm")
      return commandLine.usageError("--format takes png or ppm, not " + NText::printable(format));
    aArguments.outputs.pngPictures = format == "png";
  }
  // Indices into args, counted from 0: 4, 5 and 6 for a single run, 3, 4 and 5 with --frames. The
  // messages add 1 to give the number the user counts.
  const size_t alphaAt = 4 - shift, outputAt = 5 - shift, folderAt = 6 - shift;
  double alpha = 0.3;
  // The order of the conditions matters: the size is tested before args[alphaAt] is read, and
  // isDecimalNumber fills alpha before alphaOk judges it. When the argument is absent alpha stays
  // 0.3.
  if (args.size() > alphaAt && !(NText::isDecimalNumber(args[alphaAt], alpha) && NInputRules::alphaOk(alpha)))
    return commandLine.usageError(NInputRules::alphaProblem("alpha (argument " + std::to_string(alphaAt + 1) + ")",
                                                            NText::printable(args[alphaAt])));
  aArguments.aAlpha = (float)alpha;
  // Serves the check only. The choice itself is cut from the text below, so 0.5 passes and counts
  // as 0.
  double output = 0.0;
  if (args.size() > outputAt && !(NText::isDecimalNumber(args[outputAt], output) && output >= 0.0))
    return commandLine.usageError("OUTPUT (argument " + std::to_string(outputAt + 1) + ") must be a number, 0 or more, got \"" +
                                  NText::printable(args[outputAt]) + "\"");
  // Truncated toward zero (1.7 is 1); every choice from 1 up writes the overlay.
  aArguments.outputs.outChoice = args.size() > outputAt ? NText::truncatedInt(args[outputAt].c_str()) : 0;
  // --overlay and --overlay-strokes ask for what OUTPUT 1 and 2 do.
  const int overlay = commandLine.has("overlay-strokes") ? 2 : commandLine.has("overlay") ? 1 : 0;
  // An explicit OUTPUT has to agree with the option. --overlay accepts 1 and also 3 or more, which
  // stay as given, but not 0 or 2; --overlay-strokes accepts 2 alone. With both options given the
  // strokes win, as overlay is then 2.
  if (overlay > 0) {
    const int given = aArguments.outputs.outChoice;
    if (args.size() > outputAt && (given < 1 || (given == 2) != (overlay == 2)))
      return commandLine.usageError(std::string(overlay == 2 ? "--overlay-strokes" : "--overlay") +
                                    " asks for OUTPUT " + std::to_string(overlay) + ", but OUTPUT (argument " +
                                    std::to_string(outputAt + 1) + ") is " + NText::printable(args[outputAt]) +
                                    "; give one of them");
    // Only an absent OUTPUT is filled in from the option.
    if (args.size() <= outputAt) aArguments.outputs.outChoice = overlay;
  }
  // The flag tells an absent FOLDER from one given as an empty text, which folderArg alone could
  // not.
  aArguments.hasFolderArg = args.size() > folderAt;
  aArguments.folderArg = aArguments.hasFolderArg ? args[folderAt] : std::string();
  return -1;
}
