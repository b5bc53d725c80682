// Stroke files as annotation and paint tools make them, through the
// program: antialiased strokes, strokes on a transparent layer, class tables
// that number the labels, and where the files are looked for and written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "CTensor.h"
#include "TestFiles.h"
#include "TestImages.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const int kW = 24, kH = 16;

// A kW x kH picture of RGBA pixels: opaque white (PPM) or fully
// transparent (PNG) where nothing is drawn.
struct Strokes {
  std::map<std::pair<int, int>, std::vector<unsigned>> pixels;  // (x, y) -> r, g, b, a

  Strokes& draw(int aX0, int aX1, int aY0, int aY1, unsigned r, unsigned g, unsigned b, unsigned a = 255) {
    for (int y = aY0; y <= aY1; y++)
      for (int x = aX0; x <= aX1; x++) pixels[{x, y}] = {r, g, b, a};
    return *this;
  }
  std::string ppm() const {
    std::vector<unsigned char> s((size_t)kW * kH * 3, 255);
    for (const auto& p : pixels)
      for (int c = 0; c < 3; c++) s[((size_t)p.first.second * kW + p.first.first) * 3 + c] = (unsigned char)p.second[c];
    return testfiles::ppmBytes(kW, kH, s);
  }
  std::string png() const {
    testimages::Png png;
    png.w = kW;
    png.h = kH;
    png.kind = testimages::kRgba;
    png.samples.assign((size_t)kW * kH * 4, 0);
    for (const auto& p : pixels)
      for (int c = 0; c < 4; c++) png.samples[((size_t)p.first.second * kW + p.first.first) * 4 + c] = p.second[c];
    return testimages::pngBytes(png);
  }
};

// The scene: a dark left and a bright right half.
std::string scene() {
  std::vector<unsigned char> s;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++)
      for (int c = 0; c < 3; c++) s.push_back(x < kW / 2 ? 40 : 210);
  return testfiles::ppmBytes(kW, kH, s);
}

const char* kClasses =
    "# index name colour\n"
    "1 sky #3080FF\n"
    "2 tree 0 160 0\n"
    "\n"
    "3 road 128 128 128\n"
    "5 car 255 0 0\n";
// Two classes whose colours are 60 apart: a colour halfway is near both.
const char* kCloseClasses = "1 maple 200 0 0\n2 cherry 200 60 0\n3 lake 0 0 255\n";

// The first plane count and the planes of a float32 .npy file.
std::vector<std::vector<float>> npyPlanes(const std::string& aPath) {
  const std::string bytes = testfiles::readFile(aPath);
  const size_t headerLength = (unsigned char)bytes[8] | ((unsigned char)bytes[9] << 8);
  const int planes = atoi(bytes.c_str() + bytes.find("'shape': (") + 10);
  std::vector<std::vector<float>> out(planes, std::vector<float>((size_t)kW * kH));
  for (int k = 0; k < planes; k++)
    memcpy(out[k].data(), bytes.data() + 10 + headerLength + (size_t)k * kW * kH * 4, (size_t)kW * kH * 4);
  return out;
}

// The index picture's value at every pixel.
std::vector<unsigned char> indexPicture(const std::string& aPath) {
  int w = 0, h = 0;
  std::vector<unsigned char> indices, palette;
  EXPECT_TRUE(testimages::readIndexedPng(testfiles::readFile(aPath), w, h, indices, palette));
  return indices;
}

int colourAt(const std::string& aPath, int aX, int aY) {
  CTensor<float> picture;
  picture.readFromPPM(aPath.c_str());
  return (int)picture(aX, aY, 0) << 16 | (int)picture(aX, aY, 1) << 8 | (int)picture(aX, aY, 2);
}

struct StrokeCase {
  std::string name;
  std::string strokes;                  // the stroke file strokes.png (PNG or PPM bytes)
  std::string classes;                  // the class table, "" for none
  int status;
  std::vector<std::string> out, err;    // texts standard output and error must contain
  int labels;                           // the "number of labels" line
  std::map<std::pair<int, int>, int> initial;  // colours of the initial labels picture
  int leftIndex, rightIndex;            // the index picture's values on the left and right half
  int planes;                           // planes of the .npy file
  std::vector<int> zeroPlanes;          // planes all 0: classes without strokes
};

}  // namespace

