/*
 * Runs the segpyramid program on small generated pictures and checks its exit status, its messages
 * and the segmentation files it writes beside the image. The helpers make a repeatable scene, pack
 * a pixel's colour into one integer, count connected pieces of colour and pick the segment counts
 * out of the progress lines. The tests hold these independent measures against each other: the
 * printed count, the distinct colours and the connected pieces must agree. As a colour then stands
 * for one segment, nesting can be checked pixel by pixel. Files are removed between runs that
 * write the same names, so stale output cannot pass.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CTensor.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const std::string kBin = SEGPYRAMID_BIN;

// Discs on a ramp with pixel noise, as interleaved RGB samples.
std::vector<unsigned char> sceneSamples(int aXSize, int aYSize) {
  // The fixed seed makes the noise, and so the whole picture, the same on every call with the same
  // size.
  unsigned s = 5;
  std::vector<unsigned char> v;
  for (int y = 0; y < aYSize; y++)
    for (int x = 0; x < aXSize; x++) {
      int c[3] = {50 + 150 * x / aXSize, 70 + 120 * y / aYSize, 120};
      // The disc is centred at a third of the width and half the height, with a radius of a third
      // of the height. For 90 x 70 the centre is (30, 35) and the limit 4900 / 9 = 544, a radius
      // of about 23 pixels.
      if ((x - aXSize / 3) * (x - aXSize / 3) + (y - aYSize / 2) * (y - aYSize / 2) < aYSize * aYSize / 9) {
        c[0] = 220;
        c[1] = 60;
        c[2] = 30;
      } else if (x > aXSize * 2 / 3 && y < aYSize / 2) {
        c[0] = 20;
        c[1] = 160;
        c[2] = 70;
      }
      for (int z = 0; z < 3; z++) {
        // Unsigned arithmetic wraps without undefined behaviour. The low 8 bits are dropped below
        // because in a generator of this kind they repeat after short periods; the rest modulo 13,
        // less 6, gives noise from -6 to 6.
        s = s * 1664525u + 1013904223u;
        const int noisy = c[z] + (int)((s >> 8) % 13) - 6;
        v.push_back((unsigned char)(noisy < 0 ? 0 : noisy > 255 ? 255 : noisy));
      }
    }
  return v;
}

// Packs the channels as 0xRRGGBB, so two pixels get the same number exactly when their colours are
// equal, provided the samples are whole numbers from 0 to 255. (220, 60, 30) becomes 0xDC3C1E.
int colourAt(const CTensor<float>& aPic, int x, int y) {
  return ((int)aPic(x, y, 0) << 16) | ((int)aPic(x, y, 1) << 8) | (int)aPic(x, y, 2);
}

// Count of 4-connected pieces of equal colour.
int colourPieces(const CTensor<float>& aPic) {
  const int w = aPic.xSize(), h = aPic.ySize();
  std::vector<char> seen((size_t)w * h, 0);
  int pieces = 0;
  std::vector<int> stack;
  // Each pixel not yet seen starts a new piece, and the fill below marks everything connected to
  // it. The explicit stack avoids recursion as deep as a piece is large.
  for (int start = 0; start < w * h; start++) {
    if (seen[start]) continue;
    pieces++;
    seen[start] = 1;
    stack.push_back(start);
    const int colour = colourAt(aPic, start % w, start / w);
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      const int px = p % w, py = p / w;
      const int nx[4] = {px - 1, px + 1, px, px}, ny[4] = {py, py, py - 1, py + 1};
      for (int k = 0; k < 4; k++) {
        // The range is tested on x and y before they are joined into an index. Otherwise, at width
        // 90, the right neighbour of (89, 0) would become index 90, which is (0, 1) on the next
        // row.
        if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
        const int q = nx[k] + ny[k] * w;
        if (!seen[q] && colourAt(aPic, nx[k], ny[k]) == colour) {
          // Marking on push, not on pop, lets a pixel enter the stack only once, even when several
          // neighbours reach it.
          seen[q] = 1;
          stack.push_back(q);
        }
      }
    }
  }
  return pieces;
}

// Segment counts from the progress lines, in order.
std::vector<int> reportedCounts(const std::string& aOut) {
  std::vector<int> counts;
  // The number is taken from right after " (", and atoi stops at the first character that is no
  // digit. Any other " (" in the output would add an entry, so callers check how many counts they
  // got before using them.
  for (size_t at = aOut.find(" ("); at != std::string::npos; at = aOut.find(" (", at + 1))
    counts.push_back(atoi(aOut.c_str() + at + 2));
  return counts;
}

}  // namespace

TEST(SegpyramidProgram, WritesNestedFilesInMeanColoursNextToTheImage) {
  TempDir dir;
  const int w = 90, h = 70;
  const std::vector<unsigned char> samples = sceneSamples(w, h);
  // The image gets a folder of its own, so the listing below shows exactly what the program added.
  mkdir(dir.file("in").c_str(), 0777);
  testfiles::writeFile(dir.file("in/pic.ppm"), testfiles::ppmBytes(w, h, samples));
  const RunResult r = testfiles::run(kBin, {dir.file("in/pic.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testfiles::listDir(dir.file("in")),
            (std::vector<std::string>{"pic.ppm", "pic_seg0.ppm", "pic_seg1.ppm", "pic_seg2.ppm"}));
  for (int i = 0; i < 3; i++)
    EXPECT_NE(r.out.find("write superpixel file:      " + dir.file("in/pic_seg" + std::to_string(i) + ".ppm") + " ("),
              std::string::npos)
        << r.out;
  const std::vector<int> counts = reportedCounts(r.out);
  ASSERT_EQ(counts.size(), 3u) << r.out;

  std::vector<CTensor<float>> seg(3);
  for (int i = 0; i < 3; i++) {
    seg[i].readFromPPM(dir.file("in/pic_seg" + std::to_string(i) + ".ppm").c_str());
    ASSERT_EQ(seg[i].xSize(), w);
    ASSERT_EQ(seg[i].ySize(), h);
    ASSERT_EQ(seg[i].zSize(), 3);
    // One colour per segment: distinct colours = connected pieces = the count.
    std::map<int, std::vector<long long>> sums;  // colour -> r, g, b sums, pixel count
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        std::vector<long long>& s = sums[colourAt(seg[i], x, y)];
        // A new colour starts with an empty vector, which this fills with four zeros. On later
        // pixels the size is already 4 and the sums stay.
        s.resize(4, 0);
        for (int z = 0; z < 3; z++) s[z] += samples[(x + y * w) * 3 + z];
        s[3]++;
      }
    // The two checks catch different faults: segments sharing a colour lower the number of
    // colours, while a segment in two parts raises the number of pieces.
    EXPECT_EQ((int)sums.size(), counts[i]) << "file " << i;
    EXPECT_EQ(colourPieces(seg[i]), counts[i]) << "file " << i;
    // Each segment is painted close to its mean colour.
    for (const auto& [colour, s] : sums)
      for (int z = 0; z < 3; z++) {
        const double mean = (double)s[z] / s[3];
        // The shift is 16, 8 and 0 for z = 0, 1 and 2, undoing the packing of colourAt.
        const int painted = (colour >> (16 - 8 * z)) & 255;
        EXPECT_NEAR(painted, mean, 2.5) << "file " << i << " channel " << z;
      }
    // The finest file has no finer one before it to compare with.
    if (i == 0) continue;
    EXPECT_LT(counts[i], counts[i - 1]);
    std::map<int, int> parent;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // emplace keeps an existing entry and returns it, so the first pixel of a finer segment
        // fixes its coarser colour and every later pixel must agree. A finer segment lying across
        // two coarser ones fails here.
        const auto it = parent.emplace(colourAt(seg[i - 1], x, y), colourAt(seg[i], x, y)).first;
        ASSERT_EQ(it->second, colourAt(seg[i], x, y)) << "file " << i - 1 << " not nested in file " << i;
      }
  }

  // The defaults are 3 files and one segment per 200 pixels (6300 / 200 = 32).
  std::vector<std::string> bytes;
  for (int i = 0; i < 3; i++) {
    const std::string name = dir.file("in/pic_seg" + std::to_string(i) + ".ppm");
    bytes.push_back(testfiles::readFile(name));
    unlink(name.c_str());  // the second run must write its own files
  }
  // 6300 / 200 is 31.5, so the 32 given here is the rounded value; cutting off the fraction would
  // ask for 31.
  const RunResult explicitRun = testfiles::run(kBin, {dir.file("in/pic.ppm"), "3", "32"});
  ASSERT_EQ(explicitRun.status, 0) << explicitRun.err;
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(testfiles::readFile(dir.file("in/pic_seg" + std::to_string(i) + ".ppm")) == bytes[i]) << i;
}

TEST(SegpyramidProgram, CountAndFinestSegmentsAndNaming) {
  TempDir dir;
  const std::string grey = testfiles::ppmBytes(40, 30, std::vector<unsigned char>(1200, 90), 1);
  const std::string colour = testfiles::ppmBytes(40, 30, sceneSamples(40, 30));
  mkdir(dir.file("a.b").c_str(), 0777);
  // With an empty workDir the image is passed by its full path, otherwise by its relative name
  // from that folder. The names cover a dot in the folder but none in the file, where the suffix
  // goes at the very end, and a file name with two dots, where only the last part counts as the
  // ending.
  struct Case {
    std::string image, workDir;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    std::string content;
  } cases[] = {
      {"a.b/pic.ppm", "", {"2", "50"}, {"a.b/pic_seg0.ppm", "a.b/pic_seg1.ppm"}, colour},
      {"a.b/noend", "", {"1"}, {"a.b/noend_seg0"}, colour},
      {"rel.ppm", dir.path(), {"4", "12"}, {"rel_seg0.ppm", "rel_seg1.ppm", "rel_seg2.ppm", "rel_seg3.ppm"}, grey},
      {"pic.x.pnm", "", {}, {"pic.x_seg0.pnm", "pic.x_seg1.pnm", "pic.x_seg2.pnm"}, grey},
  };
  for (const Case& c : cases) {
    testfiles::writeFile(dir.file(c.image), c.content);
    std::vector<std::string> args = {c.workDir.empty() ? dir.file(c.image) : c.image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = testfiles::run(kBin, args, c.workDir);
    ASSERT_EQ(r.status, 0) << c.image << ": " << r.err;
    const std::vector<int> counts = reportedCounts(r.out);
    ASSERT_EQ(counts.size(), c.outputs.size()) << c.image << ": " << r.out;
    for (const std::string& o : c.outputs) {
      ASSERT_TRUE(testfiles::exists(dir.file(o))) << o;
      CTensor<float> seg;
      seg.readFromPPM(dir.file(o).c_str());
      EXPECT_EQ(seg.zSize(), 3) << o;
      EXPECT_EQ(seg.xSize(), 40) << o;
    }
    // Only rows that give FINEST_SEGMENTS can be checked against it. The finest count may differ
    // by half either way: 50 allows 25 to 75, and 12 allows 6 to 18.
    if (c.args.size() == 2) {
      const int asked = atoi(c.args[1].c_str());
      EXPECT_GE(counts[0], asked / 2) << c.image;
      EXPECT_LE(counts[0], asked * 3 / 2) << c.image;
    }
  }
  // The first case asked for 2 files, so the third that the default would give must be missing.
  EXPECT_FALSE(testfiles::exists(dir.file("a.b/pic_seg2.ppm")));
}

TEST(SegpyramidProgram, SameBytesForAnyThreadCount) {
  TempDir dir;
  testfiles::writeFile(dir.file("pic.ppm"), testfiles::ppmBytes(150, 110, sceneSamples(150, 110)));
  std::vector<std::string> first;
  for (const char* threads : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=2", "OMP_NUM_THREADS=3"}) {
    const RunResult r = testfiles::run(kBin, {dir.file("pic.ppm"), "3", "120"}, "", {threads});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 3; i++) {
      const std::string name = dir.file("pic_seg" + std::to_string(i) + ".ppm");
      const std::string bytes = testfiles::readFile(name);
      unlink(name.c_str());  // each run must write its own files
      // The first run fills the three entries; from the second run on, the size is 3 and the files
      // are compared with them.
      if (first.size() < 3)
        first.push_back(bytes);
      else
        EXPECT_TRUE(bytes == first[i]) << threads << ", file " << i;
    }
  }
}

TEST(SegpyramidProgram, BadArgumentsAndInputs) {
  TempDir dir;
  const std::string good = dir.file("good.ppm");
  testfiles::writeFile(good, testfiles::ppmBytes(8, 6, sceneSamples(8, 6)));
  testfiles::writeFile(dir.file("magic.ppm"), "P3\n2 2\n255\n0 0 0 0 0 0 0 0 0 0 0 0\n");
  // The header promises 4 * 4 * 3 = 48 bytes of samples, but only three follow.
  testfiles::writeFile(dir.file("short.ppm"), "P6\n4 4\n255\nabc");
  testfiles::writeFile(dir.file("blocked.ppm"), testfiles::ppmBytes(8, 6, sceneSamples(8, 6)));
  // A folder in the place of the first output makes writing fail although the image itself is
  // good. The error must then name the output, not the input.
  mkdir(dir.file("blocked_seg0.ppm").c_str(), 0777);
  // Status 1 stands for wrong arguments and 2 for files that cannot be read or written. The usage
  // text is looked for on standard output, the other messages on standard error.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // expected on standard error ("" for the usage text)
  } cases[] = {
      {{}, 1, ""},
      {{good, "3", "10", "extra"}, 1, ""},
      {{good, "0"}, 1, "COUNT (argument 2)"},
      {{good, "101"}, 1, "COUNT (argument 2)"},
      {{good, "-2"}, 1, "COUNT (argument 2)"},
      {{good, "two"}, 1, "\"two\""},
      {{good, "3x"}, 1, "COUNT (argument 2)"},
      {{good, ""}, 1, "COUNT (argument 2)"},
      {{good, "3", "0"}, 1, "FINEST_SEGMENTS (argument 3)"},
      {{good, "3", "99999999999"}, 1, "FINEST_SEGMENTS (argument 3)"},
      {{good, "3", "1000001"}, 1, "FINEST_SEGMENTS (argument 3)"},
      {{good, "3", "1.5"}, 1, "FINEST_SEGMENTS (argument 3)"},
      {{dir.file("missing.ppm")}, 2, dir.file("missing.ppm")},
      {{dir.file("magic.ppm")}, 2, dir.file("magic.ppm")},
      {{dir.file("short.ppm")}, 2, dir.file("short.ppm")},
      {{dir.path()}, 2, dir.path()},
      {{dir.file("blocked.ppm")}, 2, dir.file("blocked_seg0.ppm")},
  };
  for (const Case& c : cases) {
    const RunResult r = testfiles::run(kBin, c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    if (c.message.empty())
      EXPECT_NE(r.out.find("usage: segpyramid IMAGE [COUNT [FINEST_SEGMENTS]]"), std::string::npos) << shown;
    else
      EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << r.err;
  }
  // Failed runs leave no segmentation of the rejected images behind.
  EXPECT_EQ(testfiles::listDir(dir.path()),
            (std::vector<std::string>{"blocked.ppm", "blocked_seg0.ppm", "good.ppm", "magic.ppm", "short.ppm"}));
}
