// Both programs on bad inputs made here: each case must end with its message
// (what is wrong, which file), the documented non-zero status and no output
// picture, not even a partial one. Inputs that are odd but valid must run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CTensor.h"
#include "TestFiles.h"
#include "TestImages.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

std::string colourImage(int aXSize, int aYSize, unsigned char aValue = 90) {
  std::vector<unsigned char> s((size_t)aXSize * aYSize * 3);
  for (size_t i = 0; i < s.size(); i++) s[i] = (unsigned char)(aValue + (i / 3 % aXSize < (size_t)aXSize / 2 ? 0 : 80));
  return testfiles::ppmBytes(aXSize, aYSize, s);
}

// White with a red pixel at (1, 1) and a blue one at the last pixel.
std::string marks(int aXSize, int aYSize) {
  std::vector<unsigned char> s((size_t)aXSize * aYSize * 3, 255);
  const size_t first = (size_t)(aYSize > 1 ? aXSize : 0) + (aXSize > 1 ? 1 : 0);
  s[first * 3 + 1] = s[first * 3 + 2] = 0;
  const size_t last = (size_t)aXSize * aYSize - 1;
  if (last != first) s[last * 3] = s[last * 3 + 1] = 0;
  return testfiles::ppmBytes(aXSize, aYSize, s);
}

// marks() written with the maximum value aMax: white is (aMax, aMax, aMax).
std::string marksWithMaximum(int aXSize, int aYSize, int aMax) {
  const std::string full = marks(aXSize, aYSize);
  const size_t data = full.size() - (size_t)aXSize * aYSize * 3;
  std::string s = "P6\n" + std::to_string(aXSize) + " " + std::to_string(aYSize) + "\n" + std::to_string(aMax) + "\n";
  for (size_t i = data; i < full.size(); i++) s += (char)((unsigned char)full[i] == 255 ? aMax : 0);
  return s;
}

// marks() with its header fields separated by aSpace (and one aSpace after
// the maximum value).
std::string marksSpacedBy(int aXSize, int aYSize, const std::string& aSpace) {
  const std::string full = marks(aXSize, aYSize);
  return "P6" + aSpace + std::to_string(aXSize) + aSpace + std::to_string(aYSize) + aSpace + "255" + aSpace +
         full.substr(full.size() - (size_t)aXSize * aYSize * 3);
}

// Every pixel in a colour of its own, none white.
std::string distinctColours(int aXSize, int aYSize) {
  std::vector<unsigned char> s;
  for (int i = 0; i < aXSize * aYSize; i++) {
    s.push_back((unsigned char)(i & 255));
    s.push_back((unsigned char)(i >> 8));
    s.push_back(7);
  }
  return testfiles::ppmBytes(aXSize, aYSize, s);
}

// White with red pixels at aRed and blue ones at aBlue.
std::string marksAt(int aXSize, int aYSize, const std::vector<std::pair<int, int>>& aRed,
                    const std::vector<std::pair<int, int>>& aBlue) {
  std::vector<unsigned char> s((size_t)aXSize * aYSize * 3, 255);
  auto paint = [&s, aXSize](const std::pair<int, int>& p, int aFirst, int aSecond) {
    const size_t i = ((size_t)p.second * aXSize + p.first) * 3;
    s[i + aFirst] = s[i + aSecond] = 0;
  };
  for (const auto& p : aRed) paint(p, 1, 2);
  for (const auto& p : aBlue) paint(p, 0, 1);
  return testfiles::ppmBytes(aXSize, aYSize, s);
}

// A 64 x 48 scene of two halves with a segmentation file of the halves, a
// red stroke inside the left half and a blue stroke (two columns from the
// given top pixels down, 8 rows long).
std::map<std::string, std::string> boundaryScene(const std::vector<std::pair<int, int>>& aBlueTops) {
  std::vector<std::pair<int, int>> red, blue;
  for (int y = 8; y < 16; y++) {
    red.emplace_back(8, y);
    for (const auto& t : aBlueTops) blue.emplace_back(t.first, t.second + y - 8);
  }
  return {{"pic.ppm", colourImage(64, 48)}, {"pic_seg0.ppm", colourImage(64, 48, 91)},
          {"marks.ppm", marksAt(64, 48, red, blue)}};
}

std::string greyImage(int aXSize, int aYSize, unsigned char aValue) {
  return testfiles::ppmBytes(aXSize, aYSize, std::vector<unsigned char>((size_t)aXSize * aYSize, aValue), 1);
}

// Left half aLeft, right half aRight.
std::string greyHalves(int aXSize, int aYSize, unsigned char aLeft, unsigned char aRight) {
  std::vector<unsigned char> s((size_t)aXSize * aYSize);
  for (size_t i = 0; i < s.size(); i++) s[i] = (int)(i % aXSize) < aXSize / 2 ? aLeft : aRight;
  return testfiles::ppmBytes(aXSize, aYSize, s, 1);
}

// The colour image as PNG and JPEG files.
std::string pngImage(int aXSize, int aYSize) {
  const std::string ppm = colourImage(aXSize, aYSize);
  testimages::Png png;
  png.w = aXSize;
  png.h = aYSize;
  png.kind = testimages::kRgb;
  for (size_t i = ppm.size() - (size_t)aXSize * aYSize * 3; i < ppm.size(); i++)
    png.samples.push_back((unsigned char)ppm[i]);
  return testimages::pngBytes(png);
}

// A 12 x 10 label picture with alpha in which every pixel is partly
// transparent, below half opacity (a faint brush).
std::string halfTransparentMarks() {
  testimages::Png png;
  png.w = 12;
  png.h = 10;
  png.kind = testimages::kRgba;
  for (int i = 0; i < 12 * 10; i++) png.samples.insert(png.samples.end(), {255, 0, 0, 100});
  return testimages::pngBytes(png);
}

std::string jpegImage(int aXSize, int aYSize) {
  const std::string ppm = colourImage(aXSize, aYSize);
  return testimages::jpegBytes(aXSize, aYSize, 3,
                               std::vector<unsigned char>(ppm.end() - (long)aXSize * aYSize * 3, ppm.end()));
}

// A grey PNG of 40000 x 40000 and a JPEG of 15000 x 46000, a few hundred
// bytes each.
std::string pngBomb() {
  testimages::Png png;
  png.w = png.h = 8;
  png.kind = testimages::kGrey;
  png.samples.assign(64, 0);
  return testimages::withPngSize(testimages::pngBytes(png), 40000, 40000);
}
std::string jpegBomb() { return testimages::withJpegSize(jpegImage(16, 16), 15000, 46000); }