// Each stroke file with the labels it must give: the label count, the
// initial labels (stroke pixels snapped to their class colour, others
// white), the label numbers of the two halves, and the planes of the soft
// result (one per class index of the table, those without strokes all 0).
TEST(StrokeFiles, LabelsOfEachKindOfStrokeFile) {
  // Antialiased: a solid core with blended edge pixels, some nearly the
  // stroke colour (snapped), some halfway to white (left out).
  const std::string antialiased = Strokes()
                                      .draw(2, 3, 4, 11, 255, 0, 0)
                                      .draw(1, 1, 4, 11, 255, 200, 200)
                                      .draw(4, 4, 4, 11, 250, 20, 15)
                                      .draw(20, 20, 4, 11, 0, 160, 0)
                                      .draw(19, 19, 4, 9, 10, 150, 5)
                                      .ppm();
  Strokes many;
  for (int i = 0; i < 40; i++) many.draw(i % 8, i % 8, i / 8, i / 8, 200, (unsigned)i, 0);
  many.draw(20, 20, 4, 11, 0, 0, 255);
  const std::vector<StrokeCase> cases = {
      {"antialiased strokes with a class table", antialiased, kClasses, 0,
       {"number of labels:  2\n", "class table:       classes.txt (4 classes, 2 drawn)\n"}, {},
       2, {{{2, 4}, 0xff0000}, {{4, 4}, 0xff0000}, {{1, 4}, 0xffffff}, {{19, 4}, 0x00a000}}, 5, 2, 6, {0, 1, 3, 4}},
      {"white strokes on a transparent layer", Strokes().draw(3, 3, 2, 12, 255, 255, 255).draw(20, 20, 2, 12, 0, 0, 255)
                                                   .draw(10, 10, 2, 12, 255, 0, 0, 100).png(),
       "", 0, {"number of labels:  2\n"}, {}, 2, {{{3, 2}, 0xffffff}, {{20, 2}, 0x0000ff}, {{10, 2}, 0xffffff}}, 0, 1, 2, {}},
      {"a stroke colour far from every class", Strokes().draw(2, 2, 2, 12, 255, 0, 0)
                                                  .draw(21, 21, 2, 12, 48, 128, 255)
                                                  .draw(12, 12, 2, 3, 255, 0, 255).png(),
       kClasses, 2, {}, {"the strokes of colour #FF00FF (2 of 24 stroke pixels", "no class of the table"}, 0, {}, 0, 0,
       0, {}},
      {"a colour near two table colours", Strokes().draw(2, 2, 2, 12, 200, 0, 0).draw(4, 4, 2, 12, 200, 60, 0)
                                              .draw(20, 20, 2, 12, 0, 0, 255).draw(3, 3, 2, 5, 200, 30, 0).ppm(),
       kCloseClasses, 0, {"number of labels:  3\n"}, {"4 of 37 stroke pixels", "#C81E00 (4 pixels)"}, 3,
       {{{2, 2}, 0xc80000}, {{4, 2}, 0xc83c00}, {{3, 2}, 0xffffff}}, -1, 3, 4, {0}},
      {"no table, more than 32 colours", many.ppm(), "", 0, {"number of labels:  41\n"},
       {"hold 41 stroke colours", "antialiased strokes", "--classes FILE"}, 41, {{{1, 0}, 0xc80100}}, -1, 40, 41, {}},
      {"a table the strokes were not drawn with", antialiased, kCloseClasses, 2, {},
       {"no stroke pixel is a class of the table", "the most common stroke colour is #FF0000 (16 pixels)"}, 0, {}, 0,
       0, 0, {}},
      {"the edge where strokes of two classes touch", Strokes().draw(2, 3, 2, 12, 255, 0, 0)
                                                         .draw(4, 4, 2, 12, 128, 80, 0)
                                                         .draw(5, 6, 2, 12, 0, 160, 0)
                                                         .draw(20, 20, 2, 12, 48, 128, 255).ppm(),
       kClasses, 0, {"class table:       classes.txt (4 classes, 3 drawn)\n"},
       {"11 of 66 stroke pixels", "#805000 (11 pixels)"}, 3, {{{4, 2}, 0xffffff}, {{3, 2}, 0xff0000}}, -1, 1, 6,
       {0, 3, 4}},
      {"a black background", Strokes().draw(0, kW - 1, 0, kH - 1, 0, 0, 0).draw(2, 2, 2, 12, 255, 0, 0).ppm(), "", 0,
       {"number of labels:  2\n"},
       {"stroke colour #000000 covers 97 % of the image (373 of 384 pixels): is the background black? strokes go on "
        "white or on a transparent layer"},
       2, {}, -1, 0, 2, {}},
  };
  for (const StrokeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testfiles::writeFile(dir.file("pic.ppm"), scene());
    testfiles::writeFile(dir.file("strokes.png"), c.strokes);
    std::vector<std::string> args = {"--index", "--soft"};
    if (!c.classes.empty()) {
      testfiles::writeFile(dir.file("classes.txt"), c.classes);
      args.insert(args.end(), {"--classes", "classes.txt"});
    }
    args.insert(args.end(), {"pic.ppm", "0", "strokes.png"});
    const RunResult r = testfiles::run(LABELSPREAD_BIN, args, dir.path());
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    }
    if (c.status != 0) {
      EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));
      continue;
    }
    const std::string out = dir.file("KestrumResults/");
    for (const auto& p : c.initial)
      EXPECT_EQ(colourAt(out + "pic_initialLabels.ppm", p.first.first, p.first.second), p.second)
          << std::hex << "at " << std::dec << p.first.first << "," << p.first.second;
    const std::vector<unsigned char> indices = indexPicture(out + "pic_dense_index.png");
    ASSERT_EQ(indices.size(), (size_t)kW * kH);
    if (c.leftIndex >= 0) {
      EXPECT_EQ(indices[(size_t)8 * kW + 1], c.leftIndex);
    }
    EXPECT_EQ(indices[(size_t)8 * kW + kW - 2], c.rightIndex);
    const std::vector<std::vector<float>> planes = npyPlanes(out + "pic_dense_soft.npy");
    ASSERT_EQ((int)planes.size(), c.planes);
    for (int k : c.zeroPlanes)
      for (float v : planes[k]) ASSERT_EQ(v, 0.0f) << "plane " << k;
  }
}

