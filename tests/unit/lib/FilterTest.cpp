/*
 * Compares the derivative and Gaussian filters with plain reference sums, and checks small cases
 * worked out by hand. The references reflect indices at the border and add the taps in a fixed
 * order, because float sums depend on the order and the comparison is by bits. In NFilter::filter
 * the position of the kernel among the last two arguments picks the direction: before the 1 it
 * runs along x, after it along y. Other tests cover rejected shapes and kernel sizes, and whole
 * tensors filtered with several threads or in place.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <string>

#include "CFilter.h"
#include "CMatrix.h"
#include "CTensor.h"
#include "ThrownMessage.h"

namespace {

// Reference: straight sum over the taps in increasing offset order with the
// border reflected (repeatedly, for kernels wider than the matrix).
int reflect(int p, int n) {
  while (p < 0 || p >= n) p = p < 0 ? -1 - p : 2 * n - 1 - p;
  // The border sample is repeated: with n = 3, -1 becomes 0 and 3 becomes 2, while -4 goes to 3
  // and then to 2. The extent n must be at least 1, or the loop would not end.
  return p;
}

// Samples beyond the left or right border are reflected within the row; the sum is kept in float
// so that it rounds as the filter's does.
CMatrix<float> referenceX(const CMatrix<float>& m, const CFilter<float>& f) {
  CMatrix<float> r(m.xSize(), m.ySize());
  for (int y = 0; y < m.ySize(); y++)
    for (int x = 0; x < m.xSize(); x++) {
      float sum = 0.0f;
      for (int i = f.A(); i <= f.B(); i++) sum += f(i) * m(reflect(x + i, m.xSize()), y);
      r(x, y) = sum;
    }
  return r;
}

// The same sum down a column, reflecting at the top and bottom.
CMatrix<float> referenceY(const CMatrix<float>& m, const CFilter<float>& f) {
  CMatrix<float> r(m.xSize(), m.ySize());
  for (int y = 0; y < m.ySize(); y++)
    for (int x = 0; x < m.xSize(); x++) {
      float sum = 0.0f;
      for (int i = f.A(); i <= f.B(); i++) sum += f(i) * m(x, reflect(y + i, m.ySize()));
      r(x, y) = sum;
    }
  return r;
}

// The shapes are compared first, so memcmp reads equally long buffers. Comparing bits also tells
// 0.0 from -0.0, which == would not.
bool sameBits(const CMatrix<float>& a, const CMatrix<float>& b) {
  return a.xSize() == b.xSize() && a.ySize() == b.ySize() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

}  // namespace

TEST(Filter, CentralDifferenceKernel) {
  CDerivative<float> d(3);
  EXPECT_EQ(d.size(), 3);
  EXPECT_EQ(d.A(), -1);
  EXPECT_EQ(d.B(), 1);
  EXPECT_EQ(d(-1), -0.5f);
  EXPECT_EQ(d(0), 0.0f);
  // Brackets take the offset from the centre, as the call operator does, not the position in the
  // buffer.
  EXPECT_EQ(d[1], 0.5f);
  EXPECT_EQ(d.data()[0], -0.5f);  // offset -1 sits at position 0
}

// Inside, at x = 2, the result is 0.5 * (3 - 1) = 1. At x = 0 the left sample reflects onto 0
// itself, giving 0.5 * (1 - 0) = 0.5, and x = 4 likewise gives 0.5 * (4 - 3).
TEST(Filter, RampGivesOneInsideAndHalfAtBorders) {
  CDerivative<float> d(3);
  CMatrix<float> rampX(5, 2), rampY(2, 5), out(5, 2), outY(2, 5);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 5; x++) {
      rampX(x, y) = (float)x;
      rampY(y, x) = (float)x;
    }
  NFilter::filter(rampX, out, d, 1);
  NFilter::filter(rampY, outY, 1, d);
  const float expected[5] = {0.5f, 1.0f, 1.0f, 1.0f, 0.5f};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 5; x++) {
      EXPECT_EQ(out(x, y), expected[x]) << x << "," << y;
      EXPECT_EQ(outY(y, x), expected[x]) << x << "," << y;
    }
  // The ramp along x has no change along y, and vice versa.
  NFilter::filter(rampX, out, 1, d);
  for (long long i = 0; i < out.size(); i++) EXPECT_EQ(out.data()[i], 0.0f);
}

TEST(Filter, TinyExtentsMatchReferenceForEveryKernel) {
  // Widths and heights of 1 and 2 break a naive border/interior split; every
  // element must still be formed once from samples inside the matrix (the
  // sanitizer build checks the "inside").
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (int size : {2, 3, 5})
    for (int w = 1; w <= 6; w++)
      for (int h = 1; h <= 6; h++) {
        CDerivative<float> d(size);
        CMatrix<float> m(w, h);
        for (long long i = 0; i < m.size(); i++) m.data()[i] = value(rng);
        // An element the filter never wrote would keep its 99 and differ from the reference.
        CMatrix<float> outX(w, h, 99.0f), outY(w, h, 99.0f);
        NFilter::filter(m, outX, d, 1);
        NFilter::filter(m, outY, 1, d);
        EXPECT_TRUE(sameBits(outX, referenceX(m, d))) << "size " << size << " " << w << "x" << h;
        EXPECT_TRUE(sameBits(outY, referenceY(m, d))) << "size " << size << " " << w << "x" << h;
      }
}

TEST(Filter, NarrowMatricesWithCentralDifference) {
  CDerivative<float> d(3);
  // One sample wide: zero everywhere. Two samples wide: 0.5 * (f(1) - f(0)).
  CMatrix<float> one(1, 3), oneOut(1, 3, 7.0f);
  one(0, 0) = 1.0f;
  one(0, 1) = 4.0f;
  one(0, 2) = -2.0f;
  // Both neighbours reflect onto the only sample of the row, so the taps -0.5 and 0.5 cancel
  // whatever its value.
  NFilter::filter(one, oneOut, d, 1);
  for (int y = 0; y < 3; y++) EXPECT_EQ(oneOut(0, y), 0.0f);

  CMatrix<float> two(2, 1), twoOut(2, 1);
  two(0, 0) = 1.0f;
  two(1, 0) = 4.0f;
  NFilter::filter(two, twoOut, d, 1);
  // At x = 0 the left neighbour reflects onto the 1 and at x = 1 the right one onto the 4, so both
  // give 0.5 * (4 - 1) = 1.5.
  EXPECT_EQ(twoOut(0, 0), 1.5f);
  EXPECT_EQ(twoOut(1, 0), 1.5f);

  CMatrix<float> tall(1, 2), tallOut(1, 2);
  tall(0, 0) = 1.0f;
  tall(0, 1) = 4.0f;
  NFilter::filter(tall, tallOut, 1, d);
  EXPECT_EQ(tallOut(0, 0), 1.5f);
  EXPECT_EQ(tallOut(0, 1), 1.5f);
}

TEST(Filter, ConstantMatrixGivesZero) {
  CDerivative<float> d(3);
  CMatrix<float> m(4, 3, 2.5f), out(4, 3, 1.0f);
  NFilter::filter(m, out, d, 1);
  for (long long i = 0; i < out.size(); i++) EXPECT_EQ(out.data()[i], 0.0f);
  // Filled again so that zeros left by the pass along x cannot stand in for those of the pass
  // along y.
  out.fill(1.0f);
  NFilter::filter(m, out, 1, d);
  for (long long i = 0; i < out.size(); i++) EXPECT_EQ(out.data()[i], 0.0f);
}

TEST(Filter, ResultOfAnotherShapeIsRejectedUntouched) {
  CDerivative<float> d(3);
  CMatrix<float> m(4, 6, 1.0f);
  for (int direction = 0; direction < 2; direction++) {
    // Both shapes hold 24 elements, so comparing element counts alone would let this through; the
    // extents themselves have to be compared.
    CMatrix<float> out(6, 4, 9.0f);
    const std::string message = thrownMessage<EFilterIncompatibleSize>([&] {
      if (direction == 0)
        NFilter::filter(m, out, d, 1);
      else
        NFilter::filter(m, out, 1, d);
    });
    EXPECT_EQ(message, "Exception EFilterIncompatibleSize: Initial container size: 24  Resulting container size: 24");
    for (long long i = 0; i < out.size(); i++) EXPECT_EQ(out.data()[i], 9.0f);
  }
}

TEST(Filter, UnknownDerivativeSizeIsNotAvailable) {
  for (int size : {0, 1, 4, 7, -3}) {
    const std::string err = thrownMessage<EFilterNotAvailable>([&] { CDerivative<float> d(size); });
    // rfind from position 0 can match only at the start, so this checks the prefix; the next check
    // wants the refused size named in the text.
    EXPECT_EQ(err.rfind("Exception EFilterNotAvailable: ", 0), 0u) << err;
    EXPECT_NE(err.find(std::to_string(size)), std::string::npos) << err;
  }
}

// Layers filtered row by row in parallel: every layer is bit for bit the
// reference along x then y, for any thread count, into another tensor and in
// place, on extents narrower than the kernel too.
TEST(Filter, LayersMatchReferenceForAnyThreadCountAndInPlace) {
  const CGaussian<float> gauss(2.0);
  const int extents[][2] = {{37, 23}, {5, 40}, {64, 3}};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  // The thread count is process-wide and is put back at the end for the tests that follow.
  const int saved = omp_get_max_threads();
  for (const auto& e : extents) {
    CTensor<float> in(e[0], e[1], 3);
    for (long long i = 0; i < in.size(); i++) in.data()[i] = value(random);
    for (int threads = 1; threads <= 3; threads++) {
      omp_set_num_threads(threads);
      // The separate result starts empty, so filterLayers has to give it its shape; the other
      // tensor is a copy that serves as both input and output.
      CTensor<float> out, inPlace = in;
      NFilter::filterLayers(in, out, gauss);
      NFilter::filterLayers(inPlace, inPlace, gauss);
      for (int z = 0; z < 3; z++) {
        CMatrix<float> layer(e[0], e[1]), got(e[0], e[1]), gotInPlace(e[0], e[1]);
        in.getMatrix(layer, z);
        out.getMatrix(got, z);
        inPlace.getMatrix(gotInPlace, z);
        // The order along x, then y matters: the other order would round differently and could
        // fail the comparison by bits.
        const CMatrix<float> expected = referenceY(referenceX(layer, gauss), gauss);
        EXPECT_TRUE(sameBits(got, expected)) << e[0] << " x " << e[1] << ", layer " << z << ", " << threads << " threads";
        EXPECT_TRUE(sameBits(gotInPlace, expected)) << e[0] << " x " << e[1] << ", layer " << z << " in place";
      }
    }
  }
  omp_set_num_threads(saved);
}
