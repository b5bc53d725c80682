#include "SparseLabels.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_map>

#include "CTrackPoints.h"
#include "CUtility.h"
#include "EFileError.h"
#include "Globals.h"
#include "InputRules.h"
#include "RunInputs.h"
#include "SegmentationFiles.h"
#include "NText.h"

namespace {

// More stroke colours than this without a class table are most likely the
// blended edges of antialiased strokes.
const int kManyColours = 32;

long long colourKey(float aRed, float aGreen, float aBlue) {
  return (long long)(int)aRed << 16 | (long long)(int)aGreen << 8 | (long long)(int)aBlue;
}

std::string colourText(long long aKey) {
  char text[8];
  snprintf(text, sizeof(text), "#%02X%02X%02X", (int)(aKey >> 16) & 255, (int)(aKey >> 8) & 255, (int)aKey & 255);
  return text;
}

CVector<int> colourOf(long long aKey) {
  CVector<int> colour(3);
  colour(0) = (int)(aKey >> 16) & 255;
  colour(1) = (int)(aKey >> 8) & 255;
  colour(2) = (int)aKey & 255;
  return colour;
}

// The distinct stroke keys in raster order of their first pixel, with
// their pixel counts.
struct DistinctKeys {
  std::unordered_map<long long, int> position;  // key -> index in keys
  std::vector<long long> keys;
  std::vector<long long> pixels;
};

void distinctKeys(const Strokes& aStrokes, DistinctKeys& aDistinct) {
  for (long long key : aStrokes.keys) {
    if (key == Strokes::kNone) continue;
    const auto found = aDistinct.position.emplace(key, (int)aDistinct.keys.size());
    if (found.second) {
      aDistinct.keys.push_back(key);
      aDistinct.pixels.push_back(0);
    }
    aDistinct.pixels[found.first->second]++;
  }
}

// Snaps every distinct colour to its class index (Strokes::kNone when it is
// near no class or two) and reports the pixels left out: a warning, or an
// error when they are over half of the strokes.
std::vector<long long> snapToClasses(const DistinctKeys& aDistinct, const CClassTable& aClasses,
                                     const std::string& aSource) {
  std::vector<long long> classOf(aDistinct.keys.size(), Strokes::kNone);
  long long strokes = 0, leftOut = 0;
  int mostCommon = -1;
  for (size_t i = 0; i < aDistinct.keys.size(); i++) {
    const long long key = aDistinct.keys[i];
    const int entry = aClasses.snap((int)(key >> 16) & 255, (int)(key >> 8) & 255, (int)key & 255);
    strokes += aDistinct.pixels[i];
    if (entry >= 0) {
      classOf[i] = aClasses.entries()[entry].index;
      continue;
    }
    leftOut += aDistinct.pixels[i];
    if (mostCommon < 0 || aDistinct.pixels[i] > aDistinct.pixels[mostCommon]) mostCommon = (int)i;
  }
  if (leftOut == 0) return classOf;
  const std::string counts = aSource + ": " + std::to_string(leftOut) + " of " + std::to_string(strokes) +
                             " stroke pixels are within " + std::to_string(CClassTable::kSnapDistance) +
                             " of no class colour, or of two, and carry no label";
  const std::string common = "the most common of them is " + colourText(aDistinct.keys[mostCommon]) + " (" +
                             std::to_string(aDistinct.pixels[mostCommon]) + " pixels)";
  if (2 * leftOut > strokes)
    throw EFileError("Error: " + counts + ", more than half: is the class table the one these strokes were drawn " +
                     "with? " + common);
  std::cerr << "Warning: " << NText::printable(counts + "; " + common) << std::endl;
  return classOf;
}

}  // namespace

void strokesFromPicture(const CTensor<float>& aPicture, Strokes& aStrokes) {
  const int xSize = aPicture.xSize(), ySize = aPicture.ySize(), layers = aPicture.zSize();
  const bool hasAlpha = layers == 2 || layers == 4;
  const int colours = hasAlpha ? layers - 1 : layers;
  aStrokes.xSize = xSize;
  aStrokes.ySize = ySize;
  aStrokes.keysAreColours = true;
  aStrokes.hasAlpha = hasAlpha;
  aStrokes.partlyTransparent = 0;
  aStrokes.keys.assign((size_t)xSize * ySize, Strokes::kNone);
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      const float r = aPicture(x, y, 0);
      const float g = colours == 3 ? aPicture(x, y, 1) : r;
      const float b = colours == 3 ? aPicture(x, y, 2) : r;
      if (hasAlpha) {
        const float alpha = aPicture(x, y, layers - 1);
        if (alpha != 255.0f) {
          if (alpha != 0.0f) aStrokes.partlyTransparent++;
          continue;
        }
      } else if (r == 255.0f && g == 255.0f && b == 255.0f) {
        continue;
      }
      aStrokes.keys[(size_t)y * xSize + x] = colourKey(r, g, b);
    }
}

