/*
 * Checks the resizing of matrices and tensors: area averaging down and up, reduction weighted by a
 * confidence map, and picking one pixel per block. Small cases compare with values worked out by
 * hand. The last test runs larger arrays with 1, 3 and 4 threads and compares the results byte by
 * byte, then compares the weighted reduction with a serial reference written here. Resizing
 * changes its object in place, so the threaded runs each work on a copy.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CMatrix.h"
#include "CTensor.h"
#include "CUtility.h"

namespace {

CMatrix<float> matrix(int aXSize, int aYSize, const std::vector<float>& aValues) {
  CMatrix<float> m(aXSize, aYSize);
  for (int i = 0; i < aXSize * aYSize; i++) m.data()[i] = aValues[i];
  return m;
}

std::vector<float> values(const CMatrix<float>& m) { return std::vector<float>(m.data(), m.data() + m.size()); }

// The bytes of every element, to compare results bit for bit.
template <class Array>
std::vector<unsigned char> bitsOf(const Array& a) {
  // The element size is fixed to that of float, so the array must hold floats.
  std::vector<unsigned char> bits((size_t)a.size() * sizeof(float));
  if (!bits.empty()) memcpy(bits.data(), a.data(), bits.size());
  return bits;
}

// aRun's result with aThreads threads.
std::vector<unsigned char> withThreads(int aThreads, const std::function<std::vector<unsigned char>()>& aRun) {
  // The earlier thread count is put back so that later tests don't inherit aThreads.
  const int before = omp_get_max_threads();
  omp_set_num_threads(aThreads);
  std::vector<unsigned char> bits = aRun();
  omp_set_num_threads(before);
  return bits;
}

void expectNear(const std::vector<float>& aActual, const std::vector<float>& aExpected) {
  // A length mismatch ends the helper before the loop could index past aExpected.
  ASSERT_EQ(aActual.size(), aExpected.size());
  for (size_t i = 0; i < aActual.size(); i++) EXPECT_NEAR(aActual[i], aExpected[i], 1e-5) << "at " << i;
}

}  // namespace

TEST(Resample, AreaReduction) {
  struct Case {
    int x, y, nx, ny;
    std::vector<float> in, out;
  };
  // Each new cell averages the old area it covers, with partly covered cells counted by their
  // share. From 3 to 2 a new cell spans 1.5 old ones: (3 + 0.5 * 6) / 1.5 = 4 and (0.5 * 6 + 9) /
  // 1.5 = 8.
  const std::vector<Case> cases = {
      {4, 1, 2, 1, {1, 2, 3, 4}, {1.5f, 3.5f}},
      {3, 1, 2, 1, {3, 6, 9}, {4, 8}},
      {2, 2, 1, 1, {1, 2, 3, 4}, {2.5f}},
      {3, 3, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7.0f / 3, 11.0f / 3, 19.0f / 3, 23.0f / 3}},
      {1, 4, 1, 2, {1, 2, 3, 4}, {1.5f, 3.5f}},
      {2, 2, 2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    CMatrix<float> m = matrix(c.x, c.y, c.in);
    m.downsample(c.nx, c.ny);
    EXPECT_EQ(m.xSize(), c.nx);
    EXPECT_EQ(m.ySize(), c.ny);
    expectNear(values(m), c.out);
  }
}

TEST(Resample, AreaEnlargement) {
  struct Case {
    int nx;
    std::vector<float> out;
  };
  // Two cells stretched to three: the middle one lies half over each old cell, giving 1.5. With
  // five, only the third straddles the border.
  for (const Case& c : std::vector<Case>{{4, {1, 1, 2, 2}}, {3, {1, 1.5f, 2}}, {5, {1, 1, 1.5f, 2, 2}}}) {
    CMatrix<float> m = matrix(2, 1, {1, 2});
    m.upsample(c.nx, 1);
    expectNear(values(m), c.out);
  }
  CMatrix<float> col = matrix(1, 2, {1, 2});
  col.upsample(1, 4);
  expectNear(values(col), {1, 1, 2, 2});
}

TEST(Resample, ConstantStaysConstant) {
  CMatrix<float> m(37, 23, 0.7f);
  m.downsample(9, 5);
  for (float v : values(m)) EXPECT_NEAR(v, 0.7f, 1e-5);
  m.upsample(40, 29);
  for (float v : values(m)) EXPECT_NEAR(v, 0.7f, 1e-5);
}

TEST(Resample, ConfidenceWeightedReduction) {
  struct Case {
    std::vector<float> conf, out;
  };
  // Old pixel x lands at x / 2 and shares its value between the two cells around it. With full
  // confidence cell 0 gets 1 * 1 + 0.5 * 2 = 2 over a weight of 1.5, which is 4/3; with no
  // confidence at all the result is 0.
  for (const Case& c : std::vector<Case>{{{1, 1, 1, 1}, {4.0f / 3, 3}}, {{1, 0, 0, 1}, {1, 4}}, {{0, 0, 0, 0}, {0, 0}}}) {
    CMatrix<float> m = matrix(4, 1, {1, 2, 3, 4});
    CMatrix<float> conf = matrix(4, 1, c.conf);
    m.downsample(2, 1, conf);
    expectNear(values(m), c.out);
  }
}

TEST(Resample, BinaryConfidenceStaysBinary) {
  CMatrix<float> m(31, 17, 0.0f);
  for (int y = 0; y < 17; y++)
    for (int x = 0; x < 31; x++) m(x, y) = ((x * 7 + y * 3) % 5 == 0) ? 1.0f : 0.0f;
  // The values serve as their own confidence, so zeros carry no weight and a cell divides two
  // equal sums, which gives exactly 1, or stays 0 without any weight.
  CMatrix<float> conf(m);
  m.downsample(7, 4, conf);
  for (float v : values(m)) EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
}

TEST(Resample, TensorResamplesEveryLayer) {
  CTensor<float> t(4, 2, 2);
  // Both layers hold 0 .. 7 in rows of four; the left 2 x 2 block averages (0 + 1 + 4 + 5) / 4 =
  // 2.5, the right one 4.5.
  for (int i = 0; i < 16; i++) t.data()[i] = (float)(i % 8);
  t.downsample(2, 1);
  EXPECT_EQ(t.xSize(), 2);
  EXPECT_EQ(t.ySize(), 1);
  EXPECT_EQ(t.zSize(), 2);
  EXPECT_NEAR(t(0, 0, 0), 2.5f, 1e-6);
  EXPECT_NEAR(t(1, 0, 1), 4.5f, 1e-6);
  t.upsample(4, 2);
  EXPECT_EQ(t.xSize(), 4);
  EXPECT_NEAR(t(3, 1, 1), 4.5f, 1e-6);
}

TEST(Resample, DownsampleFacPicksTopLeftOfBlocks) {
  CTensor<float> big(5, 4, 2);
  for (int i = 0; i < 40; i++) big.data()[i] = (float)i;
  CTensor<float> small(2, 2, 2);
  // small(x, y, z) is big(2x, 2y, z); column 4 of big has no place in small.
  CUtility::downsample_fac(small, big, 2);
  EXPECT_EQ(small(0, 0, 0), big(0, 0, 0));
  EXPECT_EQ(small(1, 0, 0), big(2, 0, 0));
  EXPECT_EQ(small(0, 1, 1), big(0, 2, 1));
  EXPECT_EQ(small(1, 1, 1), big(2, 2, 1));
}

// Requests the programs never make must still stay inside the old data (the
// sanitizer build checks the reads).
TEST(Resample, OutOfContractRequestsStayInBounds) {
  CMatrix<float> m(3, 2, 1.0f);
  m.downsample(5, 1);
  EXPECT_EQ(m.xSize(), 5);
  m.upsample(2, 4);
  EXPECT_EQ(m.ySize(), 4);
  CTensor<float> big(3, 3, 1, 2.0f);
  CTensor<float> small(4, 4, 3);
  // Index 3 asks for column 6 of a big that has 3, and layer 2 of one that has 1; big is constant,
  // so any read inside it gives 2.
  CUtility::downsample_fac(small, big, 2);
  EXPECT_EQ(small(3, 3, 2), 2.0f);
  CMatrix<float> c(2, 2, 1.0f);
  CMatrix<float> conf(2, 2, 1.0f);
  c.downsample(3, 3, conf);
  EXPECT_EQ(c.xSize(), 3);
}

namespace {

// Splatting by one pass over the old elements in raster order, every share
// added where it lands: the order of additions the threads must keep.
CMatrix<float> splatInRasterOrder(const CMatrix<float>& aOld, const CMatrix<float>& aConf, int aNewX, int aNewY) {
  CMatrix<float> sum(aNewX, aNewY, 0.0f), weight(aNewX, aNewY, 0.0f);
  const float fx = (float)aNewX / (float)aOld.xSize(), fy = (float)aNewY / (float)aOld.ySize();
  for (int y = 0; y < aOld.ySize(); y++)
    for (int x = 0; x < aOld.xSize(); x++) {
      const float c = aConf(x, y);
      // Written this way the test also skips a NaN confidence.
      if (!(c > 0.0f)) continue;
      const float val = c * aOld(x, y), ax = (float)x * fx, ay = (float)y * fy;
      const int x1 = (int)ax, y1 = (int)ay;
      const float alphax = ax - x1, alphay = ay - y1;
      const float shareX[2] = {1.0f - alphax, alphax}, shareY[2] = {1.0f - alphay, alphay};
      // Shares past the right or bottom edge are dropped; the division by the collected weight
      // makes up for them.
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++)
          if (x1 + dx < aNewX && y1 + dy < aNewY) {
            const float w = shareX[dx] * shareY[dy];
            sum(x1 + dx, y1 + dy) += w * val;
            weight(x1 + dx, y1 + dy) += w * c;
          }
    }
  // Cells that no share reached keep 0 instead of dividing 0 by 0.
  for (long long i = 0; i < sum.size(); i++)
    if (weight.data()[i] > 0.0f) sum.data()[i] /= weight.data()[i];
  return sum;
}

}  // namespace

// Large enough for the parallel loops, odd extents, factors other than 2; the
// threads must not change a single bit.
TEST(Resample, SameBitsForAnyThreadCount) {
  const int x = 701, y = 523, nx = 351, ny = 263;
  CTensor<float> image(x, y, 3);
  CMatrix<float> conf(x, y);
  for (int i = 0; i < x * y; i++) {
    // Three of every eleven pixels get confidence 0, so pixels without weight are covered too.
    conf.data()[i] = (i % 11) % 5 == 0 ? 0.0f : (float)((i * 31) % 97) / 96.0f;
    for (int z = 0; z < 3; z++) image.data()[i + z * x * y] = (float)((i * 13 + z * 101) % 256) * 0.37f;
  }
  CMatrix<float> layer0(x, y);
  image.getMatrix(layer0, 0);

  const std::vector<std::function<std::vector<unsigned char>()>> runs = {
      [&] {
        CTensor<float> t(image);
        t.downsample(nx, ny);
        return bitsOf(t);
      },
      [&] {
        CTensor<float> t(image);
        t.downsample(nx, ny, conf);
        return bitsOf(t);
      },
      [&] {
        CMatrix<float> m(layer0);
        m.downsample(nx, ny, conf);
        return bitsOf(m);
      },
      [&] {
        CTensor<float> t(image);
        t.downsample(nx, ny);
        t.upsample(x, y);
        return bitsOf(t);
      },
      [&] {
        CMatrix<float> m(layer0);
        m.downsample(x, ny);
        m.upsample(x + 2, y);
        return bitsOf(m);
      },
  };
  for (size_t r = 0; r < runs.size(); r++) {
    const std::vector<unsigned char> one = withThreads(1, runs[r]);
    EXPECT_TRUE(one == withThreads(3, runs[r])) << "run " << r;
    EXPECT_TRUE(one == withThreads(4, runs[r])) << "run " << r;
  }

  // The tensor's layers share the weights; a matrix forms them with the values.
  const std::vector<unsigned char> expected = bitsOf(splatInRasterOrder(layer0, conf, nx, ny));
  CTensor<float> splat(image);
  splat.downsample(nx, ny, conf);
  CMatrix<float> first(nx, ny);
  splat.getMatrix(first, 0);
  EXPECT_TRUE(bitsOf(first) == expected);
  CMatrix<float> single(layer0);
  single.downsample(nx, ny, conf);
  EXPECT_TRUE(bitsOf(single) == expected);
}
