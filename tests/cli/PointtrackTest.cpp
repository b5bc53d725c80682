// pointtrack run as a user runs it: tracks on made-up videos whose motion is
// known, the label transfer from one frame, the errors, and the whole path
// from strokes on one frame (examples/video-from-strokes.sh).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CImageFile.h"
#include "CNpyFile.h"
#include "Palette.h"
#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

RunResult pointtrack(const std::vector<std::string>& aArgs, const std::string& aWorkDir = "") {
  return testfiles::run(POINTTRACK_BIN, aArgs, aWorkDir);
}

uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9e3779b9U ^ (b + 0x7f4a7c15U) * 0x85ebca6bU ^ (c + 0x165667b1U) * 0xc2b2ae35U;
  h ^= h >> 15;
  h *= 0x2c1b3c6dU;
  h ^= h >> 12;
  return h;
}

// Smooth texture: value noise on grids of 6 and 15 pixels, bilinear, so
// that a shift by a fraction of a pixel is a true translation.
double texture(double aX, double aY, uint32_t aSeed) {
  double sum = 0.0;
  const double cells[2] = {6.0, 15.0}, weights[2] = {70.0, 50.0};
  for (int o = 0; o < 2; o++) {
    const double gx = aX / cells[o] + 1000.0, gy = aY / cells[o] + 1000.0;
    const int ix = (int)std::floor(gx), iy = (int)std::floor(gy);
    const double fx = gx - ix, fy = gy - iy;
    auto node = [&](int x, int y) { return (hash3(x, y, aSeed * 2 + o) % 1000) / 1000.0 - 0.5; };
    sum += weights[o] * ((1 - fx) * (1 - fy) * node(ix, iy) + fx * (1 - fy) * node(ix + 1, iy) +
                         (1 - fx) * fy * node(ix, iy + 1) + fx * fy * node(ix + 1, iy + 1));
  }
  return sum;
}

// Writes frame aPath of aW x aH whose grey value at a pixel centre is aValue(x, y).
template <class Value>
void writeFrame(const std::string& aPath, int aW, int aH, Value aValue) {
  std::vector<unsigned char> rgb((size_t)aW * aH * 3);
  for (int y = 0; y < aH; y++)
    for (int x = 0; x < aW; x++) {
      const int v = (int)std::lround(std::min(255.0, std::max(0.0, aValue(x + 0.5, y + 0.5))));
      for (int c = 0; c < 3; c++) rgb[3 * ((size_t)y * aW + x) + c] = (unsigned char)v;
    }
  testfiles::writeFile(aPath, testfiles::ppmBytes(aW, aH, rgb));
}

std::string frameName(const TempDir& aDir, int aFrame) {
  char name[32];
  snprintf(name, sizeof(name), "f_%02d.ppm", aFrame);
  return aDir.file(name);
}

struct Track {
  int label;
  int first;
  std::vector<double> x, y;
};

// Reads a track file, checking its layout: header, then per track label,
// size and consecutive frames.
std::vector<Track> readTracks(const std::string& aPath) {
  std::istringstream in(testfiles::readFile(aPath));
  long long length = 0, count = 0;
  in >> length >> count;
  EXPECT_TRUE(in);
  std::vector<Track> tracks((size_t)count);
  for (Track& t : tracks) {
    int size = 0;
    in >> t.label >> size;
    for (int k = 0; k < size; k++) {
      double x, y;
      int f;
      in >> x >> y >> f;
      if (k == 0) t.first = f;
      EXPECT_EQ(f, t.first + k) << "frames of a track are consecutive";
      t.x.push_back(x);
      t.y.push_back(y);
    }
  }
  EXPECT_TRUE(in) << aPath << " ends early";
  std::string rest;
  EXPECT_FALSE(in >> rest) << aPath << " holds more than its tracks";
  return tracks;
}

