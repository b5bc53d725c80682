// Work is bounded before it starts: a frame whose header declares another
// size than the first frame's (or the labelling's) is refused before it is
// decoded, and strokes of more distinct colours than strokes have are
// refused before the blend rules look at each colour.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestImages.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

// Each case runs one program as its own process on files generated here, and passes when it ends
// with status 2 and names the reason on its error stream.
TEST(InputBounds, RefusedBeforeTheWork) {
  TempDir dir;
  const std::string bomb = testimages::pngBomb(20000, 20000);
  testimages::Png frame;
  frame.w = 64;
  frame.h = 48;
  frame.kind = testimages::kGrey;
  for (int i = 0; i < 64 * 48; i++) frame.samples.push_back((unsigned)(i * 7 % 251));
  testfiles::writeFile(dir.file("f_00.png"), testimages::pngBytes(frame));
  testfiles::writeFile(dir.file("f_01.png"), bomb);
  testfiles::writeFile(dir.file("g_00.png"), bomb);
  testfiles::writeFile(dir.file("labels.ppm"), testfiles::ppmBytes(64, 48, std::vector<unsigned char>(64 * 48 * 3, 9)));
  // One label's memberships, all 1: float32 (1, 48, 64).
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 48, 64), }";
  header.resize(118, ' ');
  header += '\n';
  // The header has 119 bytes with its newline, so the two-byte little-endian length is 119
  // followed by zero. The count 8 keeps the zero byte that ends the version, which a plain C
  // string would lose.
  std::string npy = std::string("\x93NUMPY\x01\x00", 8) + std::string(1, (char)header.size()) + std::string(1, '\0') + header;
  // These bytes are 1.0 as a little-endian float32. The count 4 is needed because the literal
  // begins with zero bytes.
  for (int i = 0; i < 64 * 48; i++) npy += std::string("\x00\x00\x80\x3f", 4);
  testfiles::writeFile(dir.file("m.npy"), npy);
  // 640 x 480 strokes, every pixel a colour of its own.
  std::vector<unsigned char> noise;
  for (unsigned i = 0; i < 640u * 480u; i++) {
    // 40503 is odd, so multiplying by it modulo 2^24 gives no two pixels the same colour: 307200
    // pixels hold 307200 colours, above the limit of 262144. Pixel 1 becomes (0, 158, 55).
    // Unsigned wrap-around does no harm, since 2^32 is a multiple of 2^24.
    const unsigned c = i * 40503u % (1u << 24);
    noise.insert(noise.end(), {(unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c});
  }
  testfiles::writeFile(dir.file("noise.ppm"), testfiles::ppmBytes(640, 480, noise));
  testfiles::writeFile(dir.file("img.ppm"), testfiles::ppmBytes(640, 480, std::vector<unsigned char>(640 * 480 * 3, 90)));
  testfiles::writeFile(dir.file("classes.txt"), "0 sky 200 0 0\n1 road 0 0 255\n");

  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"frame bomb", POINTTRACK_BIN, {dir.file("f_%02d.png"), "0:1", dir.file("t.dat")},
       "f_01.png is 20000 x 20000, the first frame is 64 x 48"},
      {"first frame bomb with a labelling", POINTTRACK_BIN,
       {"--label-frame", "0", "--labelling", dir.file("labels.ppm"), "--memberships", dir.file("m.npy"),
        dir.file("g_%02d.png"), "0:1", dir.file("t.dat")},
       "g_00.png is 20000 x 20000, the labelling"},
      {"antialiased strokes of a colour a pixel", LABELSPREAD_BIN,
       {"--antialiased", "img.ppm", "0", "noise.ppm"}, "hold more than 262144 distinct colours"},
      {"class table and strokes of a colour a pixel", LABELSPREAD_BIN,
       {"--classes", "classes.txt", "img.ppm", "0", "noise.ppm"}, "hold more than 262144 distinct colours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = testfiles::run(c.program, c.args, dir.path(), {"OMP_NUM_THREADS=1"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The bound is loose, as it includes starting the process; it only has to tell a refusal from
    // the full work.
    EXPECT_LT(seconds, 20.0);
    // Only the pointtrack cases name t.dat, as their last argument; a refused run must not leave
    // it behind.
    EXPECT_FALSE(testfiles::exists(dir.file("t.dat")));
  }
}

}  // namespace