namespace {

// A 96 x 64 scene of three classes with their true labels: sky above
// y = 20, grass left of a slanted border below it, road right of it; and
// strokes in each class, drawn as a painting tool draws them.
struct PaintedScene {
  static const int kW = 96, kH = 64;
  static int classAt(double x, double y) { return y < 20 ? 0 : x < 44 + 0.3 * (y - 20) ? 1 : 2; }
  // The stroke colours, one per class, and the class table naming them.
  static constexpr unsigned char kColour[3][3] = {{40, 60, 230}, {40, 170, 40}, {230, 30, 30}};
  static constexpr const char* kTable = "1 sky #283CE6\n2 grass #28AA28\n3 road #E61E1E\n";
  struct Segment {
    double x0, y0, x1, y1;
    int label;
  };
  static std::vector<Segment> strokes() {
    return {{10.3, 8.6, 85.7, 10.2, 0}, {8.4, 34.2, 28.9, 57.5, 1}, {62.2, 31.7, 88.6, 55.1, 2},
            {60.5, 12.4, 80.1, 5.3, 0}};
  }

  static std::string image() {
    static const int kBase[3][3] = {{120, 140, 170}, {95, 118, 88}, {105, 108, 102}};
    std::vector<unsigned char> s;
    unsigned noise = 12345;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        for (int c = 0; c < 3; c++) {
          noise = noise * 1103515245u + 12345u;
          s.push_back((unsigned char)(kBase[classAt(x + 0.5, y + 0.5)][c] + (int)(noise >> 16) % 61 - 30));
        }
    return testfiles::ppmBytes(kW, kH, s);
  }

  // Stroke k covers the points within aWidth / 2 of its segment.
  static int strokeAt(double x, double y, double aWidth) {
    for (const Segment& g : strokes()) {
      const double dx = g.x1 - g.x0, dy = g.y1 - g.y0;
      double t = ((x - g.x0) * dx + (y - g.y0) * dy) / (dx * dx + dy * dy);
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      const double ex = x - g.x0 - t * dx, ey = y - g.y0 - t * dy;
      if (ex * ex + ey * ey <= aWidth * aWidth / 4) return g.label;
    }
    return -1;
  }