void strokesFromMarkers(std::vector<long long>&& aMarkers, int aXSize, int aYSize, Strokes& aStrokes) {
  for (long long& v : aMarkers) {
    const std::string problem = NInputRules::markerProblem(v);
    if (!problem.empty()) throw EFileError("Error: labels: " + problem);
    if (v == 0) v = Strokes::kNone;
  }
  aStrokes.xSize = aXSize;
  aStrokes.ySize = aYSize;
  aStrokes.keysAreColours = false;
  aStrokes.partlyTransparent = 0;
  aStrokes.keys = std::move(aMarkers);
}

int labelsFromStrokes(const Strokes& aStrokes, const CClassTable* aClasses, const std::string& aSource,
                      SparseLabels& aSparse) {
  if (aClasses != nullptr && !aStrokes.keysAreColours)
    throw EFileError("Error: a class table numbers stroke colours; " + aSource + " are marker values, numbers already");
  DistinctKeys distinct;
  distinctKeys(aStrokes, distinct);
  // What each distinct key stands for: itself, or its class.
  std::vector<long long> standsFor =
      aClasses != nullptr ? snapToClasses(distinct, *aClasses, aSource) : distinct.keys;
  std::vector<long long> labels;
  for (long long key : standsFor)
    if (key != Strokes::kNone) labels.push_back(key);
  // Colours without a table keep the order of their first pixel; classes
  // and markers are numbered by value.
  if (aClasses != nullptr || !aStrokes.keysAreColours) {
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  }
  NInputRules::requireLabelCount((long long)labels.size(), aStrokes.xSize, aStrokes.ySize,
                                 aSource + " hold " + std::to_string(labels.size()) + " distinct " +
                                     (aStrokes.keysAreColours ? "colours" : "marker values"));
  const int count = (int)labels.size();
  if (aClasses == nullptr && aStrokes.keysAreColours && aStrokes.drawnByHand && count > kManyColours)
    std::cerr << "Warning: " << NText::printable(aSource) << " hold " << count
              << " stroke colours, each one a label: so many usually come from antialiased strokes (a smoothing "
                 "brush, or strokes scaled down), whose blended edge pixels become labels of their own; give the "
                 "classes as a class table (labelspread --classes FILE, or classes= in Python)"
              << std::endl;

  // Label of every distinct key, then of every pixel.
  std::unordered_map<long long, int> labelOf;
  for (int k = 0; k < count; k++) labelOf.emplace(labels[k], k);
  std::vector<int> keyLabel(distinct.keys.size(), -1);
  for (size_t i = 0; i < distinct.keys.size(); i++)
    if (standsFor[i] != Strokes::kNone) keyLabel[i] = labelOf.at(standsFor[i]);

  const int xSize = aStrokes.xSize, ySize = aStrokes.ySize;
  const std::unordered_map<long long, int>& position = distinct.position;
  aSparse.keys = labels;
  aSparse.mapLabelToColor.clear();
  aSparse.classPlanes = 0;
  aSparse.classColours.clear();
  if (aClasses != nullptr) {
    aSparse.classPlanes = aClasses->planes();
    aSparse.classColours.assign(aClasses->planes(), colourOf(0));
    for (const CClassTable::Entry& e : aClasses->entries())
      aSparse.classColours[e.index] = colourOf((long long)e.red << 16 | e.green << 8 | e.blue);
    for (long long index : labels) aSparse.mapLabelToColor.push_back(aSparse.classColours[index]);
  } else if (aStrokes.keysAreColours) {
    for (long long key : labels) aSparse.mapLabelToColor.push_back(colourOf(key));
  }
  aSparse.aLabels.setSize(xSize, ySize, count);
  aSparse.aConf.setSize(xSize, ySize);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      for (int k = 0; k < count; k++) aSparse.aLabels(x, y, k) = 0.0f;
      const long long key = aStrokes.keys[(size_t)y * xSize + x];
      const int k = key == Strokes::kNone ? -1 : keyLabel[position.at(key)];
      if (k >= 0) aSparse.aLabels(x, y, k) = 1.0f;
      aSparse.aConf(x, y) = k >= 0 ? 1.0f : 0.0f;
    }
  return count;
}

