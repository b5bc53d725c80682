// Results checked against independently computed ones (tests/fixtures/case64
// and case96, see the README there): both solvers, at one, two and three
// threads, must write the four pictures byte for byte and the soft
// memberships (--soft) bit for bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

struct Scene {
  const char* folder;
  int w, h, labels;
};
const Scene kScenes[] = {{"case64", 64, 48, 3}, {"case96", 96, 72, 4}};
const int kThreadCounts[] = {1, 2, 3};
const char* const kSolvers[] = {"fast", "reference"};

std::string sceneDir(const Scene& aScene) { return std::string(SOURCE_DIR) + "/tests/fixtures/" + aScene.folder + "/"; }

// The float32 array of a NumPy .npy file (format 1.0, little-endian, C
// order); fails the test unless its shape is aShape.
std::vector<uint32_t> readNpyBits(const std::string& aPath, const std::vector<int>& aShape) {
  // The size checks are EXPECTs, which let the function carry on, so it returns an empty vector by
  // itself before touching bytes that are not there. The caller notices a bad file by the vector's
  // size.
  const std::string bytes = testfiles::readFile(aPath);
  std::vector<uint32_t> bits;
  EXPECT_GE(bytes.size(), 10u) << aPath;
  if (bytes.size() < 10) return bits;
  // The length 8 is given because the literal ends in a zero byte, where a plain C string would
  // stop.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8)) << aPath;
  // The header length is little-endian in bytes 8 and 9: 0x76 and 0x00 give 118, so the data
  // starts at 10 + 118 = 128. Without the unsigned casts a byte above 127 could turn negative and
  // spoil the sum.
  const size_t headerLength = (unsigned char)bytes[8] | (size_t)(unsigned char)bytes[9] << 8;
  const std::string header = bytes.substr(10, headerLength);
  EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
  EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
  // For {3, 48, 64} this builds "'shape': (3, 48, 64". The closing parenthesis joins in the search
  // below, so that 64 cannot match a longer number such as 640.
  std::string shape = "'shape': (";
  for (size_t i = 0; i < aShape.size(); i++) shape += (i ? ", " : "") + std::to_string(aShape[i]);
  EXPECT_NE(header.find(shape + ")"), std::string::npos) << header;
  size_t count = 1;
  for (int n : aShape) count *= (size_t)n;
  EXPECT_EQ(bytes.size(), 10 + headerLength + count * 4) << aPath;
  if (bytes.size() != 10 + headerLength + count * 4) return bits;
  for (size_t i = 0; i < count; i++) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 10 + headerLength + 4 * i;
    // Putting the value together from bytes gives the same bits on any host. Comparing bits
    // instead of floats also tells 0.0 from -0.0.
    bits.push_back((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
  }
  return bits;
}

TEST(ReferenceResults, PicturesByteForByteAndSoftLabellingBitForBit) {
  for (const Scene& scene : kScenes) {
    const std::vector<uint32_t> want =
        readNpyBits(sceneDir(scene) + "expected/pic_soft_memberships.npy", {scene.labels, scene.h, scene.w});
    ASSERT_EQ(want.size(), (size_t)scene.labels * scene.h * scene.w) << scene.folder;
    for (const char* solver : kSolvers)
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::string(scene.folder) + ", " + solver + " solver, " + std::to_string(threads) + " threads");
        // A fresh folder for each combination keeps the pictures of an earlier run from passing
        // for those of this one.
        TempDir dir;
        const RunResult r = testfiles::run(
            LABELSPREAD_BIN,
            {"--soft", sceneDir(scene) + "pic.ppm", "3", "marks.ppm", "0", "0.3", "2", dir.path() + "/"}, "",
            {std::string("LABELSPREAD_SOLVER=") + solver, "OMP_NUM_THREADS=" + std::to_string(threads)});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("number of labels:  " + std::to_string(scene.labels) + "\n"), std::string::npos);
        for (const char* suffix : {"_initialLabels", "_dense_soft", "_dense", "_denseOUT"}) {
          const std::string name = std::string("pic") + suffix + ".ppm";
          const std::string expected = testfiles::readFile(sceneDir(scene) + "expected/" + name);
          ASSERT_FALSE(expected.empty()) << name;
          // Comparing inside EXPECT_TRUE keeps two whole binary pictures out of the failure
          // message.
          EXPECT_TRUE(testfiles::readFile(dir.file("KestrumResults/" + name)) == expected) << name << " differs";
        }
        const std::vector<uint32_t> got =
            readNpyBits(dir.file("KestrumResults/pic_dense_soft.npy"), {scene.labels, scene.h, scene.w});
        ASSERT_EQ(got.size(), want.size());
        size_t differing = 0, first = 0;
        // Going backwards leaves the lowest differing index in first.
        for (size_t i = got.size(); i-- > 0;)
          if (got[i] != want[i]) {
            differing++;
            first = i;
          }
        // The index is (label * h + y) * w + x. In case64, 3205 gives label 3205 / 3072 = 1, x
        // 3205 % 64 = 5 and y 50 % 48 = 2.
        EXPECT_EQ(differing, 0u) << "soft memberships differ, the first at label " << first / (scene.w * scene.h)
                                 << ", x " << first % scene.w << ", y " << first / scene.w % scene.h;
      }
  }
}

}  // namespace
