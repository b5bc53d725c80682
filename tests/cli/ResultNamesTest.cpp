// Two images whose names differ only in their ending never share result
// files: where another image of the folder has the same stem, the results
// are named by the whole file name; an image alone keeps the stem names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestImages.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const std::string kMake = MAKEEXAMPLE_BIN;

// The PNG file of the P6 picture aPpm ("P6\nW H\n255\n" and the samples).
std::string pngOfPpm(const std::string& aPpm, int aW, int aH) {
  testimages::Png png;
  png.w = aW;
  png.h = aH;
  png.kind = testimages::kRgb;
  const size_t start = aPpm.size() - (size_t)aW * aH * 3;
  for (size_t i = start; i < aPpm.size(); i++) png.samples.push_back((unsigned char)aPpm[i]);
  return testimages::pngBytes(png);
}

std::set<std::string> results(const TempDir& aDir) {
  const std::vector<std::string> names = testfiles::listDir(aDir.file("KestrumResults"));
  return std::set<std::string>(names.begin(), names.end());
}

TEST(ResultNames, ImagesOfOneStemKeepTheirOwnResults) {
  struct Row {
    const char* what;
    std::vector<std::string> images;  // beside scene.ppm, all run in turn
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"alone", {"scene.ppm"}, {"scene_dense.ppm", "scene_dense_soft.ppm", "scene_initialLabels.ppm"}},
      {"beside a PNG of the same stem",
       {"scene.ppm", "scene.png"},
       {"scene.ppm_dense.ppm", "scene.png_dense.ppm", "scene.ppm_initialLabels.ppm", "scene.png_initialLabels.ppm"}},
      {"its strokes saved under its stem", {"scene.ppm"}, {"scene_dense.ppm"}},
      {"beside an image named as its stem",
       {"scene.png", "scene.png.jpg"},
       {"scene_dense.ppm", "scene.png.jpg_dense.ppm"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    ASSERT_EQ(testfiles::run(kMake, {dir.path(), "64", "48", "2", "scene"}).status, 0);
    const std::string ppm = testfiles::readFile(dir.file("scene.ppm"));
    for (const std::string& image : row.images) {
      if (image != "scene.ppm") testfiles::writeFile(dir.file(image), image == "scene.png" ? pngOfPpm(ppm, 64, 48) : ppm);
    }
    const std::string strokes = std::string(row.what) == "its strokes saved under its stem" ? "scene.pgm" : "scene_labels.ppm";
    if (strokes == "scene.pgm") testfiles::writeFile(dir.file(strokes), testfiles::readFile(dir.file("scene_labels.ppm")));
    if (std::find(row.images.begin(), row.images.end(), "scene.ppm") == row.images.end()) {
      ASSERT_EQ(unlink(dir.file("scene.ppm").c_str()), 0);
    }
    for (const std::string& image : row.images) {
      const RunResult r = testfiles::run(LABELSPREAD_BIN, {image, "0", strokes}, dir.path(),
                                         {"OMP_NUM_THREADS=1"});
      ASSERT_EQ(r.status, 0) << image << ": " << r.err;
    }
    const std::set<std::string> written = results(dir);
    for (const std::string& name : row.expected) EXPECT_EQ(written.count(name), 1u) << name;
    if (row.images.size() > 1 && row.images[0] == "scene.ppm") {
      for (const std::string& name : written) EXPECT_NE(name.compare(0, 6, "scene_"), 0) << name;
    }
  }
}

}  // namespace