void toClassPlanes(const SparseLabels& aSparse, const CTensor<float>& aLabelPlanes, CTensor<float>& aOut) {
  const int xSize = aLabelPlanes.xSize(), ySize = aLabelPlanes.ySize();
  const size_t plane = (size_t)xSize * ySize;
  aOut.setSize(xSize, ySize, aSparse.classPlanes);
  aOut.fill(0.0f);
  for (size_t k = 0; k < aSparse.keys.size(); k++)
    std::copy(aLabelPlanes.data() + k * plane, aLabelPlanes.data() + (k + 1) * plane,
              aOut.data() + (size_t)aSparse.keys[k] * plane);
}

std::string sparseLabelPath(const std::string& aLabelsArg, const std::string& aInputDir,
                            bool& aFromWorkingDirectory) {
  aFromWorkingDirectory = false;
  if (!aLabelsArg.empty() && aLabelsArg[0] == '/') return aLabelsArg;
  const std::string joined = aInputDir + aLabelsArg;
  struct stat st;
  if (stat(joined.c_str(), &st) != 0 && stat(aLabelsArg.c_str(), &st) == 0) {
    aFromWorkingDirectory = true;
    return aLabelsArg;
  }
  return joined;
}

void readSparseLabels(const RunArguments& aArguments, SparseLabels& aSparse) {
  CClassTable table;
  if (!aArguments.classesFile.empty()) table = CClassTable::read(aArguments.classesFile);
  const CClassTable* classes = aArguments.classesFile.empty() ? nullptr : &table;

  Strokes strokes;
  std::string where;  // the sparse-label image, for messages
  if (aArguments.frameNo == -1) {
    bool fromWorkingDirectory = false;
    where = sparseLabelPath(mTrackFile, mInputDir, fromWorkingDirectory);
    std::cout << "read sparse label file:     " << NText::printable(mTrackFile);
    if (fromWorkingDirectory)
      std::cout << " (not in the image's folder as " << NText::printable(mInputDir + mTrackFile)
                << ": read from the working directory)";
    std::cout << std::endl;
    CTensor<float> image;
    requireDeclaredSize(where, "sparse-label image " + where);
    image.readFromPPM(where.c_str(), CImageFile::kExactColours | CImageFile::kKeepAlpha);
    requireImageSize(image, "sparse-label image " + where);
    strokesFromPicture(image, strokes);
  } else {
    std::cout << "read sparse label file:     " << NText::printable(mTrackFile) << std::endl;
    CTensor<float> drawn(mXSize, mYSize, 3, 255.0f);
    if (aArguments.tracks != nullptr)
      aArguments.tracks->drawFrame(aArguments.frameNo, drawn);
    else
      CUtility::readTracks(mTrackFile.c_str(), aArguments.frameNo, drawn);
    strokesFromPicture(drawn, strokes);
    strokes.drawnByHand = false;
  }
  mLabNo = labelsFromStrokes(strokes, classes, "sparse labels " + mTrackFile, aSparse);
  std::cout << "number of labels:  " << mLabNo << std::endl;
  if (classes != nullptr)
    std::cout << "class table:       " << NText::printable(aArguments.classesFile) << " ("
              << table.entries().size() << " classes, " << mLabNo << " drawn)" << std::endl;
  if (mLabNo == 0) {
    if (aArguments.frameNo != -1)
      throw EFileError("Error: track file " + mTrackFile + " has no point of frame " +
                       std::to_string(aArguments.frameNo) + " on the image, so there is no label");
    if (strokes.partlyTransparent > 0)
      throw EFileError("Error: sparse-label image " + where + " holds no label: no pixel is fully opaque, and " +
                       std::to_string(strokes.partlyTransparent) +
                       " are partly transparent (only fully opaque pixels are labels)");
    throw EFileError("Error: sparse-label image " + where + " holds no label (every pixel is " +
                     (strokes.hasAlpha ? "fully transparent)" : "white)"));
  }
  const int planes = classes != nullptr ? aSparse.classPlanes : mLabNo;
  if (aArguments.outputs.indexOutput && planes > kMaxIndexLabels)
    throw EFileError("Error: --index writes label numbers as 8-bit palette indices, at most " +
                     std::to_string(kMaxIndexLabels) + " labels; the sparse labels " + mTrackFile + " hold " +
                     std::to_string(planes));
}
