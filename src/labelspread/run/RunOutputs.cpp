#include "RunOutputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "COutputFile.h"
#include "EFileError.h"
#include "CUtility.h"
#include "Globals.h"

namespace {

const char* const kRecordHeader = "labelspread completion record 1";

// "SIZE MTIME" of a file (nanoseconds), with " INODE" when aInode; "" when
// it cannot be read.
std::string fileStamp(const std::string& aPath, bool aInode) {
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::ostringstream stamp;
  stamp << (long long)st.st_size << ' ' << (long long)st.st_mtim.tv_sec << '.' << std::setw(9) << std::setfill('0')
        << (long long)st.st_mtim.tv_nsec;
  if (aInode) stamp << ' ' << (unsigned long long)st.st_ino;
  return stamp.str();
}

std::string baseName(const std::string& aPath) {
  const size_t slash = aPath.rfind('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

// The options that decide a frame's pictures, as the record's second line.
std::string recordOptions(const RunArguments& aArguments) {
  std::ostringstream line;
  line << "options alpha " << std::setprecision(9) << aArguments.aAlpha << " segmentations " << aArguments.NoSegFiles
       << " output " << aArguments.outputs.outChoice << " format " << (aArguments.outputs.pngPictures ? "png" : "ppm")
       << " soft " << aArguments.outputs.softOutput << " index " << aArguments.outputs.indexOutput << " quality "
       << aArguments.quality << " raw-orientation " << aArguments.ignoreOrientation << " frame " << aArguments.frameNo
       << " classes " << aArguments.classesFile;
  return line.str();
}

}  // namespace

std::string resultFolder(const RunArguments& aArguments, const std::string& aInputDir) {
  if (aArguments.hasOutputDir)
    return aArguments.outputDir.back() == '/' ? aArguments.outputDir : aArguments.outputDir + "/";
  return (aArguments.hasFolderArg ? aArguments.folderArg : aInputDir) + "KestrumResults/";
}

std::vector<std::string> outputPictures(const RunArguments& aArguments, const std::string& aImagePath) {
  std::string dir, name, imageEnding;
  CUtility::decomposeFileName(&aImagePath, &dir, &name, &imageEnding);
  const std::string base = resultFolder(aArguments, dir) + name;
  const std::string ending = aArguments.outputs.pngPictures ? ".png" : ".ppm";
  std::vector<std::string> pictures = {base + "_initialLabels" + ending, base + "_dense_soft" + ending,
                                       base + "_dense" + ending};
  if (aArguments.outputs.softOutput) pictures.push_back(base + "_dense_soft.npy");
  if (aArguments.outputs.indexOutput) pictures.push_back(base + "_dense_index.png");
  if (aArguments.outputs.outChoice > 0) pictures.push_back(base + "_denseOUT" + ending);
  return pictures;
}

void makeResultFolder(const std::string& aFolder, bool aParents) {
  // The folder's name without its final "/" (the root keeps it).
  const std::string folder = aFolder.size() > 1 ? aFolder.substr(0, aFolder.size() - 1) : aFolder;
  // FOLDER is not made: a missing one is named as such.
  const size_t slash = folder.find_last_of('/');
  struct stat st;
  if (!aParents && slash != std::string::npos && slash > 0 && stat(folder.substr(0, slash).c_str(), &st) != 0 &&
      errno == ENOENT)
    throw EFileError("Error: cannot create output folder " + folder + ": the folder " + folder.substr(0, slash) +
                     " does not exist (FOLDER must exist; --output-dir DIR makes its folder with its parents)");
  COutputFile::createFolder(folder, aParents, "output folder");
}

void createOutputFolder(const RunArguments& aArguments) {
  mResultDir = resultFolder(aArguments, mInputDir);
  makeResultFolder(mResultDir, aArguments.hasOutputDir);
}

void writePicture(const PictureOutputs& aOutputs, const CTensor<float>& aPicture, const std::string& aSuffix) {
  const std::string path = mResultDir + mInputImg + aSuffix;
  if (aOutputs.pngPictures)
    aPicture.writeToPNG((path + ".png").c_str());
  else
    aPicture.writeToPPM((path + ".ppm").c_str());
}

void writeInitialLabels(const PictureOutputs& aOutputs, SparseLabels& aSparse) {
  CTensor<float> sparseLabels(mXSize, mYSize, 3, 255.0f);
  CUtility::plotSparseLabels(sparseLabels, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor);
  writePicture(aOutputs, sparseLabels, "_initialLabels");
}

std::string completionRecordPath(const RunArguments& aArguments, const std::string& aImagePath) {
  std::string dir, name, ending;
  CUtility::decomposeFileName(&aImagePath, &dir, &name, &ending);
  return resultFolder(aArguments, dir) + name + ".done";
}

std::string recordInputs(const std::vector<std::string>& aPaths) {
  std::string lines;
  for (const std::string& input : aPaths) lines += "input " + fileStamp(input, false) + " " + input + "\n";
  return lines;
}

std::string completionRecord(const RunArguments& aArguments, const std::string& aInputs,
                             const std::vector<std::pair<std::string, std::string>>& aPictures) {
  std::string record = std::string(kRecordHeader) + "\n" + recordOptions(aArguments) + "\n" + aInputs;
  for (const auto& picture : aPictures)
    record += "picture " + fileStamp(picture.second, true) + " " + baseName(picture.first) + "\n";
  return record;
}

std::string recordMismatch(const RunArguments& aArguments, int aFrame, const std::string& aImage) {
  RunArguments frame = aArguments;
  frame.frameNo = aFrame;
  const std::string& image = aImage;
  std::ifstream in(completionRecordPath(aArguments, image));
  if (!in) return "no completion record";
  std::string line;
  if (!std::getline(in, line) || line != kRecordHeader) return "its completion record is unreadable";
  if (!std::getline(in, line) || line != recordOptions(frame)) return "other options than its pictures were made with";
  const std::string folder = resultFolder(aArguments, image.substr(0, image.rfind('/') + 1));
  std::vector<std::string> expected;
  for (const std::string& picture : outputPictures(frame, image)) expected.push_back(baseName(picture));
  size_t pictures = 0;
  while (std::getline(in, line)) {
    // "input SIZE TIME PATH" or "picture SIZE TIME INODE NAME"
    const bool input = line.compare(0, 6, "input ") == 0;
    if (!input && line.compare(0, 8, "picture ") != 0) return "its completion record is unreadable";
    size_t at = line.find(' ');
    for (int field = 0; field < (input ? 2 : 3) && at != std::string::npos; field++) at = line.find(' ', at + 1);
    if (at == std::string::npos) return "its completion record is unreadable";
    const std::string stamp = line.substr(line.find(' ') + 1, at - line.find(' ') - 1);
    const std::string name = line.substr(at + 1);
    if (input) {
      if (fileStamp(name, false) != stamp) return "input " + name + " changed since its pictures were made";
      continue;
    }
    if (pictures >= expected.size() || expected[pictures] != name) return "other pictures than its record names";
    pictures++;
    if (fileStamp(folder + name, true) != stamp) return "picture " + name + " is missing or not the one its record names";
  }
  if (pictures != expected.size()) return "other pictures than its record names";
  return "";
}

void placeTestFault(const RunArguments& aArguments) {
  const char* fault = std::getenv("LABELSPREAD_TEST_FAULT");
  if (fault == nullptr) return;
  char action[16] = {0};
  int frame = 0, count = 0;
  if (sscanf(fault, "%15[a-z]:%d:%d", action, &frame, &count) != 3 || frame != aArguments.frameNo) return;
  const std::string what = action;
  if (what == "pause") COutputFile::placeFault(COutputFile::kPauseAfter, count);
  if (what == "rename") COutputFile::placeFault(COutputFile::kFailRename, count);
}
