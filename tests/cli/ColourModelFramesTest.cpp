// labelspread --quality --colour-model on a frame of a video: a striped disc
// that has turned a quarter and moved since the labelled frame, with no
// track point left on it, keeps its label through the colour model learnt
// from the labelled frame; and the option's errors.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const int kW = 96, kH = 72, kRadius = 14;
const std::string kClasses = "0 background 255 10 10\n1 disc 10 10 255\n";

// Frame aFrame: the disc's centre and turn.
struct Pose {
  double x, y, turn;
};
const Pose kPoses[2] = {{30, 36, 0.0}, {62, 34, 1.5707963}};

bool onDisc(const Pose& aPose, double x, double y) {
  return (x - aPose.x) * (x - aPose.x) + (y - aPose.y) * (y - aPose.y) <= kRadius * kRadius;
}

// A greenish grey background with fine noise; the disc red and yellow
// stripes that turn with it.
std::vector<unsigned char> frame(const Pose& aPose) {
  std::vector<unsigned char> rgb;
  unsigned state = 7u;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      state = state * 1664525u + 1013904223u;
      const int noise = (int)(state >> 24) % 31 - 15;
      if (onDisc(aPose, x + 0.5, y + 0.5)) {
        const double u = std::cos(aPose.turn) * (x + 0.5 - aPose.x) + std::sin(aPose.turn) * (y + 0.5 - aPose.y);
        const bool stripe = std::fmod(u + 100.0, 6.0) < 3.0;
        rgb.insert(rgb.end(), {(unsigned char)(200 + noise / 2), (unsigned char)(stripe ? 190 : 60 + noise),
                               (unsigned char)(40 + noise)});
      } else {
        rgb.insert(rgb.end(), {(unsigned char)(110 + noise), (unsigned char)(130 + noise), (unsigned char)(100 + noise)});
      }
    }
  return rgb;
}

class ColourModelFrames : public ::testing::Test {
protected:
  void SetUp() override {
    testfiles::writeFile(dir.file("f0.ppm"), testfiles::ppmBytes(kW, kH, frame(kPoses[0])));
    testfiles::writeFile(dir.file("f1.ppm"), testfiles::ppmBytes(kW, kH, frame(kPoses[1])));
    std::vector<unsigned char> labelling;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const bool disc = onDisc(kPoses[0], x + 0.5, y + 0.5);
        labelling.insert(labelling.end(), {(unsigned char)(disc ? 10 : 255), 10, (unsigned char)(disc ? 255 : 10)});
      }
    testfiles::writeFile(dir.file("f0_labels.ppm"), testfiles::ppmBytes(kW, kH, labelling));
    testfiles::writeFile(dir.file("classes.txt"), kClasses);
    // Frame 1's track points: background only, every 8 pixels, none within
    // 4 pixels of the disc.
    std::string points;
    int count = 0;
    for (int y = 4; y < kH; y += 8)
      for (int x = 4; x < kW; x += 8) {
        const Pose wider = {kPoses[1].x, kPoses[1].y, 0.0};
        if (onDisc(wider, x, y) || std::hypot(x - wider.x, y - wider.y) < kRadius + 4) continue;
        points += "0 1 " + std::to_string(x) + " " + std::to_string(y) + " 1\n";
        count++;
      }
    testfiles::writeFile(dir.file("t.dat"), "0 " + std::to_string(count) + "\n" + points);
  }

  RunResult label(const std::vector<std::string>& aOptions, const std::string& aOut) {
    std::vector<std::string> args = {"--quality", "--output-dir", dir.file(aOut)};
    args.insert(args.end(), aOptions.begin(), aOptions.end());
    for (const std::string& a : {dir.file("f1.ppm"), std::string("0"), dir.file("t.dat"), std::string("1")})
      args.push_back(a);
    return testfiles::run(LABELSPREAD_BIN, args, dir.path(), {"OMP_NUM_THREADS=1"});
  }

  // The disc's IoU in frame 1's labelling in aOut.
  double discIoU(const std::string& aOut) {
    const std::string bytes = testfiles::readFile(dir.file(aOut + "/f1_dense.ppm"));
    const size_t start = bytes.size() - (size_t)kW * kH * 3;
    int both = 0, either = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const size_t i = start + 3 * ((size_t)y * kW + x);
        const bool labelled = (unsigned char)bytes[i] == 10 && (unsigned char)bytes[i + 2] == 255;
        const bool truth = onDisc(kPoses[1], x + 0.5, y + 0.5);
        both += labelled && truth;
        either += labelled || truth;
      }
    return either == 0 ? 0.0 : (double)both / either;
  }

  TempDir dir;
};

TEST_F(ColourModelFrames, ADiscWithNoTrackPointLeftKeepsItsLabel) {
  const std::string model = dir.file("f0.ppm") + "," + dir.file("f0_labels.ppm");
  const RunResult with = label({"--classes", "classes.txt", "--colour-model", model}, "with");
  ASSERT_EQ(with.status, 0) << with.out << with.err;
  EXPECT_GE(discIoU("with"), 0.8);
  // Without the labelled frame the disc has no label at all: the scene
  // tests what it should.
  const RunResult without = label({"--classes", "classes.txt"}, "without");
  ASSERT_EQ(without.status, 0) << without.out << without.err;
  EXPECT_EQ(discIoU("without"), 0.0);
}

TEST_F(ColourModelFrames, ErrorsNameWhatIsWrong) {
  testfiles::writeFile(dir.file("white.ppm"), testfiles::ppmBytes(kW, kH, std::vector<unsigned char>(kW * kH * 3, 255)));
  testfiles::writeFile(dir.file("small.ppm"), testfiles::ppmBytes(8, 8, std::vector<unsigned char>(8 * 8 * 3, 255)));
  const std::string f0 = dir.file("f0.ppm");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--colour-model", f0 + "," + dir.file("f0_labels.ppm")}, "--colour-model needs --quality and --classes"},
      {{"--classes", "classes.txt", "--colour-model", f0}, "takes pairs IMAGE,LABELLING"},
      {{"--classes", "classes.txt", "--colour-model", f0 + ","}, "holds an empty path"},
      {{"--classes", "classes.txt", "--colour-model", f0 + "," + dir.file("small.ppm")}, "small.ppm"},
      {{"--classes", "classes.txt", "--colour-model", f0 + "," + dir.file("white.ppm")}, "holds no class colour"},
      {{"--classes", "classes.txt", "--colour-model", f0 + "," + dir.file("absent.ppm")}, "absent.ppm"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const RunResult r = label(c.options, "e" + std::to_string(n++));
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    // The console adds the one "Error: " before a failure's message.
    EXPECT_EQ((r.out + r.err).find("Error: Error:"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(testfiles::exists(dir.file("e" + std::to_string(n - 1) + "/f1_dense.ppm"))) << c.message;
  }
}

}  // namespace
