/*
 * Turns labelled pictures into weighted colour samples for labelling another image. Each image and
 * labelling pair is reduced to the pixels whose class is certain, and these are counted by
 * histogram cell and class, summed over the pairs. The counts do not depend on the image to be
 * labelled, so one reading can serve many. colourExamples then translates class indices into the
 * label numbers of one run; it may insert labels there, so it must come before anything that
 * relies on their count or order.
 */
#include "run/ColourModelFrames.h"

#include <algorithm>
#include <unordered_map>

#include "EFileError.h"
#include "NText.h"
#include "run/RunInputs.h"

// A comma always separates, so a path cannot contain one. The count is checked first: "a,b,"
// splits into three paths and is refused for the odd number, "a," into two and is refused for the
// empty one. An empty list counts as one path.
std::vector<std::string> colourModelPaths(const std::string& aList, std::string& aWhy) {
  std::vector<std::string> paths;
  aWhy.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = aList.find(',', start);
    paths.push_back(aList.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (paths.size() % 2 != 0)
    aWhy = "takes pairs IMAGE,LABELLING (comma-separated), got " + std::to_string(paths.size()) + " path" +
           (paths.size() == 1 ? "" : "s");
  else if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); }))
    aWhy = "holds an empty path";
  // A refused list gives no paths at all, so a caller that ignores aWhy has nothing to read.
  return aWhy.empty() ? paths : std::vector<std::string>();
}

std::vector<int> sureClasses(const CTensor<float>& aLabelling, const std::vector<long long>& aClassColours,
                             int aRadius) {
  const int w = aLabelling.xSize(), h = aLabelling.ySize();
  const long long n = (long long)w * h;
  std::unordered_map<long long, int> classOf;
  // emplace keeps the first entry, so of two classes with one colour the lower index wins.
  for (size_t c = 0; c < aClassColours.size(); c++)
    if (aClassColours[c] >= 0) classOf.emplace(aClassColours[c], (int)c);
  // Colour key of every pixel (a grey picture: its value in all three).
  std::vector<long long> key((size_t)n);
  const int layers = aLabelling.zSize();
  for (long long i = 0; i < n; i++) {
    long long k = 0;
    // First layer highest, as in the class colours: 255, 128, 0 gives 0xFF8000. A value above 255
    // would spill into the neighbouring byte.
    for (int c = 0; c < 3; c++) k = k << 8 | (long long)aLabelling.data()[(layers >= 3 ? c : 0) * n + i];
    key[i] = k;
  }
  std::vector<int> sure((size_t)n, -1);
#pragma omp parallel for schedule(static)
  // Rows can run in parallel because each pixel writes just its own entry of sure; key and classOf
  // are merely read.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      const auto found = classOf.find(key[i]);
      if (found == classOf.end()) continue;
      bool alike = true;
      // The window is clipped at the picture's edge: at radius 2 a corner pixel is judged on 3 x 3
      // pixels instead of 5 x 5. The first different key ends both loops.
      for (int yy = std::max(0, y - aRadius); yy <= std::min(h - 1, y + aRadius) && alike; yy++)
        for (int xx = std::max(0, x - aRadius); xx <= std::min(w - 1, x + aRadius) && alike; xx++)
          alike = key[(long long)yy * w + xx] == key[i];
      if (alike) sure[i] = found->second;
    }
  return sure;
}

namespace {

// Adds the classes aClasses (sorted, distinct) that aSparse lacks as labels
// with no labelled pixel, keeping its labels in class order.
void addLabels(const std::vector<int>& aClasses, SparseLabels& aSparse) {
  std::vector<long long> keys = aSparse.keys;
  for (int c : aClasses)
    if (std::find(keys.begin(), keys.end(), (long long)c) == keys.end()) keys.push_back(c);
  if (keys.size() == aSparse.keys.size()) return;
  std::sort(keys.begin(), keys.end());
  const int w = aSparse.aConf.xSize(), h = aSparse.aConf.ySize();
  const size_t plane = (size_t)w * h;
  CTensor<float> labels(w, h, (int)keys.size());
  labels.fill(0.0f);
  std::vector<CVector<int>> colours;
  for (size_t k = 0; k < keys.size(); k++) {
    // Looks up the label's old position, where its layer still lies: with keys 0, 2 and class 1
    // added, layer 1 moves to layer 2 and the new layer 1 stays zero.
    const auto old = std::find(aSparse.keys.begin(), aSparse.keys.end(), keys[k]);
    if (old != aSparse.keys.end()) {
      const size_t from = (size_t)(old - aSparse.keys.begin());
      std::copy(aSparse.aLabels.data() + from * plane, aSparse.aLabels.data() + (from + 1) * plane,
                labels.data() + k * plane);
    }
    colours.push_back(aSparse.classColours[(size_t)keys[k]]);
  }
  // Entry k of keys, colours and layers describes one label, so the three are replaced together,
  // after the last read of the old ones.
  aSparse.keys = keys;
  aSparse.mapLabelToColor = colours;
  aSparse.aLabels = labels;
}

}  // namespace