  // Hard-edged: a pixel is the stroke's when its centre is. Painted: drawn
  // hard-edged at 4 times the size, then scaled down with a tent filter two
  // pixels wide, each pixel a blend of its stroke colour with white.
  static std::string strokePicture(double aWidth, bool aPainted) {
    std::vector<unsigned char> s((size_t)kW * kH * 3, 255);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        double cover = 0, weights = 0;
        int label = -1;
        if (!aPainted) {
          label = strokeAt(x + 0.5, y + 0.5, aWidth);
          cover = label >= 0 ? 1 : 0;
          weights = 1;
        } else {
          for (int j = -4; j < 4; j++)
            for (int i = -4; i < 4; i++) {
              const double dx = (i + 0.5) / 4, dy = (j + 0.5) / 4;
              const double w = (1 - std::abs(dx)) * (1 - std::abs(dy));
              const int k = strokeAt(x + 0.5 + dx, y + 0.5 + dy, aWidth);
              weights += w;
              if (k >= 0) {
                cover += w;
                label = k;
              }
            }
        }
        if (label < 0) continue;
        const double a = cover / weights;
        for (int c = 0; c < 3; c++)
          s[((size_t)y * kW + x) * 3 + c] = (unsigned char)std::lround(a * kColour[label][c] + (1 - a) * 255);
      }
    return testfiles::ppmBytes(kW, kH, s);
  }

  // Fraction of the pixels of the result picture aDense whose colour is
  // nearest to their true class's stroke colour (without a table a label's
  // colour is its stroke's most common one, a blend for thin strokes).
  static double accuracy(const std::string& aDense) {
    CTensor<float> dense;
    dense.readFromPPM(aDense.c_str());
    int right = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        int nearest = 0;
        double best = 1e9;
        for (int k = 0; k < 3; k++) {
          double d = 0;
          for (int c = 0; c < 3; c++) d += std::pow(dense(x, y, c) - kColour[k][c], 2);
          if (d < best) best = d, nearest = k;
        }
        right += nearest == classAt(x + 0.5, y + 0.5);
      }
    return (double)right / (kW * kH);
  }
};

}  // namespace

