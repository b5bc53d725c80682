// The flat-array solver against the node-based reference sweeps: the same
// bits in every node value and every varying weight, on random hierarchies,
// for one to five threads, and end to end through the program. Built once
// as the program's solver chooses its kernels (by processor), and once per
// processor variant with that variant forced (FastSolverTest_baseline,
// FastSolverTest_avx2; the latter skipped on a processor without AVX2).

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "solver/CFlatSolver.h"
#include "CHierarchy.h"
#include "CSuperpixel.h"
#include "solver/Solver.h"
#include "TestFiles.h"

namespace {

// Skips the test when this build's forced solver variant cannot run here.
#if defined(FLAT_SOLVER_VARIANT_AVX2)
#define SKIP_UNLESS_VARIANT_RUNS() \
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor"
#else
#define SKIP_UNLESS_VARIANT_RUNS()
#endif

// Small deterministic generator (the standard distributions differ between
// libraries).
class Rng {
public:
  explicit Rng(uint64_t aSeed) : mState(aSeed * 0x9e3779b97f4a7c15ULL + 1) {}
  uint32_t next() {
    mState ^= mState << 13;
    mState ^= mState >> 7;
    mState ^= mState << 17;
    return (uint32_t)(mState >> 11);
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
  float unit() { return (float)(next() & 0xffffff) / (float)0xffffff; }

private:
  uint64_t mState;
};

// One random level: starting values, label functions, confidence, image and
// segmentations, data-term weight, solver parameters.
struct Case {
  int w = 0, h = 0, labels = 0, segFiles = 0;
  CTensor<float> start, sparse;
  CMatrix<float> conf;
  std::vector<CTensor<float>> segs;
  CMatrix<float> weight;
  float alpha = 0.0f, omega = 0.0f;
  int maxiter = 0;
  uint64_t seed = 0;
};

// A segmentation painted in rectangles of random size with colours from a
// small set, so that colours repeat in separate places (non-local links and
// split segments) and layers need not be nested.
CTensor<float> randomSegmentation(Rng& r, int w, int h) {
  CTensor<float> seg(w, h, 3, 0.0f);
  const int colours = 1 + r.below(6);
  const int bw = 1 + r.below(w), bh = 1 + r.below(h);
  for (int by = 0; by < h; by += bh)
    for (int bx = 0; bx < w; bx += bw) {
      const int c = r.below(colours);
      for (int y = by; y < by + bh && y < h; y++)
        for (int x = bx; x < bx + bw && x < w; x++)
          for (int k = 0; k < 3; k++) seg(x, y, k) = (float)((c * 37 + k * 91) % 256);
    }
  return seg;
}

Case makeCase(uint64_t aSeed) {
  Rng r(aSeed);
  Case c;
  c.seed = aSeed;
  c.w = 1 + r.below(23);
  c.h = 1 + r.below(19);
  c.labels = aSeed % 7 == 0 ? 5 + r.below(5) : 1 + r.below(4);  // more than four: several vector groups
  c.segFiles = r.below(4);
  c.start.setSize(c.w, c.h, c.labels);
  for (long long i = 0; i < c.start.size(); i++) {
    const int kind = r.below(8);
    c.start.data()[i] = kind == 0 ? 0.0f : kind == 1 ? 1.0f : r.unit();
  }
  c.sparse.setSize(c.w, c.h, c.labels);
  c.sparse.fill(0.0f);
  c.conf.setSize(c.w, c.h);
  for (int y = 0; y < c.h; y++)
    for (int x = 0; x < c.w; x++) {
      c.sparse(x, y, r.below(c.labels)) = 1.0f;
      const int kind = r.below(6);
      c.conf(x, y) = kind < 2 ? 1.0f : kind == 2 ? 0.5f : 0.0f;
    }
  // Now and then a grey image or a grey segmentation: colours of different
  // channel counts meet in the child links.
  CTensor<float> image(c.w, c.h, aSeed % 5 == 0 ? 1 : 3);
  for (long long i = 0; i < image.size(); i++) image.data()[i] = (float)r.below(256);
  c.segs.push_back(image);
  for (int i = 0; i < c.segFiles; i++) {
    c.segs.push_back(randomSegmentation(r, c.w, c.h));
    if ((int)(aSeed % 4) == i) {
      CTensor<float> grey(c.w, c.h, 1);
      for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) grey(x, y, 0) = c.segs.back()(x, y, 1);
      c.segs.back() = grey;
    }
  }
  // The weight matrix may be wider than the level (full resolution).
  c.weight.setSize(c.w + r.below(3), c.h + r.below(3));
  for (long long i = 0; i < c.weight.size(); i++) c.weight.data()[i] = r.below(5) == 0 ? 0.0f : 3.0f * r.unit();
  const float alphas[] = {0.0f, 0.3f, 0.7f, 1.0f};
  const float omegas[] = {1.9f, 1.0f, 0.6f};
  c.alpha = alphas[r.below(4)];
  c.omega = omegas[r.below(3)];
  c.maxiter = 1 + r.below(3);
  return c;
}

// Builds the case's hierarchy; with aZeroLinks some links lose their
// constant weight (nodes whose weights all vanish then keep their values).
std::unique_ptr<CHierarchy> buildHierarchy(const Case& c, bool aZeroLinks) {
  std::unique_ptr<CHierarchy> h(new CHierarchy(c.start, c.segs));
  if (!aZeroLinks) return h;
  Rng r(c.seed + 77);
  for (int il = 0; il < h->size(); il++)
    for (CSuperpixel* n : h->getLayer(il)->getSP()) {
      if (r.below(4) != 0) continue;
      const bool all = r.below(2) == 0;
      for (int j = 0; j < (int)n->getNeighbours().size(); j++)
        if (all || r.below(2) == 0) n->setConstDiffusivityNeighbour(0.0f, j);
      for (int j = 0; j < (int)n->getChildren().size(); j++)
        if (all || r.below(2) == 0) n->setConstDiffusivityChildren(0.0f, j);
      if (all) n->setConstDiffusivityParent(0.0f);
    }
  return h;
}

// Bit patterns of every node's values and varying weights, layer by layer.
std::vector<uint32_t> stateBits(const CHierarchy& h) {
  std::vector<uint32_t> bits;
  auto put = [&bits](float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    bits.push_back(b);
  };
  for (int il = 0; il < h.size(); il++)
    for (const CSuperpixel* n : h.getLayer(il)->getSP()) {
      for (int k = 0; k < n->getValues().size(); k++) put(n->getValues()(k));
      for (float d : n->getDiffusivitiesNeighbours()) put(d);
      for (float d : n->getDiffusivitiesChildren()) put(d);
      put(n->getDiffusivityParent());
    }
  return bits;
}

SORParameters parameters(const Case& c) {
  SORParameters p;
  p.alpha = c.alpha;
  p.omega = c.omega;
  p.outerIterations = c.maxiter;
  return p;
}

std::vector<uint32_t> solveReference(const Case& c, bool aZeroLinks) {
  std::unique_ptr<CHierarchy> h = buildHierarchy(c, aZeroLinks);
  solveSegmentationReference(*h, c.conf, c.sparse, c.weight, c.labels, parameters(c));
  return stateBits(*h);
}

std::vector<uint32_t> solveFlat(const Case& c, bool aZeroLinks, int aThreads) {
  std::unique_ptr<CHierarchy> h = buildHierarchy(c, aZeroLinks);
  // The thread count decides the schedule: with up to four labels, one
  // thread alone sweeps everything; several overlap the superpixel sweep
  // with the pixels' projection. With more labels the label groups are
  // dealt out to the threads.
  const int before = omp_get_max_threads();
  omp_set_num_threads(aThreads);
  CFlatSolver flat;
  EXPECT_TRUE(flat.build(*h, c.conf, c.sparse, c.weight, c.labels, parameters(c))) << "seed " << c.seed;
  flat.solve();
  omp_set_num_threads(before);
  flat.writeBack(*h);
  return stateBits(*h);
}

TEST(FastSolver, RandomHierarchiesMatchTheReferenceBitForBit) {
  SKIP_UNLESS_VARIANT_RUNS();
  for (uint64_t seed = 1; seed <= 60; seed++) {
    const Case c = makeCase(seed);
    const bool zeroLinks = seed % 3 == 0;
    const std::vector<uint32_t> want = solveReference(c, zeroLinks);
    for (int threads : {1, 2, 3, 4, 5}) {
      const std::vector<uint32_t> got = solveFlat(c, zeroLinks, threads);
      ASSERT_EQ(got, want) << "seed " << seed << ": " << c.w << "x" << c.h << ", " << c.labels << " labels, "
                           << c.segFiles << " segmentations, alpha " << c.alpha << ", omega " << c.omega
                           << ", zero links " << zeroLinks << ", threads " << threads;
    }
  }
}

// Bit patterns of the pixel layer's values, pixel by pixel, label by label.
std::vector<uint32_t> pixelBits(const CTensor<float>& aValues) {
  std::vector<uint32_t> bits;
  for (int y = 0; y < aValues.ySize(); y++)
    for (int x = 0; x < aValues.xSize(); x++)
      for (int k = 0; k < aValues.zSize(); k++) {
        uint32_t b;
        const float f = aValues(x, y, k);
        std::memcpy(&b, &f, sizeof b);
        bits.push_back(b);
      }
  return bits;
}

// The layout made from the images, without nodes, against the hierarchy of
// the same images solved by the node-based sweeps: the pixels' values bit
// for bit, and the data-term weight averaged over the first segmentation's
// superpixels as the hierarchy averages it.
TEST(FastSolver, LayoutFromImagesMatchesTheHierarchyBitForBit) {
  SKIP_UNLESS_VARIANT_RUNS();
  for (uint64_t seed = 1; seed <= 80; seed++) {
    const Case c = makeCase(seed);
    std::unique_ptr<CHierarchy> h = buildHierarchy(c, false);
    CMatrix<float> wantWeight(c.weight);
    if (h->size() > 1) h->getLayer(1)->distanceFunction(wantWeight);
    solveSegmentationReference(*h, c.conf, c.sparse, wantWeight, c.labels, parameters(c));
    CTensor<float> want(c.w, c.h, c.labels);
    h->getLayer(0)->convertToImage(want);

    std::vector<const CTensor<float>*> segs;
    for (const CTensor<float>& seg : c.segs) segs.push_back(&seg);
    for (int threads : {1, 2, 3, 4, 5}) {
      const int before = omp_get_max_threads();
      omp_set_num_threads(threads);
      CFlatSolver flat;
      ASSERT_TRUE(flat.buildFromImages(c.start, segs, parameters(c))) << "seed " << seed;
      CMatrix<float> weight(c.weight);
      flat.averageOverSegments(weight);
      ASSERT_TRUE(flat.setDataTerm(c.conf, c.sparse, weight));
      flat.solve();
      omp_set_num_threads(before);
      CTensor<float> got;
      flat.readValues(got);
      const std::string what = "seed " + std::to_string(seed) + ": " + std::to_string(c.w) + "x" +
                               std::to_string(c.h) + ", " + std::to_string(c.labels) + " labels, " +
                               std::to_string(c.segFiles) + " segmentations, threads " + std::to_string(threads);
      ASSERT_EQ(pixelBits(got), pixelBits(want)) << what;
      ASSERT_EQ(std::vector<float>(weight.data(), weight.data() + weight.size()),
                std::vector<float>(wantWeight.data(), wantWeight.data() + wantWeight.size()))
          << what;
    }
  }
  // Sizes that do not fit are left to the hierarchy.
  const Case c = makeCase(3);
  CTensor<float> narrow(c.w + 1, c.h, 3, 0.0f);
  std::vector<const CTensor<float>*> segs = {&narrow};
  CFlatSolver flat;
  EXPECT_FALSE(flat.buildFromImages(c.start, segs, parameters(c)));
  EXPECT_FALSE(flat.buildFromImages(c.start, {}, parameters(c)));
}

TEST(FastSolver, DispatchFollowsTheEnvironmentAndFallsBackOnOddHierarchies) {
  const Case c = makeCase(5);
  // A node with more values than labels is not something the flat arrays
  // hold: the fast entry point must leave it to the reference sweeps.
  std::unique_ptr<CHierarchy> odd = buildHierarchy(c, false);
  std::unique_ptr<CHierarchy> oddRef = buildHierarchy(c, false);
  CFlatSolver flat;
  CMatrix<float> conf(c.conf);
  CTensor<float> sparse(c.sparse);
  EXPECT_FALSE(flat.build(*odd, conf, sparse, c.weight, c.labels + 1, parameters(c)));
  CSuperpixel* first = odd->getLayer(0)->getSP()[0];
  CVector<float> longer(c.labels + 1);
  for (int k = 0; k < longer.size(); k++) longer(k) = k < c.labels ? first->getValues()(k) : 0.25f;
  first->setValues(longer);
  oddRef->getLayer(0)->getSP()[0]->setValues(longer);
  EXPECT_FALSE(flat.build(*odd, conf, sparse, c.weight, c.labels, parameters(c)));
  solveSegmentationFast(*odd, conf, sparse, c.weight, c.labels, parameters(c));
  solveSegmentationReference(*oddRef, conf, sparse, c.weight, c.labels, parameters(c));
  EXPECT_EQ(stateBits(*odd), stateBits(*oddRef));

  unsetenv("LABELSPREAD_SOLVER");
  EXPECT_FALSE(referenceSolverSelected());
  setenv("LABELSPREAD_SOLVER", "reference", 1);
  EXPECT_TRUE(referenceSolverSelected());
  setenv("LABELSPREAD_SOLVER", "fast", 1);
  EXPECT_FALSE(referenceSolverSelected());
  unsetenv("LABELSPREAD_SOLVER");
}

// Both solvers, and both thread counts, write the pinned result pictures of
// the small generated scene.
TEST(FastSolver, ProgramWritesThePinnedPicturesWithEitherSolver) {
#if defined(FLAT_SOLVER_VARIANT_BASELINE) || defined(FLAT_SOLVER_VARIANT_AVX2)
  GTEST_SKIP() << "the program's solver is the one FastSolverTest checks";
#endif
  const std::string fixture = std::string(SOURCE_DIR) + "/tests/fixtures/regression/";
  const std::vector<std::vector<std::string>> envs = {
      {"LABELSPREAD_SOLVER=reference", "OMP_NUM_THREADS=2"},
      {"OMP_NUM_THREADS=1"},
      {"OMP_NUM_THREADS=2"},
  };
  for (const std::vector<std::string>& env : envs) {
    testfiles::TempDir dir;
    const testfiles::RunResult r = testfiles::run(
        LABELSPREAD_BIN, {fixture + "scene.ppm", "3", "scene_labels.ppm", "0", "0.3", "2", dir.path() + "/"}, "",
        env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* suffix : {"_dense_soft", "_dense", "_denseOUT"}) {
      const std::string got = testfiles::readFile(dir.file(std::string("KestrumResults/scene") + suffix + ".ppm"));
      const std::string want = testfiles::readFile(fixture + "expected" + suffix + ".ppm");
      ASSERT_FALSE(want.empty()) << suffix;
      EXPECT_TRUE(got == want) << suffix << " differs from the pinned picture with " << env[0];
    }
  }
}

}  // namespace
