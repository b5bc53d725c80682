/*
 * Decides where a run's result files go and what they are called, writes pictures there, and keeps
 * a text record by which a batch can tell whether a frame's pictures still match its options and
 * inputs. The paths come from the base name that describeRun gives, so pictures, record and
 * journal lie side by side. For the record, stampInput takes digests before the inputs are read,
 * recordInputs turns them into lines, and completionRecord joins these with the options and
 * picture stamps. On a later run recordMismatch reads that text back line by line, so its layout
 * and the writers' must change together.
 */
#include "run/RunOutputs.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "COutputFile.h"
#include "EFileError.h"
#include "CUtility.h"
#include "NDigest.h"

namespace {

// recordMismatch compares this line whole before it parses anything else, so a change of the
// record's layout needs a new text here, or old records would be read by the new rules.
const char* const kRecordHeader = "labelspread completion record 2";
// Records of earlier versions, which named inputs by size and time only.
const char* const kEarlierRecordHeader = "labelspread completion record 1";

// "SIZE MTIME" of a file (nanoseconds), with " INODE" when aInode; "" when
// it cannot be read.
std::string fileStamp(const std::string& aPath, bool aInode) {
  struct stat st;
  // stat follows links, so a link to a regular file is stamped as its target; a folder or other
  // special file gives "" just as a missing one does.
  if (stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::ostringstream stamp;
  // The nanoseconds are padded to nine digits: 5 ns after second 12 gives "12.000000005".
  // Unpadded, 5 ns and 500000000 ns would look like fractions of the wrong size.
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
  // Both completionRecord and recordMismatch take the line from here, so equal options compare as
  // equal text.
  return "options " + pictureOptionsText(aArguments);
}

}  // namespace

std::string resultFolder(const RunRequest& aRequest, const std::string& aInputDir) {
  if (aRequest.hasOutputDir)
    return aRequest.outputDir.back() == '/' ? aRequest.outputDir : aRequest.outputDir + "/";
  // The folder is joined as it stands, so folderArg and aInputDir have to bring their own final
  // "/".
  return (aRequest.hasFolderArg ? aRequest.folderArg : aInputDir) + "KestrumResults/";
}

std::string resultName(const std::string& aImagePath, const std::string& aLabelsPath) {
  std::string dir, name, ending;
  CUtility::decomposeFileName(&aImagePath, &dir, &name, &ending);
  struct stat st, labels;
  const bool hasLabels = !aLabelsPath.empty() && stat(aLabelsPath.c_str(), &labels) == 0;
  // Another image file of the folder, not the run's own strokes picture.
  auto otherImage = [&](const std::string& aPath) {
    // Device and inode identify the labels file even when it was given by another path or through
    // a link.
    return stat(aPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           !(hasLabels && st.st_dev == labels.st_dev && st.st_ino == labels.st_ino);
  };
  for (const char* other : {".ppm", ".pgm", ".png", ".jpg", ".jpeg", ".PPM", ".PGM", ".PNG", ".JPG", ".JPEG"})
    if (other != ending && otherImage(dir + name + other)) return name + ending;
  // The stem is itself the name of an image (scene.png of scene.png.jpg).
  const size_t dot = name.rfind('.');
  // For scene.png.jpg the name is "scene.png" and stemEnding ".png"; if scene.png exists, the
  // result is "scene.png.jpg". Otherwise it could meet the results of scene.png, which itself
  // becomes "scene.png" when a scene.jpg lies beside it. A dot at position 0 starts a hidden
  // file's name and is not taken as an ending.
  if (dot != std::string::npos && dot > 0) {
    std::string stemEnding = name.substr(dot);
    for (char& c : stemEnding) c = (char)tolower((unsigned char)c);
    for (const char* e : {".ppm", ".pgm", ".png", ".jpg", ".jpeg"})
      if (stemEnding == e && otherImage(dir + name)) return name + ending;
  }
  return name;
}

// The order counts: recordMismatch compares the record's picture lines with this list position by
// position.
std::vector<std::string> outputPictures(const RunArguments& aArguments, const std::string& aImagePath) {
  const std::string base = describeRun(aArguments, aImagePath).resultBase();
  const std::string ending = aArguments.outputs.pngPictures ? ".png" : ".ppm";
  std::vector<std::string> pictures = {base + "_initialLabels" + ending, base + "_dense_soft" + ending,
                                       base + "_dense" + ending};
  if (aArguments.outputs.softOutput) pictures.push_back(base + "_dense_soft.npy");
  if (aArguments.outputs.indexOutput) pictures.push_back(base + "_dense_index.png");
  if (aArguments.outputs.outChoice > 0) pictures.push_back(base + "_denseOUT" + ending);
  return pictures;
}

// The last character is cut unseen, so aFolder must end in "/" as resultFolder gives it.
void makeResultFolder(const std::string& aFolder, bool aParents) {
  // The folder's name without its final "/" (the root keeps it).
  const std::string folder = aFolder.size() > 1 ? aFolder.substr(0, aFolder.size() - 1) : aFolder;
  // FOLDER is not made: a missing one is named as such.
  const size_t slash = folder.find_last_of('/');
  struct stat st;
  // Only a parent that is surely absent (ENOENT) is reported here; other stat failures are left to
  // createFolder. A bare name or a folder directly under the root has no parent to check. errno is
  // read only after stat has failed, which the order of the conditions ensures.
  if (!aParents && slash != std::string::npos && slash > 0 && stat(folder.substr(0, slash).c_str(), &st) != 0 &&
      errno == ENOENT)
    throw EFileError("cannot create output folder " + folder + ": the folder " + folder.substr(0, slash) +
                     " does not exist (FOLDER must exist; --output-dir DIR makes its folder with its parents)");
  COutputFile::createFolder(folder, aParents, "output folder");
}

void createOutputFolder(const RunRecord& aRecord) {
  makeResultFolder(aRecord.resultDir, aRecord.makeParents);
}

void writePicture(const RunRecord& aRecord, const CTensor<float>& aPicture, const std::string& aSuffix) {
  const std::string path = aRecord.resultBase() + aSuffix;
  if (aRecord.outputs.pngPictures)
    aPicture.writeToPNG((path + ".png").c_str());
  else
    aPicture.writeToPPM((path + ".ppm").c_str());
}

void writeInitialLabels(const RunRecord& aRecord, SparseLabels& aSparse) {
  // Starts white in three channels, so pixels that plotSparseLabels does not paint stay white.
  CTensor<float> sparseLabels(aSparse.aConf.xSize(), aSparse.aConf.ySize(), 3, 255.0f);
  CUtility::plotSparseLabels(sparseLabels, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor);
  writePicture(aRecord, sparseLabels, "_initialLabels");
}

std::string completionRecordPath(const RunArguments& aArguments, const std::string& aImagePath) {
  return describeRun(aArguments, aImagePath).resultBase() + ".done";
}

std::string renameJournalPath(const RunArguments& aArguments, const std::string& aImagePath) {
  return describeRun(aArguments, aImagePath).resultBase() + ".journal";
}

std::string finishInterruptedSet(const RunArguments& aArguments, const std::string& aImage) {
  RunArguments frame = aArguments;
  std::vector<std::string> finals;
  // The journal is finished against plain names without folders, the pictures first and the record
  // last.
  for (const std::string& picture : outputPictures(frame, aImage)) finals.push_back(baseName(picture));
  finals.push_back(baseName(completionRecordPath(aArguments, aImage)));
  std::string problem;
  COutputSet::finishJournal(renameJournalPath(aArguments, aImage), finals, problem);
  return problem;
}

std::string fullPath(const std::string& aPath) {
  // The folder is resolved, the name kept: a file reached through a link
  // keeps its own name (and its segmentation files' names follow it).
  const size_t slash = aPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : aPath.substr(0, slash);
  const std::string name = slash == std::string::npos ? aPath : aPath.substr(slash + 1);
  char resolved[PATH_MAX];
  // resolved[1] is the terminator only when the folder is the root "/", which must not get a
  // second slash.
  if (realpath(folder.c_str(), resolved) != nullptr)
    return std::string(resolved) + (resolved[1] == '\0' ? "" : "/") + name;
  // The folder could not be resolved: an absolute path stays as it is, a relative one gets the
  // working directory in front, with links and ".." left in.
  if (!aPath.empty() && aPath[0] == '/') return aPath;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return aPath;
  return std::string(cwd) + "/" + aPath;
}

void stampInput(const std::string& aPath, InputDigests& aDigests) {
  const std::string full = fullPath(aPath);
  // The first digest stays. One taken again later could describe content that changed after the
  // run had read the file.
  if (aDigests.count(full) != 0) return;
  const std::string digest = NDigest::ofFile(full);
  if (!digest.empty()) aDigests[full] = digest;
}

std::string recordInputs(const std::vector<std::string>& aPaths, const InputDigests& aDigests) {
  std::string lines;
  // The lines keep the order of aPaths, and recordMismatch gives each line its role by that
  // position.
  for (const std::string& input : aPaths) {
    const std::string full = fullPath(input);
    const auto found = aDigests.find(full);
    lines += "input " + (found != aDigests.end() ? found->second : NDigest::ofFile(full)) + " " + full + "\n";
  }
  return lines;
}

std::string completionRecord(const RunArguments& aArguments, const std::string& aInputs,
                             const std::vector<std::pair<std::string, std::string>>& aPictures) {
  std::string record = std::string(kRecordHeader) + "\n" + recordOptions(aArguments) + "\n" + aInputs;
  // The stamp is taken from the temporary file, the name from the final one. A rename within a
  // file system keeps size, modification time and inode, so the stamp still fits once the picture
  // is in place.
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
  if (!std::getline(in, line)) return "its completion record is unreadable";
  if (line == kEarlierRecordHeader) return "its completion record is of an earlier version, without content digests";
  if (line != kRecordHeader) return "its completion record is unreadable";
  if (!std::getline(in, line) || line != recordOptions(frame)) return "other options than its pictures were made with";
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the input folder becomes "".
  const std::string folder = resultFolder(aArguments, image.substr(0, image.rfind('/') + 1));
  std::vector<std::string> expected;
  for (const std::string& picture : outputPictures(frame, image)) expected.push_back(baseName(picture));
  // The inputs this run reads for the frame, in the record's order: the
  // image, its segmentation files, the track file and the class table.
  std::string dir, stem, ending;
  CUtility::decomposeFileName(&image, &dir, &stem, &ending);
  const std::string imagePath = fullPath(image);
  const std::string segmentations = imagePath.substr(0, imagePath.rfind('/') + 1) + stem + "_seg";
  const std::string tracks = fullPath(aArguments.labelsArg);
  // An empty path must not go through fullPath, which would turn it into the working directory; ""
  // here means no class table.
  const std::string classes = aArguments.classesFile.empty() ? "" : fullPath(aArguments.classesFile);
  const size_t inputCount = 1 + (size_t)aArguments.NoSegFiles + 1 + (classes.empty() ? 0 : 1);
  size_t inputs = 0, pictures = 0;
  while (std::getline(in, line)) {
    // "input SIZE:DIGEST PATH" or "picture SIZE TIME INODE NAME"
    const bool input = line.compare(0, 6, "input ") == 0;
    if (!input && line.compare(0, 8, "picture ") != 0) return "its completion record is unreadable";
    size_t at = line.find(' ');
    // Steps to the space before the name, one field on for an input, three for a picture. "input
    // 5:ab /p/a b.png" gives the stamp "5:ab" and the name "/p/a b.png", so spaces within a path
    // survive.
    for (int field = 0; field < (input ? 1 : 3) && at != std::string::npos; field++) at = line.find(' ', at + 1);
    if (at == std::string::npos) return "its completion record is unreadable";
    const std::string stamp = line.substr(line.find(' ') + 1, at - line.find(' ') - 1);
    const std::string name = line.substr(at + 1);
    if (input) {
      // Inputs must all come before the pictures, and the bound keeps k within the roles told
      // apart below.
      if (pictures > 0 || inputs >= inputCount) return "its record names other inputs than this run reads";
      const size_t k = inputs++;
      std::string current;
      if (k == 0) {
        if (name != imagePath) return "it was made from another image, " + name;
      } else if (k <= (size_t)aArguments.NoSegFiles) {
        // The image's ending, or .png for a JPEG image.
        const std::string seg = segmentations + std::to_string(k - 1);
        // Either ending is accepted because the image's format, which decides between them, is not
        // known without reading the image.
        if (name != seg + ending && name != seg + ".png")
          return "it was made from another segmentation file, " + name;
      } else if (k == (size_t)aArguments.NoSegFiles + 1) {
        if (name != tracks) return "it was made from another track file, " + name;
        current = aArguments.tracksDigest;
      } else if (name != classes) {
        return "it was made with another class table, " + name;
      }
      // Reached only once the path has matched, so a file is not digested for a record that names
      // another one. The track file's digest is normally handed over by the batch and not taken
      // again for each frame.
      if (current.empty()) current = NDigest::ofFile(name);
      if (current != stamp) return "input " + name + " has other content than its pictures were made from";
      continue;
    }
    if (inputs != inputCount) return "its record names other inputs than this run reads";
    if (pictures >= expected.size() || expected[pictures] != name) return "other pictures than its record names";
    pictures++;
    // A missing picture has the stamp "", which differs from the three fields recorded. The inode
    // also tells apart a replacement file of equal size and time.
    if (fileStamp(folder + name, true) != stamp) return "picture " + name + " is missing or not the one its record names";
  }
  // Checked again after the loop, because a record cut off before its first picture line never
  // meets the check inside it.
  if (inputs != inputCount) return "its record names other inputs than this run reads";
  if (pictures != expected.size()) return "other pictures than its record names";
  return "";
}

void placeTestFault(const RunArguments& aArguments) {
  const char* fault = std::getenv("LABELSPREAD_TEST_FAULT");
  if (fault == nullptr) return;
  char action[16] = {0};
  int frame = 0, count = 0;
  // "rename:7:2" gives the action "rename", frame 7 and count 2, and acts only when frameNo is 7,
  // so frameNo must be set before the call. The width 15 leaves room for the terminator in action;
  // a value of another form or an unknown action places no fault.
  if (sscanf(fault, "%15[a-z]:%d:%d", action, &frame, &count) != 3 || frame != aArguments.frameNo) return;
  const std::string what = action;
  if (what == "pause") COutputFile::placeFault(COutputFile::kPauseAfter, count);
  if (what == "rename") COutputFile::placeFault(COutputFile::kFailRename, count);
  if (what == "kill") COutputFile::placeFault(COutputFile::kKillAtRename, count);
}