// Painted strokes (scaled down from 4 times the size with a smooth filter)
// and thin ones, with the class table and with --antialiased: every class
// is found, with no pixel left out, and the labelling is as good as the
// one from the same strokes drawn hard-edged.
TEST(StrokeFiles, PaintedStrokesLabelAsHardEdgedOnes) {
  TempDir dir;
  testfiles::writeFile(dir.file("pic.ppm"), PaintedScene::image());
  testfiles::writeFile(dir.file("classes.txt"), PaintedScene::kTable);
  for (double width : {5.0, 2.0})
    for (bool table : {true, false}) {
      double accuracy[2];
      for (bool painted : {false, true}) {
        SCOPED_TRACE("width " + std::to_string(width) + (table ? ", class table" : ", --antialiased") +
                     (painted ? ", painted" : ", hard-edged"));
        testfiles::writeFile(dir.file("strokes.ppm"), PaintedScene::strokePicture(width, painted));
        std::vector<std::string> args = {"--output-dir", "out"};
        if (table)
          args.insert(args.end(), {"--classes", "classes.txt"});
        else
          args.push_back("--antialiased");
        args.insert(args.end(), {"pic.ppm", "0", "strokes.ppm"});
        const RunResult r = testfiles::run(LABELSPREAD_BIN, args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("number of labels:  3\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        accuracy[painted] = PaintedScene::accuracy(dir.file("out/pic_dense.ppm"));
      }
      SCOPED_TRACE("width " + std::to_string(width) + (table ? ", class table" : ", --antialiased"));
      std::cout << "width " << width << (table ? ", class table" : ", --antialiased") << ": accuracy hard-edged "
                << accuracy[0] << ", painted " << accuracy[1] << std::endl;
      EXPECT_GT(accuracy[0], 0.9);
      EXPECT_NEAR(accuracy[1], accuracy[0], 0.01);
    }
  // Without the option every blend is a label of its own.
  const RunResult r = testfiles::run(LABELSPREAD_BIN, {"pic.ppm", "0", "strokes.ppm"}, dir.path());
  EXPECT_EQ(r.out.find("number of labels:  3\n"), std::string::npos) << r.out;
}

// A label picture named with folders, or by an absolute path: the relative
// path joined to the image's folder is taken when it exists (the rule for
// label pictures); an absolute one as given; a relative one that exists
// only from the working directory from there, said in the progress line.
// --output-dir puts the results into its folder, made with its parents;
// segpyramid --output-dir likewise.
TEST(StrokeFiles, LabelPathsAndOutputFolders) {
  TempDir dir;
  testfiles::run("/bin/mkdir", {"-p", dir.file("photos/photos")});
  testfiles::writeFile(dir.file("photos/pic.ppm"), scene());
  const std::string red = Strokes().draw(2, 2, 2, 12, 255, 0, 0).draw(20, 20, 2, 12, 0, 0, 255).ppm();
  const std::string green = Strokes().draw(2, 2, 2, 12, 0, 255, 0).draw(20, 20, 2, 12, 0, 0, 255).ppm();
  testfiles::writeFile(dir.file("photos/s.ppm"), red);
  testfiles::writeFile(dir.file("photos/photos/s.ppm"), green);
  testfiles::writeFile(dir.file("elsewhere.ppm"), green);
  struct PathCase {
    std::string labels;
    int firstColour;
    std::string note;  // the progress line's note, "" for none
  } cases[] = {
      {"s.ppm", 0xff0000, ""},
      {"photos/s.ppm", 0x00ff00, ""},  // photos/ + photos/s.ppm exists: the rule holds
      {dir.file("photos/s.ppm"), 0xff0000, ""},
      {"elsewhere.ppm", 0x00ff00, " (not in the image's folder as photos/elsewhere.ppm: read from the working directory)"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.labels);
    const RunResult r =
        testfiles::run(LABELSPREAD_BIN, {"--output-dir", "out/a/b", "photos/pic.ppm", "0", c.labels}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("read sparse label file:     " + c.labels + c.note + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(colourAt(dir.file("out/a/b/pic_initialLabels.ppm"), 2, 2), c.firstColour);
  }
  EXPECT_EQ(testfiles::listDir(dir.file("out/a/b")),
            (std::vector<std::string>{"pic_dense.ppm", "pic_dense_soft.ppm", "pic_initialLabels.ppm"}));
  EXPECT_FALSE(testfiles::exists(dir.file("photos/KestrumResults")));

  // Found nowhere: the message names the path of the rule.
  RunResult r = testfiles::run(LABELSPREAD_BIN, {"photos/pic.ppm", "0", "none.ppm"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("photos/none.ppm"), std::string::npos) << r.err;

  r = testfiles::run(SEGPYRAMID_BIN, {"--output-dir", "segs/x", "photos/pic.ppm", "2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testfiles::listDir(dir.file("segs/x")), (std::vector<std::string>{"pic_seg0.ppm", "pic_seg1.ppm"}));
  EXPECT_FALSE(testfiles::exists(dir.file("photos/pic_seg0.ppm")));
}

// A batch with --output-dir writes every frame's pictures into that one
// folder (made with its parents, once); a pattern that numbers directories
// would give every frame the same names there and is refused.
TEST(StrokeFiles, OutputFolderOfABatch) {
  TempDir dir;
  for (int f = 0; f < 3; f++) testfiles::writeFile(dir.file("vid_" + std::to_string(f) + ".ppm"), scene());
  testfiles::writeFile(dir.file("t.dat"), "3 2  0 3 2 2 0 2 2 1 2 2 2  1 3 20 5 0 20 5 1 20 5 2\n");
  RunResult r = testfiles::run(LABELSPREAD_BIN, {"--frames", "0:2", "--output-dir", "out/x", "vid_%d.ppm", "0", "t.dat"},
                               dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> expected;
  // The pictures and each frame's completion record.
  for (int f = 0; f < 3; f++)
    for (const char* suffix : {".done", "_dense.ppm", "_dense_soft.ppm", "_initialLabels.ppm"})
      expected.push_back("vid_" + std::to_string(f) + suffix);
  EXPECT_EQ(testfiles::listDir(dir.file("out/x")), expected);
  EXPECT_FALSE(testfiles::exists(dir.file("KestrumResults")));

  r = testfiles::run(LABELSPREAD_BIN, {"--frames", "0:2", "--output-dir", "out/y", "f%d/pic.ppm", "0", "t.dat"},
                     dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("numbers the directories, so with --output-dir every frame would write the same pictures"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(testfiles::exists(dir.file("out/y")));
}
