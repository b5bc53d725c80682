/*
 * Checks the vector, matrix and tensor containers: their empty state, deep copying, memory layout,
 * copying out of a layer and the backing of large buffers. The layout tests write through the
 * coordinates and read the raw buffer, or the reverse, so they pin the index order other code
 * relies on. The huge page test asks the kernel, through its proc and sys files, how a buffer is
 * really mapped, and skips itself where such pages are not on offer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "CMatrix.h"
#include "CTensor.h"
#include "CVector.h"
#include "ThrownMessage.h"

TEST(Containers, DefaultObjectsAreEmptyAndCopyable) {
  CVector<int> v;
  EXPECT_EQ(v.size(), 0);
  // An empty vector still has a non-null buffer pointer, unlike an empty matrix or tensor.
  EXPECT_NE(v.data(), nullptr);
  CVector<int> v2(v);
  v2 = v;
  EXPECT_EQ(v2.size(), 0);

  CMatrix<float> m;
  EXPECT_EQ(m.xSize(), 0);
  EXPECT_EQ(m.ySize(), 0);
  EXPECT_EQ(m.data(), nullptr);
  CMatrix<float> m2(m);
  EXPECT_EQ(m2.data(), nullptr);

  CTensor<float> t;
  EXPECT_EQ(t.xSize() + t.ySize() + t.zSize(), 0);
  EXPECT_EQ(t.data(), nullptr);
}

TEST(Containers, CopiesAreDeep) {
  CVector<int> v(3);
  v(0) = 1;
  CVector<int> vc(v);
  vc(0) = 5;
  EXPECT_EQ(v(0), 1);

  CMatrix<float> m(2, 2, 1.0f);
  CMatrix<float> mc(m);
  mc(1, 1) = 7.0f;
  EXPECT_EQ(m(1, 1), 1.0f);
  CMatrix<float> ma;
  ma = m;
  ma(0, 0) = 3.0f;
  EXPECT_EQ(m(0, 0), 1.0f);

  CTensor<float> t(2, 2, 2, 4.0f);
  CTensor<float> tc(t);
  tc(1, 1, 1) = 0.0f;
  EXPECT_EQ(t(1, 1, 1), 4.0f);
  // The target starts with another shape, so assignment has to take over the extents as well as
  // the values.
  CTensor<float> ta(1, 1, 1, 0.0f);
  ta = t;
  ta(0, 0, 0) = 9.0f;
  EXPECT_EQ(t(0, 0, 0), 4.0f);
  EXPECT_EQ(ta.zSize(), 2);
}

TEST(Containers, AssignmentOfEmptyAndSelf) {
  CTensor<float> t(3, 2, 1, 1.0f);
  // Self-assignment must not release the buffer before copying from it.
  t = t;
  EXPECT_EQ(t(2, 1, 0), 1.0f);
  t = CTensor<float>();
  EXPECT_EQ(t.xSize(), 0);
  EXPECT_EQ(t.ySize(), 0);
  EXPECT_EQ(t.zSize(), 0);
  EXPECT_EQ(t.data(), nullptr);

  CMatrix<float> m(2, 2, 2.0f);
  m = m;
  EXPECT_EQ(m(1, 1), 2.0f);
  m = CMatrix<float>();
  EXPECT_EQ(m.data(), nullptr);
  EXPECT_EQ(m.xSize(), 0);
}

TEST(Containers, TensorLayoutIsPlanar) {
  CTensor<int> t(4, 3, 2, 0);
  t(1, 2, 1) = 42;
  // x runs fastest, then y, then z: (1 * 3 + 2) * 4 + 1 = 21.
  EXPECT_EQ(t.data()[21], 42);
  CMatrix<int> m(4, 3, 0);
  m(3, 1) = 5;
  EXPECT_EQ(m.data()[7], 5);
}

TEST(Containers, GetMatrixCopiesOneLayerAndChecksSize) {
  CTensor<float> t(4, 5, 2);
  for (int i = 0; i < 40; i++) t.data()[i] = (float)i;
  CMatrix<float> layer(4, 5);
  t.getMatrix(layer, 1);
  // Layer 1 starts after the 4 * 5 = 20 elements of layer 0.
  for (int i = 0; i < 20; i++) EXPECT_EQ(layer.data()[i], 20.0f + i);

  CMatrix<float> wrong(3, 5, -1.0f);
  EXPECT_EQ(thrownMessage<ETensorIncompatibleSize>([&] { t.getMatrix(wrong, 0); }),
            "Exception ETensorIncompatibleSize: x = 3:4, y = 5:5");
  // The size is checked before anything is copied, so the matrix keeps its fill.
  EXPECT_EQ(wrong(0, 0), -1.0f);
}

namespace {

// Kilobytes of huge pages backing the mapping that holds aAddress
// (/proc/self/smaps), or -1 where that cannot be read.
long long hugePageKbAt(const void* aAddress) {
  // A mapping's header line starts with its address range, so a dash comes before the first space;
  // the attribute lines below belong to that mapping until the next header. The end address is
  // exclusive. An address in no listed mapping also gives -1.
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long first = 0, last = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find('-') < line.find(' ')) {
      head >> std::hex >> first >> dash >> last;
      if (dash == '-') {
        inside = (uintptr_t)aAddress >= first && (uintptr_t)aAddress < last;
        continue;
      }
    }
    // The name with its colon is 14 characters long; stoll skips the blanks after it and stops at
    // the unit.
    if (inside && line.rfind("AnonHugePages:", 0) == 0) return std::stoll(line.substr(14));
  }
  return -1;
}

// The kernel puts the active mode in brackets, as in "always [madvise] never". An unreadable file
// gives an empty string, which makes the test skip.
std::string hugePageMode() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return text;
}

}  // namespace

// Large buffers are offered to the kernel for huge pages: where it grants
// them on request, a buffer of a photograph's size is backed by some.
TEST(Containers, LargeBuffersAreBackedByHugePages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build keeps its runtime's own new";
#endif
  const std::string mode = hugePageMode();
  if (mode.find("[madvise]") == std::string::npos && mode.find("[always]") == std::string::npos)
    GTEST_SKIP() << "transparent huge pages are not offered here: " << mode;
  // About 48.8 million bytes; filling them touches the pages, without which nothing would back
  // them yet.
  CTensor<float> layers(4032, 3024, 1, 1.0f);
  const long long kb = hugePageKbAt(layers.data() + layers.size() / 2);
  ASSERT_GE(kb, 0) << "no mapping found";
  EXPECT_GT(kb, 0);
}