// colourImage() as a CMYK JPEG with Adobe's inverted samples.
std::string cmykJpegImage(int aXSize, int aYSize) {
  const std::string ppm = colourImage(aXSize, aYSize);
  std::vector<unsigned char> cmyk;
  for (size_t i = ppm.size() - (size_t)aXSize * aYSize * 3; i < ppm.size(); i += 3) {
    // No black ink; stored inverted, the ink samples are the colour's own.
    cmyk.insert(cmyk.end(), {(unsigned char)ppm[i], (unsigned char)ppm[i + 1], (unsigned char)ppm[i + 2], 255});
  }
  return testimages::cmykJpegBytes(aXSize, aYSize, cmyk, false, true);
}

// A run that read a bomb from a pipe took memory for what arrived, not for
// what the header announced.
void smallMemory(const TempDir&, const RunResult& aResult) { EXPECT_LT(aResult.peakKb, 64 * 1024); }

// A byte of the compressed data changed: the chunk's checksum no longer fits.
std::string damaged(std::string aPng) {
  aPng[aPng.size() - 20] ^= 0x40;
  return aPng;
}

const std::string kTracks = "3 2  0 2 1.5 1.5 0 2.5 1.5 1  2 1 8.2 6.9 0";

struct Case {
  std::string name;
  std::map<std::string, std::string> files;  // replaced or added files of the scene
  std::vector<std::string> args;             // file names are relative to the scene folder
  int status;
  // Texts standard error must contain; a whole message (ending in a line
  // feed) must be all of it. "@" is the scene folder.
  std::vector<std::string> err;
  // Standard output: contains this text (status 0), is exactly this text
  // (status 1: argument errors), ends with this text (status 2).
  std::string out = "";
  // Accepted cases: checks what the written pictures hold.
  std::function<void(const TempDir&, const RunResult&)> check = nullptr;
  std::string input = "";  // standard input ("<link:/dev/stdin>" files read it)
  long fileSizeLimit = 0;  // ulimit -f of the run, in bytes (0: none)
};

// Every case, failing or not, ends within these bounds: a small input may not
// make a program work for long or take much memory.
const int kTimeLimitSeconds = 120;
const long kMemoryLimitKb = 400 * 1024;

// Fails the current test unless the picture at aPath is aXSize x aYSize with
// three channels and every pixel has the colour aColourAt(x, y) (0xRRGGBB).
void expectPicture(const std::string& aPath, int aXSize, int aYSize, const std::function<int(int, int)>& aColourAt) {
  SCOPED_TRACE(aPath);
  ASSERT_TRUE(testfiles::exists(aPath));
  CTensor<float> pic;
  pic.readFromPPM(aPath.c_str());
  ASSERT_EQ(pic.xSize(), aXSize);
  ASSERT_EQ(pic.ySize(), aYSize);
  ASSERT_EQ(pic.zSize(), 3);
  for (int y = 0; y < aYSize; y++)
    for (int x = 0; x < aXSize; x++) {
      const int got = ((int)pic(x, y, 0) << 16) | ((int)pic(x, y, 1) << 8) | (int)pic(x, y, 2);
      ASSERT_EQ(got, aColourAt(x, y)) << std::hex << "at " << std::dec << x << "," << y;
    }
}

// White except the listed pixels.
std::function<int(int, int)> whiteExcept(const std::map<std::pair<int, int>, int>& aPixels) {
  return [aPixels](int x, int y) {
    const auto it = aPixels.find({x, y});
    return it == aPixels.end() ? 0xffffff : it->second;
  };
}

std::string expand(const std::string& aText, const TempDir& aDir) {
  std::string s = aText;
  for (size_t p = s.find('@'); p != std::string::npos; p = s.find('@', p + aDir.path().size()))
    s.replace(p, 1, aDir.path());
  return s;
}

// The scene: a 12 x 10 image with one segmentation file, a sparse-label image
// and a track file.
void writeScene(const TempDir& aDir, const std::map<std::string, std::string>& aFiles) {
  std::map<std::string, std::string> files = {{"pic.ppm", colourImage(12, 10)},
                                              {"pic_seg0.ppm", colourImage(12, 10, 91)},
                                              {"marks.ppm", marks(12, 10)},
                                              {"t.dat", kTracks}};
  for (const auto& f : aFiles) files[f.first] = f.second;
  for (const auto& f : files) {
    if (f.second == "<dir>")
      testfiles::run("/bin/mkdir", {aDir.file(f.first)});
    else if (f.second.rfind("<link:", 0) == 0)
      testfiles::run("/bin/ln", {"-s", f.second.substr(6, f.second.size() - 7), aDir.file(f.first)});
    else if (f.second != "<none>")
      testfiles::writeFile(aDir.file(f.first), f.second);
  }
}

// Files in the scene folder and its output folder that end in aSuffix or
// hold a temporary name.
std::vector<std::string> outputs(const TempDir& aDir, const std::vector<std::string>& aBefore) {
  std::vector<std::string> found;
  for (const std::string& n : testfiles::listDir(aDir.file("KestrumResults"))) found.push_back("KestrumResults/" + n);
  for (const std::string& n : testfiles::listDir(aDir.path()))
    if (std::find(aBefore.begin(), aBefore.end(), n) == aBefore.end())
      found.push_back(n == "KestrumResults" ? "KestrumResults/" : n);
  return found;
}

void runTable(const char* aProgram, const std::vector<Case>& aCases) {
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeScene(dir, c.files);
    const std::vector<std::string> before = testfiles::listDir(dir.path());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir));
    testfiles::RunSetup setup;
    setup.input = c.input;
    setup.fileSizeLimit = c.fileSizeLimit;
    setup.timeLimit = kTimeLimitSeconds;
    const RunResult r = testfiles::run(aProgram, args, dir.path(), setup);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_LT(r.seconds, kTimeLimitSeconds);
    EXPECT_LT(r.peakKb, kMemoryLimitKb);
    // Text from the command line and the files is printed with its control
    // bytes escaped.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    for (const std::string& text : c.err) {
      if (text.back() == '\n')
        EXPECT_EQ(r.err, expand(text, dir));
      else
        EXPECT_NE(r.err.find(expand(text, dir)), std::string::npos) << r.err;
    }
    const std::string out = expand(c.out, dir);
    if (c.status == 0) {
      EXPECT_NE(r.out.find(out), std::string::npos) << r.out;
    } else {
      // Nothing written: an argument error stops before the output folder is
      // made and prints nothing but its own text; bad input stops right after
      // the progress line of the step that failed.
      EXPECT_EQ(outputs(dir, before), std::vector<std::string>{}) << r.err;
      if (c.status == 1) {
        EXPECT_EQ(r.out, out);
        EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));
      } else {
        ASSERT_GE(r.out.size(), out.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - out.size()), out);
      }
    }
    if (c.check) c.check(dir, r);
  }
}

}  // namespace