ColourModelFrames readColourModelFrames(const std::vector<std::string>& aPaths, const CClassTable& aClasses,
                                        CReporter& aReporter) {
  std::vector<long long> classColours;
  for (const CClassTable::Entry& e : aClasses.entries()) {
    if ((size_t)e.index >= classColours.size()) classColours.resize((size_t)e.index + 1, -1);
    classColours[(size_t)e.index] = (long long)e.red << 16 | e.green << 8 | e.blue;
  }
  ColourModelFrames frames;
  const int planes = (int)classColours.size();
  // Pixels of every (cell, class), the cells of the colour histogram first.
  std::vector<double> pixels;
  for (size_t p = 0; p + 1 < aPaths.size(); p += 2) {
    CTensor<float> image, labelling;
    image.readFromPPM(aPaths[p].c_str());
    if (p == 0) frames.xSize = image.xSize(), frames.ySize = image.ySize();
    requireImageSize(image, frames.xSize, frames.ySize, "colour model image " + aPaths[p]);
    labelling.readFromPPM(aPaths[p + 1].c_str(), CImageFile::kExactColours);
    requireImageSize(labelling, frames.xSize, frames.ySize, "colour model labelling " + aPaths[p + 1]);
    const std::vector<int> sure = sureClasses(labelling, classColours, kSureRadius);
    const std::vector<int> cells = CQualityImage::colourCells(image);
    // Allocated once, so the pairs add up in one table. The class varies fastest: with 4 planes,
    // cell 10 and class 3 meet at entry 43.
    if (pixels.empty()) pixels.assign((size_t)CQualityImage::kBins * CQualityImage::kBins * CQualityImage::kBins * planes, 0.0);
    long long count = 0;
    for (size_t i = 0; i < sure.size(); i++)
      if (sure[i] >= 0) pixels[(size_t)cells[i] * planes + sure[i]] += 1.0, count++;
    if (count == 0)
      throw EFileError("colour model labelling " + NText::printable(aPaths[p + 1]) +
                       " holds no class colour away from its borders");
    aReporter.progress("colour model:               " + NText::printable(aPaths[p]) + ", " + std::to_string(count) +
                       " sure pixels of " + NText::printable(aPaths[p + 1]));
    frames.paths.push_back(aPaths[p]);
    frames.paths.push_back(aPaths[p + 1]);
  }
  for (size_t e = 0; e < pixels.size(); e++)
    if (pixels[e] > 0.0) {
      // Undoes that index: 43 / 4 = 10, 43 % 4 = 3.
      frames.cells.push_back((int)(e / planes));
      frames.classes.push_back((int)(e % planes));
      frames.weights.push_back(pixels[e]);
    }
  return frames;
}

CColourExamples colourExamples(const ColourModelFrames& aFrames, int aXSize, int aYSize, SparseLabels& aSparse) {
  if (aFrames.xSize != aXSize || aFrames.ySize != aYSize)
    throw EFileError("the colour model's frames are " + std::to_string(aFrames.xSize) + " x " +
                     std::to_string(aFrames.ySize) + ", the image " + std::to_string(aXSize) + " x " +
                     std::to_string(aYSize));
  std::vector<int> met = aFrames.classes;
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());
  // Must precede labelOf, since an inserted label shifts the numbers after it; it also ensures
  // that at() finds each class.
  addLabels(met, aSparse);
  std::unordered_map<long long, int> labelOf;
  for (size_t k = 0; k < aSparse.keys.size(); k++) labelOf.emplace(aSparse.keys[k], (int)k);
  CColourExamples examples;
  examples.cells = aFrames.cells;
  examples.weights = aFrames.weights;
  for (int c : aFrames.classes) examples.labels.push_back(labelOf.at(c));
  return examples;
}