TEST(Pointtrack, PureTranslationIsFollowedToTheFlowsAccuracy) {
  // The texture moves by (1.5, -0.75) pixels a frame: every track, wherever
  // it starts, must move exactly so, up to the flow's accuracy (Farneback,
  // the default, on this texture): at most 0.15 pixel of drift a frame,
  // under 0.1 pixel on average over 7 frames.
  TempDir dir;
  const int w = 96, h = 80, frames = 8;
  const double vx = 1.5, vy = -0.75;
  for (int f = 0; f < frames; f++)
    writeFrame(frameName(dir, f), w, h, [&](double x, double y) { return 128 + texture(x - vx * f, y - vy * f, 1); });
  const RunResult r = pointtrack({"--spacing", "8", dir.file("f_%02d.ppm"), "0:7", dir.file("t.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Track> tracks = readTracks(dir.file("t.dat"));
  int whole = 0, interior = 0;
  double worst = 0.0, sum = 0.0;  // drift per frame, error
  int points = 0;
  std::string where;
  for (const Track& t : tracks) {
    EXPECT_EQ(t.label, 0);
    for (size_t k = 1; k < t.x.size(); k++) {
      const double e = std::max(std::fabs(t.x[k] - (t.x[0] + vx * k)), std::fabs(t.y[k] - (t.y[0] + vy * k))) / k;
      sum += e * k;
      points++;
      if (e > worst) {
        worst = e;
        where = "track from (" + std::to_string(t.x[0]) + ", " + std::to_string(t.y[0]) + ") at frame " +
                std::to_string(t.first) + ", point " + std::to_string(k);
      }
    }
    // Tracks that start away from the borders stay in the frame throughout.
    if (t.first == 0 && t.x[0] > 12 && t.x[0] < w - 24 && t.y[0] > 12 && t.y[0] < h - 12) {
      interior++;
      if ((int)t.x.size() == frames) whole++;
    }
  }
  EXPECT_LT(worst, 0.15) << where;
  ASSERT_GT(points, 0);
  EXPECT_LT(sum / points, 0.1);
  ASSERT_GT(interior, 30);
  EXPECT_GE(whole, interior * 9 / 10) << "tracks end without cause on a pure translation";
  // New tracks fill the strip the motion uncovers (new texture enters at the
  // bottom and left... here at the left and the bottom edge).
  int born = 0;
  for (const Track& t : tracks) born += t.first > 0;
  EXPECT_GT(born, 0);
}

TEST(Pointtrack, TracksLongerThanWhatIsKeptInMemoryAreWrittenWhole) {
  // A still texture over 150 frames: every track runs through all of them,
  // so its points go through the blocks kept on disk (64 points each) and
  // must come back in order and unchanged.
  TempDir dir;
  const int w = 40, h = 32, frames = 150;
  for (int f = 0; f < frames; f++) {
    if (f == 0) writeFrame(frameName(dir, 0), w, h, [&](double x, double y) { return 128 + texture(x, y, 9); });
    else testfiles::writeFile(frameName(dir, f), testfiles::readFile(frameName(dir, 0)));
  }
  const RunResult r = pointtrack({"--spacing", "8", dir.file("f_%02d.ppm"), "0:149", dir.file("t.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Track> tracks = readTracks(dir.file("t.dat"));
  ASSERT_FALSE(tracks.empty());
  for (const Track& t : tracks) {
    ASSERT_EQ(t.first, 0);
    ASSERT_EQ((int)t.x.size(), frames);
    for (int k = 1; k < frames; k++) {
      EXPECT_NEAR(t.x[k], t.x[0], 0.01);
      EXPECT_NEAR(t.y[k], t.y[0], 0.01);
    }
  }
}

TEST(Pointtrack, ATrackStopsWhereItsPointIsCovered) {
  // A square of another texture slides right over a still background by 3
  // pixels a frame. No background track may go on under the square, and
  // background tracks in its way must end.
  TempDir dir;
  const int w = 112, h = 64, frames = 12;
  const double side = 28, top = 18, speed = 3.0;
  auto left = [&](int f) { return 10 + speed * f; };
  auto covered = [&](double x, double y, int f, double aMargin) {
    return x >= left(f) + aMargin && x < left(f) + side - aMargin && y >= top + aMargin && y < top + side - aMargin;
  };
  for (int f = 0; f < frames; f++)
    writeFrame(frameName(dir, f), w, h, [&](double x, double y) {
      return covered(x, y, f, 0) ? 150 + texture(x - speed * f, y, 7) : 110 + texture(x, y, 3);
    });
  const RunResult r = pointtrack({"--spacing", "4", dir.file("f_%02d.ppm"), "0:11", dir.file("t.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  int stoppedInTheWay = 0;
  for (const Track& t : readTracks(dir.file("t.dat"))) {
    if (covered(t.x[0], t.y[0], t.first, -1)) continue;  // starts on the square or at its edge
    for (size_t k = 1; k < t.x.size(); k++)
      EXPECT_FALSE(covered(t.x[k], t.y[k], t.first + (int)k, 2))
          << "background track from (" << t.x[0] << ", " << t.y[0] << ") at frame " << t.first
          << " under the square at frame " << t.first + k;
    const int last = t.first + (int)t.x.size() - 1;
    // Ended before the last frame just ahead of the square's front edge.
    if (last < frames - 1 && t.y.back() >= top && t.y.back() < top + side && t.x.back() >= left(last) &&
        t.x.back() < left(last) + side + 10)
      stoppedInTheWay++;
  }
  EXPECT_GE(stoppedInTheWay, 3);
}

// A labelling of w x h: left part red (palette row 0), right part blue (row
// 2), the bottom ten rows a colour outside the palette; memberships of each
// colour's plane 0.9, but 0.4 in columns 10 to 13.
struct TransferCase {
  double minMembership;
  int borderDistance;
};

class PointtrackTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(PointtrackTransfer, KeepsExactlyTheSureTracks) {
  const TransferCase c = GetParam();
  TempDir dir;
  const int w = 48, h = 40, frames = 3;
  for (int f = 0; f < frames; f++)
    writeFrame(frameName(dir, f), w, h, [&](double x, double y) { return 128 + texture(x, y, 5); });
  auto colourAt = [&](int x, int y) { return y >= 30 ? 2 : x < 24 ? 0 : 1; };
  const unsigned char colours[3][3] = {{255, 10, 10}, {10, 10, 255}, {1, 2, 3}};
  std::vector<unsigned char> rgb((size_t)w * h * 3);
  std::vector<float> planes((size_t)3 * w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t i = (size_t)y * w + x;
      const int k = colourAt(x, y);
      for (int ch = 0; ch < 3; ch++) rgb[3 * i + ch] = colours[k][ch];
      const float m = (x >= 10 && x <= 13) ? 0.4f : 0.9f;
      // Planes in another order than the colours: the program must match them.
      const int plane = (k + 1) % 3;
      for (int p = 0; p < 3; p++) planes[(size_t)p * w * h + i] = p == plane ? m : (1 - m) / 2;
    }
  testfiles::writeFile(dir.file("labels.ppm"), testfiles::ppmBytes(w, h, rgb));
  CNpyFile::writeFloat32(dir.file("soft.npy"), {3, h, w}, planes.data());

  const RunResult r = pointtrack({"--spacing", "1", "--label-frame", "1", "--labelling", dir.file("labels.ppm"),
                                  "--memberships", dir.file("soft.npy"), "--min-membership",
                                  std::to_string(c.minMembership), "--border-distance",
                                  std::to_string(c.borderDistance), dir.file("f_%02d.ppm"), "0:2", dir.file("t.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Expected: the sure pixels, each with the palette row of its colour (the
  // colour outside the palette takes the first row no colour uses: 1).
  const int row[3] = {0, 2, 1};
  std::vector<int> expected((size_t)w * h, -1);
  const int d = c.borderDistance;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float m = (x >= 10 && x <= 13) ? 0.4f : 0.9f;
      if (m < c.minMembership) continue;
      // No track starts within 6 pixels of the frame's border.
      if (x < 6 || y < 6 || x > w - 7 || y > h - 7) continue;
      bool nearBorder = false;
      for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx++)
          if (colourAt(xx, yy) != colourAt(x, y) && (xx - x) * (xx - x) + (yy - y) * (yy - y) < d * d)
            nearBorder = true;
      if (!nearBorder) expected[(size_t)y * w + x] = row[colourAt(x, y)];
    }
  std::vector<int> got((size_t)w * h, -1);
  for (const Track& t : readTracks(dir.file("t.dat"))) {
    ASSERT_EQ((int)t.x.size(), frames) << "a still video: every kept track spans it";
    const int x = (int)t.x[1], y = (int)t.y[1];
    ASSERT_TRUE(x >= 0 && y >= 0 && x < w && y < h);
    EXPECT_EQ(got[(size_t)y * w + x], -1) << "two tracks on one pixel";
    got[(size_t)y * w + x] = t.label;
  }
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PointtrackTransfer,
                         ::testing::Values(TransferCase{0.5, 3}, TransferCase{0.5, 0}, TransferCase{0.3, 1},
                                           TransferCase{0.95, 3}));

TEST(Pointtrack, BadInputFailsWithItsNameAndLeavesNoTrackFile) {
  TempDir dir;
  for (int f = 0; f < 4; f++)
    writeFrame(frameName(dir, f), f == 3 ? 40 : 32, 24, [&](double x, double y) { return 128 + texture(x, y, 2); });
  for (int f : {0, 1, 3}) testfiles::writeFile(dir.file("g_0" + std::to_string(f) + ".ppm"), testfiles::readFile(frameName(dir, 0)));
  testfiles::writeFile(dir.file("bad.npy"), "\x93NUMPY\x01\x00\x10\x00{'descr': '<i4'}");
  testfiles::writeFile(dir.file("labels.ppm"), testfiles::ppmBytes(32, 24, std::vector<unsigned char>(32 * 24 * 3, 9)));
  const std::vector<float> sure(32 * 24, 1.0f);
  CNpyFile::writeFloat32(dir.file("good.npy"), {1, 24, 32}, sure.data());
  testfiles::writeFile(dir.file("classes.txt"), "0 sky #0000FF\n");
  const std::string pattern = dir.file("f_%02d.ppm"), out = dir.file("t.dat");
  const std::string labels = dir.file("labels.ppm"), good = dir.file("good.npy");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{dir.file("g_%02d.ppm"), "0:3", out}, 2, "g_02.ppm"},
      {{pattern, "0:3", out}, 2, "f_03.ppm is 40 x 24"},
      {{"--label-frame", "0", "--labelling", dir.file("labels.ppm"), "--memberships", dir.file("bad.npy"), pattern,
        "0:2", out},
       2, "bad.npy"},
      {{dir.file("f_00.ppm"), "0:2", out}, 1, "pattern"},
      {{pattern, "3:2", out}, 1, "FIRST:LAST"},
      {{"--spacing", "0", pattern, "0:2", out}, 1, "--spacing"},
      {{"--flow", "magic", pattern, "0:2", out}, 1, "--flow"},
      {{"--label-frame", "7", "--labelling", "a", "--memberships", "b", pattern, "0:2", out}, 1, "--label-frame"},
      {{"--labelling", "a", pattern, "0:2", out}, 1, "go together"},
      {{"--label-frame", "0,1", "--labelling", labels + "," + labels, "--memberships", good + "," + good, pattern, "0:2",
        out},
       1, "several labelled frames need --follow-labels"},
      {{"--follow-labels", "--label-frame", "0,1", "--labelling", labels, "--memberships", good + "," + good, pattern,
        "0:2", out},
       1, "as many frames each"},
      {{"--follow-labels", "--label-frame", "1,1", "--labelling", labels + "," + labels, "--memberships",
        good + "," + good, pattern, "0:2", out},
       1, "lists frame 1 twice"},
      {{"--follow-labels", pattern, "0:2", out}, 1, "need --label-frame"},
      {{"--classes", dir.file("classes.txt"), "--write-classes", dir.file("made.txt"), "--label-frame", "0",
        "--labelling", labels, "--memberships", good, pattern, "0:2", out},
       1, "give one of them"},
      {{"--follow-labels", "--classes", dir.file("classes.txt"), "--label-frame", "0", "--labelling", labels,
        "--memberships", good, pattern, "0:2", out},
       2, "the colour #090909 of " + labels + " is no class of the class table"},
  };
  for (const Case& c : cases) {
    const RunResult r = pointtrack(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(testfiles::exists(out));
  }
  for (const std::string& name : testfiles::listDir(dir.path()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(Pointtrack, SigtermLeavesNoTrackFile) {
  TempDir dir;
  const int frames = 60;
  for (int f = 0; f < frames; f++)
    writeFrame(frameName(dir, f), 320, 240, [&](double x, double y) { return 128 + texture(x - f, y, 4); });
  testfiles::RunSetup setup;
  // Signalled once it is tracking: its own unnamed temporary files are open
  // (so its handlers are set, however slowly a loaded machine started it).
  setup.whileRunning = [](int aPid) {
    const std::string fds = "/proc/" + std::to_string(aPid) + "/fd";
    for (int tries = 0; tries < 400; tries++) {
      bool tracking = false;
      // Not before it runs pointtrack itself: until exec the child holds
      // the test's own files.
      char exe[512];
      const ssize_t exeLength = readlink(("/proc/" + std::to_string(aPid) + "/exe").c_str(), exe, sizeof(exe) - 1);
      const std::string program = exeLength > 0 ? std::string(exe, exeLength) : std::string();
      const bool started = program.size() >= 11 && program.compare(program.size() - 11, 11, "/pointtrack") == 0;
      for (const std::string& fd : started ? testfiles::listDir(fds) : std::vector<std::string>()) {
        char target[512];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof(target) - 1);
        // Its standard output and error go to the test's own capture files,
        // which are unnamed too once the test has removed their names.
        const std::string link = n > 0 ? std::string(target, n) : std::string();
        if (link.find("(deleted)") != std::string::npos && link.find("/lsout.") == std::string::npos &&
            link.find("/lserr.") == std::string::npos)
          tracking = true;
      }
      if (tracking) break;
      usleep(25000);
    }
    kill(aPid, SIGTERM);
  };
  const RunResult r = testfiles::run(POINTTRACK_BIN, {dir.file("f_%02d.ppm"), "0:149", dir.file("t.dat")}, "", setup);
  EXPECT_EQ(r.status, 143) << r.err;
  for (const std::string& name : testfiles::listDir(dir.path())) EXPECT_EQ(name.rfind("t.dat", 0), std::string::npos) << name;
}

double accuracy(const std::string& aTruth, const std::string& aResult) {
  const RunResult r = testfiles::run(LABELSCORE_BIN, {aTruth, aResult});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("accuracy:");
  return at == std::string::npos ? 0.0 : std::stod(r.out.substr(at + 9));
}

// makeexample's video of four labels, clip_ffff.ppm ..., into aDir.
void makeVideo(const TempDir& aDir, std::vector<std::string> aOptions, int aWidth, int aHeight) {
  for (const std::string& a : {aDir.path(), std::to_string(aWidth), std::to_string(aHeight), std::string("4"),
                               std::string("clip")})
    aOptions.push_back(a);
  const RunResult r = testfiles::run(MAKEEXAMPLE_BIN, aOptions);
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(VideoFromStrokes, LabelsAHardVideoFromStrokesOnFrameZero) {
  // Objects that move up to 8 pixels a frame, turn and cover one another;
  // strokes on frame 0 only. Every frame must be labelled at least 0.93
  // right, 0.97 on average (bench/video.sh compares with the baseline).
  TempDir dir;
  const int frames = 31;
  makeVideo(dir, {"--frames", std::to_string(frames), "--motion", "hard"}, 320, 240);
  const std::string out = dir.file("out");
  const RunResult r = testfiles::run("/bin/bash",
                                     {std::string(SOURCE_DIR) + "/examples/video-from-strokes.sh",
                                      dir.file("clip_%04d.ppm"), "0:30", dir.file("clip_strokes.ppm"), "0", out},
                                     "", {std::string("LABELSPREAD_BIN=") + BUILD_BIN_DIR});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double sum = 0.0, worst = 1.0;
  for (int f = 0; f < frames; f++) {
    char name[32];
    snprintf(name, sizeof(name), "clip_%04d", f);
    const double a = accuracy(dir.file(std::string(name) + "_truth.ppm"), out + "/" + name + "_dense.ppm");
    sum += a;
    worst = std::min(worst, a);
  }
  EXPECT_GE(sum / frames, 0.97);
  EXPECT_GE(worst, 0.93);
  EXPECT_TRUE(testfiles::exists(out + "/tracks.dat"));
  for (const std::string& name : testfiles::listDir(out)) EXPECT_EQ(name.find(".video-from-strokes"), std::string::npos);
}


TEST(PointtrackFollowLabels, ADiscTurningUntilItsFirstTracksAreLostKeepsItsLabel) {
  // A textured disc turns in place by 6 degrees a frame over a still
  // background for 150 frames: nearly every track of frame 0 on it is lost
  // (the flow lags the turn), yet the tracks on it at the end, born later,
  // must carry its label, taken from their neighbours; the background must
  // not take it.
  TempDir dir;
  const int w = 96, h = 80, frames = 150;
  const double cx = 48, cy = 40, radius = 24, turn = 6.0 * 3.14159265358979 / 180.0;
  auto onDisc = [&](double x, double y, double aMargin) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) < (radius + aMargin) * (radius + aMargin);
  };
  for (int f = 0; f < frames; f++)
    writeFrame(frameName(dir, f), w, h, [&](double x, double y) {
      if (!onDisc(x, y, 0)) return 100 + texture(x, y, 3);
      const double a = -turn * f, u = cx + std::cos(a) * (x - cx) - std::sin(a) * (y - cy),
                   v = cy + std::sin(a) * (x - cx) + std::cos(a) * (y - cy);
      return 160 + texture(u, v, 7);
    });
  // Frame 0's labelling: the disc red (palette row 0), the rest blue (row 2).
  std::vector<unsigned char> rgb((size_t)w * h * 3);
  std::vector<float> planes((size_t)2 * w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t i = (size_t)y * w + x;
      const bool disc = onDisc(x + 0.5, y + 0.5, 0);
      const unsigned char c[3] = {(unsigned char)(disc ? 255 : 10), 10, (unsigned char)(disc ? 10 : 255)};
      for (int ch = 0; ch < 3; ch++) rgb[3 * i + ch] = c[ch];
      planes[i] = disc ? 1.0f : 0.0f;
      planes[(size_t)w * h + i] = disc ? 0.0f : 1.0f;
    }
  testfiles::writeFile(dir.file("labels.ppm"), testfiles::ppmBytes(w, h, rgb));
  CNpyFile::writeFloat32(dir.file("soft.npy"), {2, h, w}, planes.data());
  const RunResult r = pointtrack({"--follow-labels", "--label-frame", "0", "--labelling", dir.file("labels.ppm"),
                                  "--memberships", dir.file("soft.npy"), dir.file("f_%02d.ppm"), "0:149",
                                  dir.file("t.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tracked 149 of 149 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tracks written: "), std::string::npos) << r.out;
  int firstOnDisc = 0, onDisc0 = 0, onDiscAtEnd = 0, discLabelled = 0, background = 0, backgroundAsDisc = 0;
  for (const Track& t : readTracks(dir.file("t.dat"))) {
    if (t.first == 0 && onDisc(t.x[0], t.y[0], -4)) onDisc0++;
    const int last = t.first + (int)t.x.size() - 1;
    if (last != frames - 1) continue;
    if (!onDisc(t.x.back(), t.y.back(), 3)) {
      background++;
      backgroundAsDisc += t.label == 0;
    }
    if (!onDisc(t.x.back(), t.y.back(), -4)) continue;
    firstOnDisc += t.first == 0;
    onDiscAtEnd++;
    discLabelled += t.label == 0;
  }
  EXPECT_LE(firstOnDisc * 8, onDisc0) << "the tracks of frame 0 on the disc last: the scene does not test what it should";
  EXPECT_GE(onDiscAtEnd, 4 * firstOnDisc + 20) << "too few tracks born after frame 0 carry the disc's label";
  EXPECT_GE(discLabelled, onDiscAtEnd * 95 / 100);
  EXPECT_LE(backgroundAsDisc * 10, background) << "the disc's label spread onto the background";
}

// Reads the binary PPM aPath as colours 0xRRGGBB.
std::vector<unsigned> readColours(const std::string& aPath, int& aWidth, int& aHeight) {
  int z = 0;
  std::vector<unsigned char> samples;
  CImageFile::read(aPath.c_str(), aWidth, aHeight, z, samples, CImageFile::kExactColours);
  std::vector<unsigned> colours((size_t)aWidth * aHeight);
  for (size_t i = 0; i < colours.size(); i++)
    colours[i] = (unsigned)samples[3 * i] << 16 | (unsigned)samples[3 * i + 1] << 8 | samples[3 * i + 2];
  return colours;
}

// Frame f's truth (makeexample's, in aDir) and its labelling in aOut.
void readTruthAndResult(const TempDir& aDir, const std::string& aOut, int aFrame, std::vector<unsigned>& aTruth,
                        std::vector<unsigned>& aResult) {
  char name[32];
  snprintf(name, sizeof(name), "clip_%04d", aFrame);
  int w = 0, h = 0;
  aTruth = readColours(aDir.file(std::string(name) + "_truth.ppm"), w, h);
  aResult = readColours(aOut + "/" + name + "_dense.ppm", w, h);
}

unsigned paletteColour(int aRow) { return (unsigned)mR[aRow] << 16 | (unsigned)mG[aRow] << 8 | (unsigned)mB[aRow]; }

RunResult videoFromStrokes(const std::vector<std::string>& aArgs) {
  std::vector<std::string> args = {std::string(SOURCE_DIR) + "/examples/video-from-strokes.sh"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  return testfiles::run("/bin/bash", args, "", {std::string("LABELSPREAD_BIN=") + BUILD_BIN_DIR});
}

TEST(VideoFromStrokes, AnObjectEnteringAfterFrameZeroIsLabelledFromStrokesOnALaterFrame) {
  // The ellipse comes in from the right from frame 20 on; strokes on frame 0
  // and on frame 60, where it is first drawn. Its label must cover it
  // (IoU at least 0.5) on every frame where it takes 1 % of the picture,
  // before frame 60 too.
  TempDir dir;
  const int frames = 80;
  makeVideo(dir, {"--frames", std::to_string(frames), "--motion", "enter", "--strokes-frame", "60"}, 160, 120);
  const std::string out = dir.file("out");
  const RunResult r = videoFromStrokes({"--quiet", dir.file("clip_%04d.ppm"), "0:79", dir.file("clip_strokes.ppm"), "0",
                                        dir.file("clip_strokes_0060.ppm"), "60", out});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("labelled 80 frames from 2 strokes pictures"), std::string::npos) << r.out;
  const unsigned entering = paletteColour(3);
  int seen = 0;
  for (int f = 0; f < frames; f++) {
    std::vector<unsigned> truth, result;
    readTruthAndResult(dir, out, f, truth, result);
    long long inTruth = 0, both = 0, either = 0;
    for (size_t i = 0; i < truth.size(); i++) {
      inTruth += truth[i] == entering;
      both += truth[i] == entering && result[i] == entering;
      either += truth[i] == entering || result[i] == entering;
    }
    if (inTruth * 100 < (long long)truth.size()) continue;
    seen++;
    EXPECT_GE((double)both / either, 0.5) << "frame " << f;
  }
  EXPECT_GE(seen, 25);  // from about frame 50 on
}

// The strokes of makeexample's frame 0 recoloured: palette row k becomes
// aColours[k]; with aSoftEdges every white pixel next to a stroke becomes
// the half blend of its colour with white (a smoothing brush's edge).
void recolourStrokes(const std::string& aFrom, const std::string& aTo, const std::vector<unsigned>& aColours,
                     bool aSoftEdges) {
  int w = 0, h = 0;
  const std::vector<unsigned> in = readColours(aFrom, w, h);
  std::vector<unsigned> out(in.size(), 0xFFFFFFu);
  for (size_t i = 0; i < in.size(); i++)
    for (size_t k = 0; k < aColours.size(); k++)
      if (in[i] == paletteColour((int)k)) out[i] = aColours[k];
  std::vector<unsigned> edged = out;
  if (aSoftEdges)
    for (int y = 1; y + 1 < h; y++)
      for (int x = 1; x + 1 < w; x++) {
        const size_t i = (size_t)y * w + x;
        if (out[i] != 0xFFFFFFu) continue;
        for (const size_t j : {i - 1, i + 1, i - w, i + w})
          if (out[j] != 0xFFFFFFu) {
            unsigned blend = 0;
            for (int shift : {16, 8, 0}) blend |= (((out[j] >> shift & 255) + 255) / 2) << shift;
            edged[i] = blend;
            break;
          }
      }
  std::vector<unsigned char> rgb(edged.size() * 3);
  for (size_t i = 0; i < edged.size(); i++) {
    rgb[3 * i] = (unsigned char)(edged[i] >> 16);
    rgb[3 * i + 1] = (unsigned char)(edged[i] >> 8);
    rgb[3 * i + 2] = (unsigned char)edged[i];
  }
  testfiles::writeFile(aTo, testfiles::ppmBytes(w, h, rgb));
}

TEST(VideoFromStrokes, EveryFrameIsInTheStrokeColours) {
  // Strokes in colours of the user's own (background blue, the objects red,
  // green and yellow), drawn plainly, with soft edges, or named by a class
  // table: every frame's labelling must be in exactly those colours, each
  // where its object is.
  struct {
    const char* name;
    bool classTable, softEdges;
  } const cases[] = {{"plain", false, false}, {"soft edges", false, true}, {"class table", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int frames = 6;
    makeVideo(dir, {"--frames", std::to_string(frames), "--motion", "hard"}, 160, 120);
    const std::vector<unsigned> colours = {0x0000FFu, 0xFF0000u, 0x00C000u, 0xE0C000u};
    recolourStrokes(dir.file("clip_strokes.ppm"), dir.file("strokes.ppm"), colours, c.softEdges);
    std::vector<std::string> args;
    if (c.classTable) {
      testfiles::writeFile(dir.file("classes.txt"), "4 sky #0000FF\n9 cat 255 0 0\n12 cup #00C000\n30 pot #E0C000\n");
      args = {"--classes", dir.file("classes.txt")};
    } else if (c.softEdges) {
      args = {"--antialiased"};
    }
    const std::string out = dir.file("out");
    for (const std::string& a : {dir.file("clip_%04d.ppm"), std::string("0:5"), dir.file("strokes.ppm"), std::string("0"), out})
      args.push_back(a);
    const RunResult r = videoFromStrokes(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int f = 0; f < frames; f++) {
      std::vector<unsigned> truth, result;
      readTruthAndResult(dir, out, f, truth, result);
      long long right = 0;
      for (size_t i = 0; i < truth.size(); i++) {
        ASSERT_NE(std::find(colours.begin(), colours.end(), result[i]), colours.end())
            << "frame " << f << " pixel " << i << " in a colour no stroke has: " << std::hex << result[i];
        for (size_t k = 0; k < colours.size(); k++) right += truth[i] == paletteColour((int)k) && result[i] == colours[k];
      }
      EXPECT_GE((double)right / truth.size(), 0.95) << "frame " << f;
    }
  }
}


}  // namespace
