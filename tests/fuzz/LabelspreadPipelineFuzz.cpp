// libFuzzer target: small fuzzed inputs through a whole labelspread run.
// One input holds an image, up to two segmentation files and the sparse
// labels (a label image or a track file with a frame); optionally segpyramid
// makes the segmentation files from the image and trackraster draws the
// track file into the label image first, so the readers of all three
// programs see the bytes. Every run either writes its pictures with the
// image's size or ends in a reported error.
//
// Input: byte 0 chooses (bits 0-1) the number of segmentation files, (bit 2)
// labels from a track file, (bit 3) trackraster drawing that file into a
// label image, (bit 4) segpyramid's files instead of the fuzzed ones, (bits
// 5-6) the output choice; byte 1 is the frame; then the files, each as a
// two-byte little-endian length and its bytes: image, segmentation 0,
// segmentation 1, labels.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "segmentation/CSegPyramid.h"
#include "CTensor.h"
#include "CUtility.h"
#include "EFileError.h"
#include "EInvalidFileFormat.h"
#include "FuzzFile.h"
#include "InputRules.h"
#include "run/LabelImage.h"
#include "NImage.h"
#include "cli/ParseCommandLine.h"
#include "run/SparseLabels.h"
#include "TrackRaster.h"

namespace {

// Runs stay small: at most this many pixels, and label images with at most
// kLabels labels (or more than kMaxLabels, which are refused at once).
const int kPixels = 256;
const int kLabels = 16;

std::string gDir;

std::string path(const std::string& aName) { return gDir + "/" + aName; }

void writeBytes(const std::string& aName, const std::string& aBytes) {
  if (FILE* f = fopen(path(aName).c_str(), "wb")) {
    fwrite(aBytes.data(), 1, aBytes.size(), f);
    fclose(f);
  }
}

void removeAll() {
  for (const char* name : {"pic.ppm", "pic_seg0.ppm", "pic_seg1.ppm", "marks.ppm", "t.dat"}) unlink(path(name).c_str());
  for (int frame = 0; frame < 256; frame++) {
    char name[32];
    snprintf(name, sizeof(name), "pic_labels%04d.ppm", frame);
    unlink(path(name).c_str());
  }
  for (const char* name : {"pic_initialLabels.ppm", "pic_dense_soft.ppm", "pic_dense.ppm", "pic_denseOUT.ppm"})
    unlink(path(std::string("KestrumResults/") + name).c_str());
}

// The next length-prefixed part of the input ("" once it is used up).
std::string nextPart(const uint8_t*& aData, size_t& aSize) {
  if (aSize < 2) {
    aSize = 0;
    return "";
  }
  size_t n = aData[0] | (size_t)aData[1] << 8;
  aData += 2;
  aSize -= 2;
  if (n > aSize) n = aSize;
  const std::string part(reinterpret_cast<const char*>(aData), n);
  aData += n;
  aSize -= n;
  return part;
}

// The image when it is readable and small enough for a quick run.
bool smallImage(const std::string& aName, CTensor<float>& aImage) {
  try {
    aImage.readFromPPM(path(aName).c_str());
  } catch (const EFileError&) {
    return false;
  } catch (const EInvalidFileFormat&) {
    return false;
  }
  return (long long)aImage.xSize() * aImage.ySize() <= kPixels;
}

bool labelCountFits(const std::string& aName) {
  CTensor<float> image;
  if (!smallImage(aName, image)) return true;  // refused by the run itself
  CTensor<float> colours;
  NImage::toThreeChannels(image, colours);
  std::vector<CVector<int>> list;
  const int count = CUtility::getNumberOfLabels(colours, list);
  return count <= kLabels || count > NInputRules::kMaxLabels;
}

// segpyramid's work on the image: nested segmentation files.
void makeSegmentations(const CTensor<float>& aImage, int aCount) {
  CSegPyramid pyramid;
  pyramid.build(aImage, aCount, CSegPyramid::defaultFinestSegments(aImage.xSize(), aImage.ySize()));
  CTensor<float> picture;
  for (int level = 0; level < aCount; level++) {
    pyramid.paint(level, aImage, picture);
    picture.writeToPPM(path("pic_seg" + std::to_string(level) + ".ppm").c_str());
  }
}

int run(std::vector<std::string> aArgs, int (*aMain)(int, char**)) {
  std::vector<char*> argv;
  for (std::string& a : aArgs) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return aMain((int)aArgs.size(), argv.data());
}

int labelspreadRun(int argc, char** argv) {
  RunArguments arguments;
  const int status = parseCommandLine(argc, argv, arguments);
  if (status >= 0) return status;
  CConsoleReporter reporter;
  labelImage(arguments, reporter);
  return 0;
}

// A written picture must have the image's size and three channels.
void requirePicture(const std::string& aName, const CTensor<float>& aImage) {
  CTensor<float> picture;
  try {
    picture.readFromPPM(path(aName).c_str());
  } catch (...) {
    __builtin_trap();
  }
  if (picture.xSize() != aImage.xSize() || picture.ySize() != aImage.ySize() || picture.zSize() != 3)
    __builtin_trap();
}

void removeFolders() {
  rmdir(path("KestrumResults").c_str());
  rmdir(gDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!getenv("FUZZ_VERBOSE")) FuzzFile::silenceStreams();
  gDir = "/tmp/fuzz." + std::to_string(getpid()) + ".pipeline";
  mkdir(gDir.c_str(), 0700);
  mkdir(path("KestrumResults").c_str(), 0700);
  atexit(removeFolders);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  const int choice = aData[0];
  const int levels = choice & 3;
  const bool tracks = (choice & 4) != 0;
  const bool rasterise = tracks && (choice & 8) != 0;
  const bool pyramid = (choice & 16) != 0;
  const int output = (choice >> 5) & 3;
  const int frame = aData[1] % 8;
  aData += 2;
  aSize -= 2;
  writeBytes("pic.ppm", nextPart(aData, aSize));
  writeBytes("pic_seg0.ppm", nextPart(aData, aSize));
  writeBytes("pic_seg1.ppm", nextPart(aData, aSize));
  writeBytes(tracks ? "t.dat" : "marks.ppm", nextPart(aData, aSize));

  CTensor<float> image;
  if (smallImage("pic.ppm", image)) {
    try {
      if (pyramid && levels > 0) makeSegmentations(image, levels);
      std::string labels = tracks ? path("t.dat") : "marks.ppm";
      if (rasterise) {
        if (run({"trackraster", path("pic.ppm"), path("t.dat"), std::to_string(frame)}, NTrackraster::run) != 0)
          __builtin_trap();
        char name[32];
        snprintf(name, sizeof(name), "pic_labels%04d.ppm", frame);
        requirePicture(name, image);
        labels = name;
      }
      if (labels.find(".dat") != std::string::npos || labelCountFits(labels)) {
        const int status = run({"labelspread", path("pic.ppm"), std::to_string(levels), labels, std::to_string(frame),
                                "0.3", std::to_string(output), gDir + "/"},
                               labelspreadRun);
        if (status != 0) __builtin_trap();
        requirePicture("KestrumResults/pic_initialLabels.ppm", image);
        requirePicture("KestrumResults/pic_dense_soft.ppm", image);
        requirePicture("KestrumResults/pic_dense.ppm", image);
        if (output > 0) requirePicture("KestrumResults/pic_denseOUT.ppm", image);
      }
    } catch (const EFileError&) {
      // a bad input, reported
    } catch (const EInvalidFileFormat&) {
    }
  }
  removeAll();
  return 0;
}