// The initial labels picture of a run on marks(12, 10).
void expectMarks(const TempDir& aDir, const RunResult&) {
  expectPicture(aDir.file("KestrumResults/pic_initialLabels.ppm"), 12, 10,
                whiteExcept({{{1, 1}, 0xff0000}, {{11, 9}, 0x0000ff}}));
}

TEST(BadInput, Labelspread) {
  const std::vector<Case> cases = {
      {"missing image", {}, {"@/none.ppm", "0", "marks.ppm"}, 2, {"File not found: @/none.ppm"}},
      {"missing segmentation", {}, {"@/pic.ppm", "2", "marks.ppm"}, 2,
       {"File not found: @/pic_seg1.ppm (make the segmentation files with: segpyramid @/pic.ppm 2, or run "
        "labelspread with --make-segmentations)\n"},
       "load superpixel file:       @/pic_seg1.ppm\n"},
      // A count beyond the int range is clamped, not wrapped round to 1.
      {"level count beyond the int range", {}, {"@/pic.ppm", "4294967297", "marks.ppm"}, 2,
       {"File not found: @/pic_seg1.ppm (make the segmentation files with: segpyramid @/pic.ppm COUNT, or run "
        "labelspread with --make-segmentations)\n"}},
      // Class tables and the options of stroke files.
      {"missing class table", {}, {"--classes", "@/none.txt", "@/pic.ppm", "1", "marks.ppm"}, 2,
       {"Error: cannot open class table @/none.txt\n"}},
      {"class table line that is no class", {{"c.txt", "1 sky 10 20\n"}}, {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"},
       2, {"class table @/c.txt, line 1:", "INDEX NAME R G B"}},
      {"class index beyond 255", {{"c.txt", "# classes\n256 sky #0000FF\n"}},
       {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"}, 2, {"line 2:", "INDEX 0 to 255"}},
      {"class index twice", {{"c.txt", "1 sky #0000FF\n1 sea 0 0 200\n"}}, {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"},
       2, {"line 2: index 1 is given twice"}},
      {"two classes of one colour", {{"c.txt", "1 sky #0000FF\n2 sea 0 0 255\n"}},
       {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"}, 2, {"line 2: the colour of sea is another class's colour"}},
      {"class table holding no class", {{"c.txt", "# nothing yet\n"}}, {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"},
       2, {"Error: class table @/c.txt holds no class\n"}},
      {"directory as class table", {{"c", "<dir>"}}, {"--classes", "@/c", "@/pic.ppm", "1", "marks.ppm"}, 2, {"class table @/c"}},
      {"endless class table", {{"c.txt", "<link:/dev/zero>"}}, {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"}, 2,
       {"class table @/c.txt is longer than 1048576 bytes"}},
      {"track label that is no class", {{"c.txt", "0 sky #0000FF\n"}, {"t.dat", "1\n1\n2 1\n1.5 1.5 0\n"}},
       {"--classes", "@/c.txt", "@/pic.ppm", "1", "@/t.dat", "0"}, 2, {"label 2 is no class of the class table"}},
      {"output dir below a file", {{"f", "x"}}, {"--output-dir", "@/f/out", "@/pic.ppm", "1", "marks.ppm"}, 2,
       {"cannot create output folder @/f/out"}},
      {"class table with a byte-order mark", {{"c.txt", "\xEF\xBB\xBF" "1 red #FF0000\n2 blue 0 0 255\n"}},
       {"--classes", "@/c.txt", "@/pic.ppm", "1", "marks.ppm"}, 0, {}, "number of labels:  2\n"},
      {"label picture only partly transparent", {{"marks.png", halfTransparentMarks()}}, {"@/pic.ppm", "1", "marks.png"}, 2,
       {"@/marks.png holds no label: no pixel is fully opaque, and 120 are partly transparent"}},
      {"missing sparse labels", {}, {"@/pic.ppm", "1", "other.ppm"}, 2, {"File not found: @/other.ppm\n"},
       "read sparse label file:     other.ppm\n"},
      {"missing track file", {}, {"@/pic.ppm", "1", "none.dat", "0"}, 2, {"Error: cannot open track file none.dat\n"},
       "read sparse label file:     none.dat\nFile not found.\n"},
      {"plain-text image", {{"pic.ppm", "P3\n1 1\n255\n1 2 3\n"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"Exception EInvalidFileFormat: File is not in PPM format", "@/pic.ppm"}},
      {"bitmap magic", {{"pic_seg0.ppm", "P4\n1 1\n\x01"}}, {"@/pic.ppm", "1", "marks.ppm"}, 2,
       {"File is not in PPM format", "@/pic_seg0.ppm"}},
      {"no magic at all", {{"marks.ppm", "hello"}}, {"@/pic.ppm", "1", "marks.ppm"}, 2, {"end of file", "@/marks.ppm"}},
      {"truncated header", {{"pic.ppm", "P6\n12 10\n"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2, {"end of file", "@/pic.ppm"}},
      {"truncated pixels", {{"pic.ppm", colourImage(12, 10).substr(0, 200)}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"end of file", "@/pic.ppm"}},
      {"maximum value 0", {{"pic.ppm", "P6\n1 1\n0\nabc"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2, {"maximum value 0"}},
      {"16-bit samples", {{"pic.ppm", "P6\n1 1\n65535\nabcdef"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"maximum value 65535", "@/pic.ppm"}},
      {"zero width", {{"pic.ppm", "P6\n0 10\n255\n"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2, {"empty", "@/pic.ppm"}},
      {"negative height", {{"pic.ppm", "P6\n12 -10\n255\nabc"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2, {"negative"}},
      {"absurd size", {{"pic.ppm", "P6\n100000 100000\n255\nabc"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"too large", "@/pic.ppm"}},
      {"large size, little data", {{"pic.ppm", "P6\n20000 20000\n255\nabc"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"end of file", "@/pic.ppm"}},
      {"image from a pipe announcing 40000 x 40000", {{"pic.ppm", "<link:/dev/stdin>"}}, {"@/pic.ppm", "0", "marks.ppm"},
       2, {"end of file", "@/pic.ppm"}, "", nullptr, "P5\n40000 40000\n255\nabc"},
      // A stream may deliver a header that never ends (a comment, padding or
      // leading zeros); the header is bounded, in files as well.
      {"comment longer than the header bound", {{"pic.ppm", "P6\n#" + std::string(1100000, 'x') + "\n1 1\n255\nabc"}},
       {"@/pic.ppm", "0", "marks.ppm"}, 2, {"@/pic.ppm", "header longer than 1048576 bytes"}},
      {"image with zeros before the width without end", {{"pic.ppm", "P6\n" + std::string(1100000, '0') + "1 1\n255\nabc"}},
       {"@/pic.ppm", "0", "marks.ppm"}, 2, {"@/pic.ppm", "header longer than 1048576 bytes"}},
      {"endless zero bytes as image", {{"pic.ppm", "<link:/dev/zero>"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"@/pic.ppm", "not a binary PPM (P6) or PGM (P5) file", "first 1024 bytes"}},
      {"9216 labels", {{"pic.ppm", colourImage(96, 96)}, {"pic_seg0.ppm", colourImage(96, 96, 91)}, {"marks.ppm", distinctColours(96, 96)}},
       {"@/pic.ppm", "1", "marks.ppm"}, 2, {"marks.ppm hold 9216 distinct colours", "at most 256 labels"}},
      {"name too long for a temporary name with the ending added", {{std::string(236, 'p') + ".ppm", colourImage(12, 10)},
       {std::string(236, 'p') + "_seg0.ppm", colourImage(12, 10, 91)}}, {"@/" + std::string(236, 'p') + ".ppm", "1", "marks.ppm", "0", "0.3", "2"}, 0, {}, "",
       [](const TempDir& d, const RunResult&) {
         for (const char* suffix : {"_initialLabels.ppm", "_dense_soft.ppm", "_dense.ppm", "_denseOUT.ppm"})
           EXPECT_TRUE(testfiles::exists(d.file("KestrumResults/" + std::string(236, 'p') + suffix))) << suffix;
         EXPECT_EQ(testfiles::listDir(d.file("KestrumResults")).size(), 4u);
       }},
      // The output folder is there before (the run makes it once its inputs
      // are read, ahead of the write that fails).
      {"file-size limit", {{"pic.ppm", colourImage(64, 64)}, {"pic_seg0.ppm", colourImage(64, 64, 91)}, {"marks.ppm", marks(64, 64)}, {"KestrumResults", "<dir>"}},
       {"@/pic.ppm", "1", "marks.ppm"}, 2, {"cannot write image file @/KestrumResults/pic_initialLabels.ppm: File too large"},
       "", nullptr, "", 4096},
      {"directory as image", {{"d.ppm", "<dir>"}}, {"@/d.ppm", "0", "marks.ppm"}, 2, {"directory", "@/d.ppm"}},
      {"segmentation of another size", {{"pic_seg0.ppm", colourImage(10, 12)}}, {"@/pic.ppm", "1", "marks.ppm"}, 2,
       {"@/pic_seg0.ppm", "10 x 12", "12 x 10"}},
      {"sparse labels of another size", {{"marks.ppm", marks(12, 9)}}, {"@/pic.ppm", "1", "marks.ppm"}, 2,
       {"Error: sparse-label image @/marks.ppm is 12 x 9, the input image is 12 x 10\n"},
       "read sparse label file:     marks.ppm\n"},
      {"all-white sparse labels", {{"marks.ppm", greyImage(12, 10, 255)}}, {"@/pic.ppm", "1", "marks.ppm"}, 2,
       {"Error: sparse-label image @/marks.ppm holds no label (every pixel is white)\n"}, "number of labels:  0\n"},
      {"no track point of the frame on the image", {}, {"@/pic.ppm", "1", "t.dat", "5"}, 2,
       {"Error: track file t.dat has no point of frame 5 on the image, so there is no label\n"},
       "number of labels:  0\n"},
      {"truncated track file", {{"t.dat", "3 2  0 2 1.5 1.5 0 2.5"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2,
       {"track file t.dat", "end"}},
      {"non-numeric track file", {{"t.dat", "3 2  0 two"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2, {"track file t.dat"}},
      {"negative track count", {{"t.dat", "3 -2"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2, {"track file t.dat", "-2"}},
      {"huge track count", {{"t.dat", "3 2000000000 0 1 1 1 0"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2,
       {"track file t.dat"}},
      {"huge point count", {{"t.dat", "3 1 0 2000000000 1 1 0"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2,
       {"track file t.dat"}},
      {"track label beyond the palette", {{"t.dat", "3 2  0 1 1 1 0  40 1 4 4 0"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2,
       {"Error: track file t.dat: label 40 of track 2 is outside the palette (0 to 39)\n"},
       "read sparse label file:     t.dat\n"},
      {"output folder cannot be created", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "0.3", "0", "@/no/such/"}, 2,
       {"@/no/such/KestrumResults"}, "", [](const TempDir&, const RunResult& r) {
         EXPECT_EQ(r.out.find("iterations on"), std::string::npos) << "the run must stop before the levels";
       }},
      {"output folder is a file", {{"KestrumResults", "x"}}, {"@/pic.ppm", "1", "marks.ppm"}, 2,
       {"@/KestrumResults"}},
      {"alpha 1", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "1"}, 1, {"alpha"}},
      {"negative alpha", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "-0.5"}, 1, {"alpha"}},
      {"alpha just below 0", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "-0.1"}, 1, {"alpha"}},
      {"alpha not a number", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "nan"}, 1, {"alpha"}},
      {"missing frame", {}, {"@/pic.ppm", "1", "t.dat"}, 1, {}, "Error: Need frame number in track file\n"},
      {"negative frame", {}, {"@/pic.ppm", "1", "t.dat", "-3"}, 1, {}, "Error: Frame number must be positive integer\n"},
      {"frame -1", {}, {"@/pic.ppm", "1", "t.dat", "-1"}, 1, {}, "Error: Frame number must be positive integer\n"},
      // Numbers must be numbers.
      {"levels not a number", {}, {"@/pic.ppm", "abc", "marks.ppm"}, 1, {"LEVELS (argument 2)", "\"abc\""}},
      {"negative levels", {}, {"@/pic.ppm", "-3", "marks.ppm"}, 1, {"LEVELS (argument 2)", "\"-3\""}},
      {"fractional levels", {}, {"@/pic.ppm", "1.5", "marks.ppm"}, 1, {"LEVELS (argument 2)"}},
      {"alpha with trailing text", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "0.3abc"}, 1, {"alpha", "0.3abc"}},
      {"alpha is a word", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "junk"}, 1, {"alpha", "junk"}},
      {"negative output choice", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "0.3", "-7"}, 1, {"OUTPUT (argument 6)"}},
      {"output choice not a number", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "0.3", "x"}, 1, {"OUTPUT (argument 6)"}},
      {"frame not a number", {}, {"@/pic.ppm", "1", "t.dat", "abc"}, 1, {"FRAME (argument 4)", "\"abc\""}},
      {"control bytes in an argument", {}, {"@/pic.ppm", "\x1b[2J", "marks.ppm"}, 1, {"\"\\x1b[2J\""}},
      {"control bytes in a track file", {{"t.dat", "3 2  0 \x1b]0;title\x07"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 2,
       {"\\x1b]0;title\\x07"}},
      {"control bytes in a file name", {}, {"@/no\x1bne.ppm", "0", "marks.ppm"}, 2, {"@/no\\x1bne.ppm"}},
      // PNG and JPEG files.
      {"truncated PNG image", {{"pic.ppm", pngImage(12, 10).substr(0, 60)}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"@/pic.ppm", "PNG"}},
      {"damaged PNG segmentation", {{"pic_seg0.ppm", damaged(pngImage(12, 10))}}, {"@/pic.ppm", "1", "marks.ppm"}, 2,
       {"@/pic_seg0.ppm", "PNG"}},
      {"truncated JPEG image", {{"pic.ppm", jpegImage(12, 10).substr(0, 200)}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"@/pic.ppm", "JPEG"}},
      {"truncated JPEG sparse labels", {{"marks.ppm", jpegImage(12, 10).substr(0, 200)}},
       {"@/pic.ppm", "1", "marks.ppm"}, 2, {"@/marks.ppm", "JPEG"}},
      {"PNG sparse labels of another size", {{"marks.png", pngImage(12, 9)}}, {"@/pic.ppm", "1", "marks.png"}, 2,
       {"@/marks.png", "12 x 9"}},
      // From a pipe, as from a file, nothing of the announced size is taken
      // before the bytes that could hold it have arrived.
      {"PNG from a pipe announcing 40000 x 40000", {{"pic.ppm", "<link:/dev/stdin>"}}, {"@/pic.ppm", "0", "marks.ppm"}, 2,
       {"@/pic.ppm", "cannot hold the declared 40000 x 40000 image"}, "", smallMemory, pngBomb()},
      {"JPEG from a pipe announcing 15000 x 46000", {{"pic.ppm", "<link:/dev/stdin>"}}, {"@/pic.ppm", "0", "marks.ppm"},
       2, {"@/pic.ppm", "cannot hold the declared 15000 x 46000 image"}, "", smallMemory, jpegBomb()},
      {"PNG segmentation from a pipe announcing 40000 x 40000", {{"pic_seg0.ppm", "<link:/dev/stdin>"}},
       {"@/pic.ppm", "1", "marks.ppm"}, 2, {"@/pic_seg0.ppm", "cannot hold the declared"}, "", smallMemory, pngBomb()},
      // Accepted: odd but valid inputs.
      {"grey segmentation and sparse labels",
       {{"pic_seg0.ppm", greyImage(12, 10, 7)}, {"marks.ppm", greyImage(12, 10, 255).substr(0, 13) + std::string(119, '\xff') + "\x10"}},
       {"@/pic.ppm", "1", "marks.ppm", "0", "0.3", "2"}, 0, {}, "number of labels:  1\n",
       [](const TempDir& d, const RunResult&) {
         // Grey 0x10 is the one label: drawn as itself, and it takes every pixel.
         expectPicture(d.file("KestrumResults/pic_initialLabels.ppm"), 12, 10, whiteExcept({{{11, 9}, 0x101010}}));
         expectPicture(d.file("KestrumResults/pic_dense.ppm"), 12, 10, [](int, int) { return 0x101010; });
       }},
      {"grey segmentation file", {{"pic_seg0.ppm", greyHalves(12, 10, 10, 20)}}, {"@/pic.ppm", "1", "marks.ppm"}, 0, {},
       "", [](const TempDir& d, const RunResult&) {
         // Its two segments are the two halves, which take the labels of their strokes.
         expectPicture(d.file("KestrumResults/pic_dense.ppm"), 12, 10,
                       [](int x, int) { return x < 6 ? 0xff0000 : 0x0000ff; });
       }},
      {"alpha 0", {}, {"@/pic.ppm", "1", "marks.ppm", "0", "0"}, 0, {}, "alpha:             0\n"},
      {"frame 4.7 is frame 4", {{"t.dat", "3 2  0 1 1 1 4  2 1 3 3 5"}}, {"@/pic.ppm", "1", "t.dat", "4.7"}, 0, {},
       "number of labels:  1\n", [](const TempDir& d, const RunResult&) {
         expectPicture(d.file("KestrumResults/pic_initialLabels.ppm"), 12, 10, whiteExcept({{{1, 1}, 0xff0a0a}}));
       }},
      {"frame ignored for a label image", {}, {"@/pic.ppm", "1", "marks.ppm", "-7"}, 0, {}, "number of labels:  2\n",
       [](const TempDir& d, const RunResult&) {
         expectPicture(d.file("KestrumResults/pic_initialLabels.ppm"), 12, 10,
                       whiteExcept({{{1, 1}, 0xff0000}, {{11, 9}, 0x0000ff}}));
       }},
      // The ending of the image names the segmentation files; the results are
      // .ppm whatever it is. (pic_seg0.ppm, of another size, is not read.)
      // pic.ppm is beside it, so its results are named by the whole name.
      {"grey image ending in .pgm",
       {{"pic.pgm", greyHalves(12, 10, 100, 180)}, {"pic_seg0.pgm", greyHalves(12, 10, 3, 4)},
        {"pic_seg0.ppm", colourImage(3, 3)}},
       {"@/pic.pgm", "1", "marks.ppm"}, 0, {}, "load superpixel file:       @/pic_seg0.pgm\n",
       [](const TempDir& d, const RunResult&) {
         EXPECT_EQ(testfiles::listDir(d.file("KestrumResults")),
                   (std::vector<std::string>{"pic.pgm_dense.ppm", "pic.pgm_dense_soft.ppm", "pic.pgm_initialLabels.ppm"}));
         expectPicture(d.file("KestrumResults/pic.pgm_dense.ppm"), 12, 10,
                       [](int x, int) { return x < 6 ? 0xff0000 : 0x0000ff; });
       }},
      // A labelled pixel on a boundary of the first segmentation file gets no
      // data weight: a label whose stroke lies only there is ignored. (The
      // picture is large enough that the boundary runs through the stroke at
      // every level; 12 x 10 is not: its coarse levels of 1 x 1 and 3 x 2
      // pixels give the stroke weight.)
      {"stroke only on segment boundaries", boundaryScene({{31, 8}, {32, 8}}), {"@/pic.ppm", "1", "marks.ppm"}, 0, {},
       "number of labels:  2\n", [](const TempDir& d, const RunResult&) {
         expectPicture(d.file("KestrumResults/pic_dense.ppm"), 64, 48, [](int, int) { return 0xff0000; });
       }},
      {"the same stroke inside a segment", boundaryScene({{40, 8}, {41, 8}}), {"@/pic.ppm", "1", "marks.ppm"}, 0, {},
       "number of labels:  2\n", [](const TempDir& d, const RunResult&) {
         expectPicture(d.file("KestrumResults/pic_dense.ppm"), 64, 48,
                       [](int x, int) { return x < 32 ? 0xff0000 : 0x0000ff; });
       }},
      {"track points outside the image", {{"t.dat", "3 2  0 1 1 1 0  2 2 50 1 0 3 3 0"}}, {"@/pic.ppm", "1", "t.dat", "0"}, 0,
       {"1 point"}, "number of labels:  2\n",
       [](const TempDir& d, const RunResult&) {
         // Palette rows 0 and 2; the point at x = 50 is skipped.
         expectPicture(d.file("KestrumResults/pic_initialLabels.ppm"), 12, 10,
                       whiteExcept({{{1, 1}, 0xff0a0a}, {{3, 3}, 0x0a0aff}}));
       }},
      {"grey input image", {{"pic.ppm", greyHalves(12, 10, 100, 180)}, {"pic_seg0.ppm", greyHalves(12, 10, 3, 4)}},
       {"@/pic.ppm", "1", "marks.ppm", "0", "0.3", "1"}, 0, {}, "",
       [](const TempDir& d, const RunResult&) {
         // Red (the label at 1, 1) on the left half, blue on the right; the
         // overlay's canvas is the grey image in all three channels.
         expectPicture(d.file("KestrumResults/pic_dense.ppm"), 12, 10,
                       [](int x, int) { return x < 6 ? 0xff0000 : 0x0000ff; });
         expectPicture(d.file("KestrumResults/pic_denseOUT.ppm"), 12, 10,
                       [](int x, int) { return x < 6 ? 0xa23c3c : 0x6c6cd2; });
       }},
      {"fractional frame and output choice", {}, {"@/pic.ppm", "1", "t.dat", "0.9", "0.3", "3.5"}, 0, {}},
      {"PNG image", {{"a.png", pngImage(12, 10)}}, {"@/a.png", "0", "marks.ppm"}, 0, {}},
      {"JPEG image", {{"b.jpg", jpegImage(12, 10)}}, {"@/b.jpg", "0", "marks.ppm"}, 0, {}},
      {"CMYK JPEG image", {{"b.jpg", cmykJpegImage(12, 10)}}, {"@/b.jpg", "0", "marks.ppm"}, 0, {}, "number of labels:  2\n"},
      {"CMYK JPEG image from a pipe", {{"pic.ppm", "<link:/dev/stdin>"}}, {"@/pic.ppm", "0", "marks.ppm"}, 0, {},
       "number of labels:  2\n", nullptr, cmykJpegImage(12, 10)},
      // Stored 10 x 12, shown 12 x 10: the size of the strokes.
      {"JPEG image with EXIF orientation 6", {{"b.jpg", testimages::withExifOrientation(jpegImage(10, 12), 6)}},
       {"@/b.jpg", "0", "marks.ppm"}, 0, {},
       "load input file:            @/b.jpg (EXIF orientation 6: rotated 90 degrees clockwise)\n"},
      // Header variants of marks(): read as the same two labels.
      {"maximum value 100: white is (100, 100, 100)", {{"marks.ppm", marksWithMaximum(12, 10, 100)}},
       {"@/pic.ppm", "1", "marks.ppm"}, 0, {}, "number of labels:  2\n", expectMarks},
      {"tabs between the header fields", {{"marks.ppm", marksSpacedBy(12, 10, "\t")}}, {"@/pic.ppm", "1", "marks.ppm"}, 0,
       {}, "number of labels:  2\n", expectMarks},
      {"spaces between the header fields", {{"marks.ppm", marksSpacedBy(12, 10, " ")}}, {"@/pic.ppm", "1", "marks.ppm"},
       0, {}, "number of labels:  2\n", expectMarks},
  };
  runTable(LABELSPREAD_BIN, cases);
}

TEST(BadInput, Trackraster) {
  std::string fortyOne = "1 41";
  for (int k = 0; k < 41; k++) fortyOne += " " + std::to_string(k) + " 1 1 1 0";
  std::string hundred = "1 100";
  for (int k = 0; k < 100; k++) hundred += " " + std::to_string(k) + " 1 " + std::to_string(k) + " 1 0";
  const std::vector<Case> cases = {
      {"missing image", {}, {"none.ppm", "t.dat", "0"}, 2, {"File not found: ./none.ppm\n"}},
      {"missing track file", {}, {"pic.ppm", "none.dat", "0"}, 2, {"Error: cannot open track file none.dat\n"},
       "load input file:        ./pic.ppm\nread Track file:        none.dat\nFile not found.\n"},
      {"plain-text image", {{"pic.ppm", "P3\n1 1\n255\n1 2 3\n"}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"File is not in PPM format", "pic.ppm"}},
      {"truncated image", {{"pic.ppm", "P6\n12 10\n255\nab"}}, {"pic.ppm", "t.dat", "0"}, 2, {"end of file"}},
      {"absurd image size", {{"pic.ppm", "P6\n100000 100000\n255\nabc"}}, {"pic.ppm", "t.dat", "0"}, 2, {"too large"}},
      {"directory as track file", {{"d.dat", "<dir>"}}, {"pic.ppm", "d.dat", "0"}, 2, {"d.dat"}},
      {"truncated track file", {{"t.dat", "0 2 1 1 1 1 0 2 1 1"}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"Error: track file t.dat: the file ends where y of point 1 of track 2 is due\n"},
       "load input file:        ./pic.ppm\nread Track file:        t.dat\n"},
      {"non-numeric track file", {{"t.dat", "3 x"}}, {"pic.ppm", "t.dat", "0"}, 2, {"track file t.dat"}},
      {"negative point count", {{"t.dat", "3 1 0 -4"}}, {"pic.ppm", "t.dat", "0"}, 2, {"track file t.dat", "-4"}},
      {"huge track count", {{"t.dat", "3 2000000000 0 1 1 1 0"}}, {"pic.ppm", "t.dat", "0"}, 2, {"track file t.dat"}},
      {"label 100", {{"t.dat", "3 1 100 1 1 1 0"}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"Error: track file t.dat: label 100 of track 1 is outside 0 to 99\n"}, "read Track file:        t.dat\n"},
      {"41 labels at a frame", {{"t.dat", fortyOne}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"Error: track file t.dat: 41 labels at frame 0, at most 40 can be drawn (one colour each)\n"},
       "read Track file:        t.dat\n"},
      {"100 labels at a frame of a 1000 x 1000 image", {{"pic.ppm", colourImage(1000, 1000)}, {"t.dat", hundred}},
       {"pic.ppm", "t.dat", "0"}, 2, {"t.dat: 100 labels at frame 0, at most 40"}},
      {"file-size limit", {{"pic.ppm", colourImage(64, 64)}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"cannot write image file ./pic_labels0000.ppm: File too large"}, "", nullptr, "", 4096},
      // Accepted.
      {"points outside the image", {{"t.dat", "3 2  0 1 1 1 0  2 1 80 1 0"}}, {"pic.ppm", "t.dat", "0"}, 0, {"1 point"}, "",
       [](const TempDir& d, const RunResult&) { expectPicture(d.file("pic_labels0000.ppm"), 12, 10, whiteExcept({{{1, 1}, 0xff0a0a}})); }},
      {"grey image", {{"pic.ppm", greyImage(12, 10, 9)}}, {"pic.ppm", "t.dat", "1"}, 0, {}, "",
       [](const TempDir& d, const RunResult&) {
         // Frame 1 holds the second point of the first track only.
         expectPicture(d.file("pic_labels0001.ppm"), 12, 10, whiteExcept({{{2, 1}, 0xff0a0a}}));
       }},
      {"PNG image", {{"pic.png", pngImage(12, 10)}}, {"pic.png", "t.dat", "1.5"}, 0, {}},
      // Frames must be numbers, 0 or more.
      {"frame -1", {}, {"pic.ppm", "t.dat", "-1"}, 1, {"FRAME (argument 3)", "\"-1\""}},
      {"frame not a number", {}, {"pic.ppm", "t.dat", "abc"}, 1, {"FRAME (argument 3)", "\"abc\""}},
      {"damaged PNG image", {{"pic.ppm", damaged(pngImage(12, 10))}}, {"pic.ppm", "t.dat", "0"}, 2, {"PNG"}},
      {"PNG from a pipe announcing 40000 x 40000", {{"pic.ppm", "<link:/dev/stdin>"}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"pic.ppm", "cannot hold the declared 40000 x 40000 image"}, "", smallMemory, pngBomb()},
      {"JPEG from a pipe announcing 15000 x 46000", {{"pic.ppm", "<link:/dev/stdin>"}}, {"pic.ppm", "t.dat", "0"}, 2,
       {"pic.ppm", "cannot hold the declared 15000 x 46000 image"}, "", smallMemory, jpegBomb()},
      {"control bytes in a track file", {{"t.dat", "3 \x1b[5m"}}, {"pic.ppm", "t.dat", "0"}, 2, {"\\x1b[5m"}},
  };
  runTable(TRACKRASTER_BIN, cases);
}

// A picture with a different colour at every pixel given as sparse labels
// would make 160000 labels: refused with a message instead of exhausting
// memory.
TEST(BadInput, LabelspreadTooManyLabelsForMemory) {
  TempDir dir;
  const int n = 400;
  std::vector<unsigned char> photo;
  for (int i = 0; i < n * n; i++) {
    photo.push_back((unsigned char)(i & 255));
    photo.push_back((unsigned char)((i >> 8) & 255));
    photo.push_back((unsigned char)(i >> 16));
  }
  testfiles::writeFile(dir.file("pic.ppm"), colourImage(n, n));
  testfiles::writeFile(dir.file("photo.ppm"), testfiles::ppmBytes(n, n, photo));
  const RunResult r = testfiles::run(LABELSPREAD_BIN, {"pic.ppm", "0", "photo.ppm"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("photo.ppm hold 160000 distinct colours"), std::string::npos) << r.err;
  EXPECT_TRUE(testfiles::listDir(dir.file("KestrumResults")).empty());
}

// Antialiased strokes make a label of every blended colour. 200 stroke
// colours cost no more than linearly more than 4 in every per-label stage:
// the same strokes in 200 colours and in 4, each run on one thread, the
// default run and the quality mode. (Linear is 50 times the processor time
// of 4 labels plus what every run does once; up to four labels the solver
// takes a faster path, so 200 labels take about 60 times as long.)
TEST(BadInput, ManyStrokeColoursCostLinearly) {
  const int n = 160, colours = 200;
  auto strokes = [n](int aColours) {
    std::vector<unsigned char> s((size_t)n * n * 3, 255);
    for (int k = 0; k < 200; k++) {
      const int c = k % aColours;
      for (int x = 0; x < 5; x++) {
        const size_t i = ((size_t)(3 + (k / 20) * 12) * n + 4 + (k % 20) * 6 + x) * 3;
        s[i] = (unsigned char)c;
        s[i + 1] = (unsigned char)(255 - c);
        s[i + 2] = 60;
      }
    }
    return testfiles::ppmBytes(n, n, s);
  };
  for (const char* mode : {"", "--quality"}) {
    SCOPED_TRACE(*mode ? mode : "default run");
    RunResult runs[2];
    for (int many = 0; many < 2; many++) {
      TempDir dir;
      testfiles::writeFile(dir.file("pic.ppm"), colourImage(n, n));
      testfiles::writeFile(dir.file("pic_seg0.ppm"), colourImage(n, n, 91));
      testfiles::writeFile(dir.file("marks.ppm"), strokes(many ? colours : 4));
      std::vector<std::string> args = {"pic.ppm", "1", "marks.ppm"};
      if (*mode) args.insert(args.begin(), mode);
      testfiles::RunSetup setup;
      setup.env = {"OMP_NUM_THREADS=1"};
      setup.timeLimit = kTimeLimitSeconds;
      runs[many] = testfiles::run(LABELSPREAD_BIN, args, dir.path(), setup);
      ASSERT_EQ(runs[many].status, 0) << runs[many].err;
      EXPECT_NE(runs[many].out.find("number of labels:  " + std::to_string(many ? colours : 4) + "\n"),
                std::string::npos);
    }
    // Twice linear at most: a stage that grows faster than the label count
    // would go far beyond.
    EXPECT_LT(runs[1].cpuSeconds, 100.0 * runs[0].cpuSeconds)
        << runs[1].cpuSeconds << " s for 200 colours, " << runs[0].cpuSeconds << " s for 4";
    EXPECT_LT(runs[1].peakKb, 100 * runs[0].peakKb) << runs[1].peakKb << " kB for 200 colours, " << runs[0].peakKb
                                                   << " kB for 4";
  }
}

// Pictures appear whole or not at all: a write that fails at the rename
// leaves no picture of the run and no temporary file, a failed run leaves the pictures of an earlier
// run as they were, written pictures get the usual file mode (the umask
// applies, no private temporary mode), and trackraster refuses a folder it
// cannot write into.
TEST(BadInput, PicturesAppearWholeOrNotAtAll) {
  const std::vector<std::string> args = {"@/pic.ppm", "1", "marks.ppm", "0", "0.3", "2"};
  auto runIn = [&args](const TempDir& aDir) {
    std::vector<std::string> expanded;
    for (const std::string& a : args) expanded.push_back(expand(a, aDir));
    return testfiles::run(LABELSPREAD_BIN, expanded, aDir.path());
  };
  const std::vector<std::string> pictures = {"pic_dense.ppm", "pic_denseOUT.ppm", "pic_dense_soft.ppm",
                                             "pic_initialLabels.ppm"};
  {
    SCOPED_TRACE("destination is a folder");
    TempDir dir;
    writeScene(dir, {{"KestrumResults", "<dir>"}, {"KestrumResults/pic_dense.ppm", "<dir>"}});
    const RunResult r = runIn(dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.file("KestrumResults/pic_dense.ppm")), std::string::npos) << r.err;
    // The run's pictures go into place together or not at all: none of
    // them is left, nor a temporary file.
    EXPECT_EQ(testfiles::listDir(dir.file("KestrumResults")), (std::vector<std::string>{"pic_dense.ppm"}));
  }
  {
    SCOPED_TRACE("earlier pictures and file mode");
    TempDir dir;
    writeScene(dir, {});
    const mode_t mask = umask(022);
    RunResult r = runIn(dir);
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(testfiles::listDir(dir.file("KestrumResults")), pictures);
    std::vector<std::string> before;
    for (const std::string& p : pictures) {
      struct stat st;
      ASSERT_EQ(stat(dir.file("KestrumResults/" + p).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u) << p;
      before.push_back(testfiles::readFile(dir.file("KestrumResults/" + p)));
    }
    // A run that fails (here: sparse labels of another size) changes none of them.
    testfiles::writeFile(dir.file("marks.ppm"), marks(12, 9));
    r = runIn(dir);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(testfiles::listDir(dir.file("KestrumResults")), pictures);
    for (size_t i = 0; i < pictures.size(); i++)
      EXPECT_TRUE(testfiles::readFile(dir.file("KestrumResults/" + pictures[i])) == before[i]) << pictures[i];
  }
  {
    SCOPED_TRACE("trackraster, folder not writable");
    TempDir dir;
    writeScene(dir, {{"in", "<dir>"}});
    testfiles::writeFile(dir.file("in/pic.ppm"), colourImage(12, 10));
    chmod(dir.file("in").c_str(), 0555);
    // Permissions do not stop the superuser: run as nobody then.
    std::string program = TRACKRASTER_BIN;
    std::vector<std::string> trArgs = {dir.file("in/pic.ppm"), dir.file("t.dat"), "0"};
    if (geteuid() == 0) {
      chmod(dir.path().c_str(), 0755);
      trArgs.insert(trArgs.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
      program = "/usr/bin/setpriv";
    }
    const RunResult r = testfiles::run(program, trArgs);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(dir.file("in/pic_labels0000.ppm")), std::string::npos) << r.err;
    EXPECT_EQ(testfiles::listDir(dir.file("in")), std::vector<std::string>{"pic.ppm"});
    chmod(dir.file("in").c_str(), 0755);
  }
}

// A small compressed picture that declares a huge size, given where a
// picture is compared with the input image (a segmentation file, the
// sparse-label picture, labelscore's truth): refused from its header, in
// little time and memory, before it is decoded.
TEST(BadInput, CompanionBombsAreRefusedFromTheirHeader) {
  TempDir dir;
  const std::string bomb = testimages::pngBomb(20000, 20000);
  ASSERT_LT(bomb.size(), 200000u);
  testfiles::writeFile(dir.file("img.ppm"), colourImage(64, 48));
  testfiles::writeFile(dir.file("lab.ppm"), marks(64, 48));
  testfiles::writeFile(dir.file("img_seg0.ppm"), bomb);
  testfiles::writeFile(dir.file("bomb.png"), bomb);
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {LABELSPREAD_BIN, {"img.ppm", "1", "lab.ppm"},
       "Error: segmentation file ./img_seg0.ppm is 20000 x 20000, the input image is 64 x 48\n"},
      {LABELSPREAD_BIN, {"img.ppm", "0", "bomb.png"},
       "Error: sparse-label image ./bomb.png is 20000 x 20000, the input image is 64 x 48\n"},
      {LABELSCORE_BIN, {"bomb.png", "lab.ppm"}, "Error: lab.ppm is 64 x 48, but bomb.png is 20000 x 20000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2 % c.args.size()]);
    testfiles::RunSetup setup;
    setup.timeLimit = 60;
    const RunResult r = testfiles::run(c.program, c.args, dir.path(), setup);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Decoding would take 400 MB and seconds.
    EXPECT_LT(r.peakKb, 100000) << "kB";
    EXPECT_LT(r.cpuSeconds, 2.0);
    EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults/img_dense.ppm")));
  }
}

// A file of a format that is not read is named by its signature.
TEST(BadInput, UnreadFormatsAreNamed) {
  TempDir dir;
  testfiles::writeFile(dir.file("img.ppm"), colourImage(8, 8));
  const struct {
    const char* format;
    std::string bytes;
  } cases[] = {
      {"GIF", std::string("GIF89a\x08\x00\x08\x00\x00\x00\x00;", 13)},
      {"TIFF", std::string("II*\0\x08\0\0\0\0\0", 10)},
      {"TIFF", std::string("MM\0*\0\0\0\x08\0\0", 10)},
      {"WebP", std::string("RIFF\x1a\0\0\0WEBPVP8L", 16)},
      {"BMP", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    testfiles::writeFile(dir.file("lab.png"), c.bytes);
    const RunResult r = testfiles::run(LABELSPREAD_BIN, {"img.ppm", "0", "lab.png"}, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("lab.png is a " + std::string(c.format) + " image; PNG, JPEG, PPM or PGM are read"),
              std::string::npos)
        << r.err;
    // Two lines, neither of which calls the file what it is not.
    EXPECT_NE(r.err.find("File is not in PNG, JPEG, PPM or PGM format\nError: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\\x0a"), std::string::npos) << r.err;
  }
}
