/*
 * Approximates the inverse of a five-point grid matrix by one V-cycle over a stack of ever coarser
 * grids. build() wraps the caller's arrays as level 0, coarsens until the grid is small and
 * factors the last level; it has to run before apply() has anything to do. apply() then smooths
 * and restricts on the way down, solves the coarsest level directly, and corrects and smooths on
 * the way up. Right-hand sides pass through each level's b and corrections through its x, for the
 * systems listed in mActive. Inside a team the large levels share their rows, while one thread
 * handles the small ones.
 */
#include "CGridMultigrid.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

// Time this thread spent at the barriers of the V-cycles.
thread_local long long tWaited = 0;

void timedBarrier() {
  const Clock::time_point t0 = Clock::now();
#pragma omp barrier
  tWaited += (Clock::now() - t0).count();
}

// aBody(y) for the rows 0 .. aRows - 1: shared among the threads of the team
// (then a barrier) or all on this thread.
template <class F>
void forRows(int aRows, bool aShared, F&& aBody) {
  // The worksharing loop binds to the parallel region of the caller. Its own closing barrier is
  // dropped by nowait, so the threads meet only in timedBarrier() and the wait is counted. That
  // barrier has to stay: the next pass reads what the other threads wrote in this one.
  if (aShared) {
#pragma omp for schedule(static) nowait
    for (int y = 0; y < aRows; y++) aBody(y);
    timedBarrier();
  } else {
    for (int y = 0; y < aRows; y++) aBody(y);
  }
}

// What a kept node's diagonal holds beyond its links (the data term and the
// links to left-out nodes), never below 0; formed in double so that a small
// data term is not lost in the difference.
inline double excessOf(const float* aRight, const float* aDown, const float* aDiagonal, long long i, long long w) {
  if (aDiagonal[i] == 0.0f) return 0.0;
  const double links =
      (double)aRight[i - 1] + (double)aRight[i] + (double)aDown[i - w] + (double)aDown[i];
  // Rounding can push the difference slightly under 0; the clamp keeps a coarse diagonal from
  // falling below the sum of its links.
  return std::max(0.0, (double)aDiagonal[i] - links);
}

}  // namespace

void CGridMultigrid::build(int aXSize, int aYSize, int aSystems, long long aPad, const float* aRight, const float* aDown,
                           const float* aDiagonal, const float* aInverse) {
  mLevels.clear();
  mSystems = std::max(0, aSystems);
  // Each step halves both sides, so int sizes reach 1 x 1 after about 31 steps and 40 entries are
  // enough to avoid reallocation.
  mLevels.reserve(40);
  Level fine;
  fine.w = aXSize;
  fine.h = aYSize;
  fine.pad = aPad;
  // The shifted pointers let loops use plain pixel numbers: right[-1] and down[i - w] in the first
  // row land in the zero padding.
  fine.right = aRight + aPad;
  fine.down = aDown + aPad;
  fine.diagonal = aDiagonal;
  fine.inverse = aInverse;
  mLevels.push_back(std::move(fine));
  // For example 100 x 60 gives 50 x 30, 25 x 15, 13 x 8 (104 nodes, still too many) and 7 x 4, so
  // five levels. A grid that is small from the start stays the only level, and apply() is then
  // just the direct solve.
  while ((long long)mLevels.back().w * mLevels.back().h > kCoarsestNodes) {
    Level coarse;
    coarsen(mLevels.back(), coarse);
    // Moving a Level hands over its vectors' buffers, so the raw pointers set in coarsen() stay
    // valid; a copy would leave them pointing into the old arrays.
    mLevels.push_back(std::move(coarse));
  }
  factorCoarsest();
}

long long CGridMultigrid::waited() { return tWaited; }

void CGridMultigrid::coarsen(const Level& aFine, Level& aCoarse) {
  const int fw = aFine.w, fh = aFine.h;
  // Rounding up gives an odd last column or row its own block: 7 columns make 4 blocks, the last
  // one node wide.
  const int w = (fw + 1) / 2, h = (fh + 1) / 2;
  const long long n = (long long)w * h;
  aCoarse.w = w;
  aCoarse.h = h;
  // The five-point stencil reads from index -w to n - 1 + w, which this padding covers on both
  // sides.
  aCoarse.pad = (long long)w + 1;
  const long long stride = n + 2 * aCoarse.pad;
  aCoarse.ownRight.assign((size_t)stride, 0.0f);
  aCoarse.ownDown.assign((size_t)stride, 0.0f);
  aCoarse.ownDiagonal.assign((size_t)n, 0.0f);
  aCoarse.ownInverse.assign((size_t)n, 0.0f);
  aCoarse.ownX.assign((size_t)(stride * mSystems), 0.0f);
  aCoarse.ownB.assign((size_t)(n * mSystems), 0.0f);
  float* right = aCoarse.ownRight.data() + aCoarse.pad;
  float* down = aCoarse.ownDown.data() + aCoarse.pad;
  std::vector<float>& excess = aCoarse.excess;
  excess.assign((size_t)n, 0.0f);
  // char rather than bool, because vector<bool> packs bits and threads writing neighbouring
  // entries would then share a byte.
  std::vector<char> kept((size_t)n, 0);
  const float* fr = aFine.right;
  const float* fd = aFine.down;
  // Crossing links and the excess; a block is kept when one of its nodes is.
#pragma omp parallel for schedule(static)
  for (int Y = 0; Y < h; Y++)
    for (int X = 0; X < w; X++) {
      const long long c = (long long)Y * w + X;
      double e = 0.0;
      float r = 0.0f, d = 0.0f;
      bool any = false;
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) {
          const int x = 2 * X + dx, y = 2 * Y + dy;
          if (x >= fw || y >= fh) continue;
          const long long i = (long long)y * fw + x;
          if (aFine.inverse[i] == 0.0f) continue;
          any = true;
          e += aFine.excess.empty() ? excessOf(fr, fd, aFine.diagonal, i, fw) : (double)aFine.excess[i];
          // Only the right link of a block's right column leaves the block; the left column's link
          // stays inside and cancels out of the summed operator. The same holds for the bottom row
          // below.
          if (dx == 1) r += fr[i];
          if (dy == 1) d += fd[i];
        }
      excess[c] = (float)e;
      kept[c] = any;
      right[c] = r;
      down[c] = d;
    }
  // Links only between kept blocks; the diagonal is the excess and the links.
#pragma omp parallel for schedule(static)
  for (int Y = 0; Y < h; Y++)
    for (int X = 0; X < w; X++) {
      const long long c = (long long)Y * w + X;
      // This needs the finished kept flags of the neighbours, hence a second pass. Zeroing the
      // last column also matters for the next loop, where right[c - 1] at the start of a row is
      // the previous row's last link.
      if (!kept[c] || X + 1 >= w || !kept[c + 1]) right[c] = 0.0f;
      if (!kept[c] || Y + 1 >= h || !kept[c + w]) down[c] = 0.0f;
    }
  // A coarse node's diagonal: its excess plus its coarse links.
#pragma omp parallel for schedule(static)
  for (long long c = 0; c < n; c++) {
    if (!kept[c]) continue;
    // Equals the block's diagonals less twice its inner links, without subtracting large numbers.
    // With four nodes of excess 0.5, inner links of 1 and two links of 1 leaving to the right, the
    // diagonals are 2.5, 3.5, 2.5 and 3.5: 12 - 2 * 4 = 4, and here 2 + 2 = 4.
    const double d = (double)excess[c] + (double)right[c - 1] + (double)right[c] + (double)down[c - w] + (double)down[c];
    // A kept block with neither excess nor links keeps inverse 0, so this level and the coarser
    // ones treat it as left out.
    if (d > 0.0) {
      aCoarse.ownDiagonal[c] = (float)d;
      aCoarse.ownInverse[c] = (float)(1.0 / d);
    }
  }
  aCoarse.right = right;
  aCoarse.down = down;
  aCoarse.diagonal = aCoarse.ownDiagonal.data();
  aCoarse.inverse = aCoarse.ownInverse.data();
  aCoarse.x = aCoarse.ownX.data() + aCoarse.pad;
  aCoarse.xStride = stride;
  aCoarse.b = aCoarse.ownB.data();
  aCoarse.bStride = n;
}

void CGridMultigrid::factorCoarsest() {
  const Level& l = mLevels.back();
  const long long n = (long long)l.w * l.h;
  mCoarseKept.clear();
  // Maps a grid node to its row in the dense system, -1 for left-out nodes.
  std::vector<long long> index((size_t)n, -1);
  for (long long i = 0; i < n; i++)
    if (l.inverse[i] != 0.0f) index[i] = (long long)mCoarseKept.size(), mCoarseKept.push_back(i);
  const size_t m = mCoarseKept.size();
  mFactor.assign(m * m, 0.0);
  mWork.assign(m, 0.0);
  for (size_t a = 0; a < m; a++) {
    const long long i = mCoarseKept[a];
    mFactor[a * m + a] = l.diagonal[i];
    // Looking only right and down meets each link once; both symmetric entries are filled from it.
    const long long neighbours[2] = {i + 1, i + l.w};
    const float links[2] = {l.right[i], l.down[i]};
    for (int t = 0; t < 2; t++)
      if (links[t] != 0.0f && neighbours[t] < n && index[neighbours[t]] >= 0) {
        const size_t b = (size_t)index[neighbours[t]];
        mFactor[a * m + b] = mFactor[b * m + a] = -(double)links[t];
      }
  }
  // Cholesky, lower triangle; a pivot lost to rounding (a group of nodes
  // with no data term and no fixed neighbour) leaves its node at 0.
  for (size_t j = 0; j < m; j++) {
    const double original = mFactor[j * m + j];
    double d = original;
    for (size_t k = 0; k < j; k++) d -= mFactor[j * m + k] * mFactor[j * m + k];
    // The limit is relative to the untouched diagonal. Two nodes joined by a link of 2 with no
    // excess give 2 and -2: the first pivot is sqrt(2), the second d is 2 - 2, about 0, so its
    // pivot becomes 0.
    const double pivot = d > 1e-12 * std::max(1e-300, std::fabs(original)) ? std::sqrt(d) : 0.0;
    mFactor[j * m + j] = pivot;
    for (size_t i = j + 1; i < m; i++) {
      double s = mFactor[i * m + j];
      for (size_t k = 0; k < j; k++) s -= mFactor[i * m + k] * mFactor[j * m + k];
      // A zero pivot clears its column, so later rows ignore that node and nothing is divided by
      // 0.
      mFactor[i * m + j] = pivot > 0.0 ? s / pivot : 0.0;
    }
  }
}

// Solves L y = b and then L^T x = y, both in place in mWork. That buffer is shared by the systems,
// so they have to be solved one after another on a single thread.
void CGridMultigrid::solveCoarsest(Level& aLevel, int aSystem) {
  const size_t m = mCoarseKept.size();
  const float* b = aLevel.b + aSystem * aLevel.bStride;
  float* x = aLevel.x + aSystem * aLevel.xStride;
  for (size_t i = 0; i < m; i++) {
    double s = b[mCoarseKept[i]];
    for (size_t k = 0; k < i; k++) s -= mFactor[i * m + k] * mWork[k];
    mWork[i] = mFactor[i * m + i] > 0.0 ? s / mFactor[i * m + i] : 0.0;
  }
  // Counts down from m - 1 to 0 without unsigned wraparound; entries k > i already hold the
  // solution, and mFactor[k * m + i] reads the lower triangle as its transpose.
  for (size_t i = m; i-- > 0;) {
    double s = mWork[i];
    for (size_t k = i + 1; k < m; k++) s -= mFactor[k * m + i] * mWork[k];
    mWork[i] = mFactor[i * m + i] > 0.0 ? s / mFactor[i * m + i] : 0.0;
  }
  const long long n = (long long)aLevel.w * aLevel.h;
  std::fill(x, x + n, 0.0f);
  for (size_t i = 0; i < m; i++) x[mCoarseKept[i]] = (float)mWork[i];
}

void CGridMultigrid::sweep(const Level& aLevel, int aColour, bool aShared) {
  const int w = aLevel.w;
  const float* right = aLevel.right;
  const float* down = aLevel.down;
  const float* inverse = aLevel.inverse;
  forRows(aLevel.h, aShared, [&](int y) {
    const long long row = (long long)y * w;
    for (int k : mActive) {
      const float* b = aLevel.b + k * aLevel.bStride;
      float* x = aLevel.x + k * aLevel.xStride;
      // Picks the nodes with (x + y) % 2 equal to aColour: row 3 with colour 0 starts at x = 1.
      // Linked neighbours have the other colour, so the order of the rows does not matter.
      for (int xx = (y + aColour) & 1; xx < w; xx += 2) {
        const long long i = row + xx;
        // Solves the node's own equation for its value with the neighbours held fixed; inverse 0
        // makes a left-out node 0.
        x[i] = inverse[i] * (b[i] + right[i - 1] * x[i - 1] + right[i] * x[i + 1] + down[i - w] * x[i - w] +
                             down[i] * x[i + w]);
      }
    }
  });
}

void CGridMultigrid::restrictResidual(const Level& aFine, Level& aCoarse, bool aShared) {
  const int fw = aFine.w, fh = aFine.h, w = aCoarse.w;
  const float* right = aFine.right;
  const float* down = aFine.down;
  const float* diagonal = aFine.diagonal;
  forRows(aCoarse.h, aShared, [&](int Y) {
    for (int k : mActive) {
      const float* b = aFine.b + k * aFine.bStride;
      const float* x = aFine.x + k * aFine.xStride;
      // Each coarse row is written by the one thread that owns Y, which gathers fine rows 2Y and
      // 2Y + 1, or just 2Y at an odd bottom edge.
      float* cb = aCoarse.ownB.data() + k * aCoarse.bStride + (long long)Y * w;
      std::fill(cb, cb + w, 0.0f);
      // Left-out nodes add 0: their values, right-hand sides and links are 0.
      for (int y = 2 * Y; y < std::min(fh, 2 * Y + 2); y++) {
        const long long row = (long long)y * fw;
        for (int xx = 0; xx < fw; xx++) {
          const long long i = row + xx;
          // The residuals are added, not averaged, to match the coarse matrix, which is also a sum
          // over blocks; averaging would make the correction too small.
          cb[xx >> 1] += b[i] - (diagonal[i] * x[i] - right[i - 1] * x[i - 1] - right[i] * x[i + 1] -
                                 down[i - fw] * x[i - fw] - down[i] * x[i + fw]);
        }
      }
    }
  });
}

void CGridMultigrid::prolongAdd(const Level& aCoarse, Level& aFine, bool aShared) {
  const int fw = aFine.w, w = aCoarse.w;
  const float* inverse = aFine.inverse;
  forRows(aFine.h, aShared, [&](int y) {
    const long long row = (long long)y * fw, coarseRow = (long long)(y / 2) * w;
    for (int k : mActive) {
      const float* cx = aCoarse.x + k * aCoarse.xStride + coarseRow;
      float* x = aFine.x + k * aFine.xStride + row;
      // Both columns of a block take the same value (6 and 7 read cx[3]), and left-out nodes stay
      // 0.
      for (int xx = 0; xx < fw; xx++) x[xx] += inverse[row + xx] != 0.0f ? cx[xx >> 1] : 0.0f;
    }
  });
}

void CGridMultigrid::down(int aLevel, bool aShared) {
  Level& level = mLevels[aLevel];
  forRows(level.h, aShared, [&](int y) {
    for (int k : mActive) {
      float* x = level.x + k * level.xStride + (long long)y * level.w;
      // x still holds the previous application's values, or whatever the caller left in aOut; the
      // cycle is a fixed linear map of b only if it starts from 0.
      std::fill(x, x + level.w, 0.0f);
    }
  });
  for (int s = 0; s < kSweeps; s++) sweep(level, 0, aShared), sweep(level, 1, aShared);
  restrictResidual(level, mLevels[aLevel + 1], aShared);
}

void CGridMultigrid::up(int aLevel, bool aShared) {
  Level& level = mLevels[aLevel];
  // Needs the finished x of the next level; the sweeps afterwards smooth the jumps that blockwise
  // constant corrections leave at block borders.
  prolongAdd(mLevels[aLevel + 1], level, aShared);
  for (int s = 0; s < kSweeps; s++) sweep(level, 1, aShared), sweep(level, 0, aShared);
}

void CGridMultigrid::apply(const float* aIn, float* aOut, long long aStride, const std::vector<char>& aActive) {
  if (mLevels.empty()) return;
  const bool team = omp_in_parallel() && omp_get_num_threads() > 1;
  // The list of systems is shared: one thread writes it, the barrier at the
  // end of the single part hands it to the others.
  if (team) {
#pragma omp single
    setActive(aActive);
  } else {
    setActive(aActive);
  }
  mLevels[0].b = aIn;
  mLevels[0].bStride = aStride;
  mLevels[0].x = aOut;
  mLevels[0].xStride = aStride;
  const int last = (int)mLevels.size() - 1;
  // The levels of kParallelNodes or more share their rows among the team;
  // the smaller ones run on one thread (their rows are too few to be worth
  // a barrier each).
  int split = 0;
  // A 1024 x 512 grid shares its levels of 524288, 131072 and 32768 nodes and leaves 8192 and
  // below to one thread, so split is 3. The coarsest level is never shared.
  if (team)
    while (split < last && (long long)mLevels[split].w * mLevels[split].h >= kParallelNodes) split++;
  for (int l = 0; l < split; l++) down(l, true);
  auto rest = [&]() {
    for (int l = split; l < last; l++) down(l, false);
    for (int k : mActive) solveCoarsest(mLevels[last], k);
    for (int l = last - 1; l >= split; l--) up(l, false);
  };
  if (team) {
#pragma omp single nowait
    // One thread runs this while the others go straight to the barrier, where their idle time is
    // counted. They must wait there, since up() on level split - 1 reads the x computed here.
    rest();
    timedBarrier();
  } else {
    rest();
  }
  for (int l = split - 1; l >= 0; l--) up(l, true);
}

void CGridMultigrid::setActive(const std::vector<char>& aActive) {
  mActive.clear();
  // Flags beyond mSystems are ignored, as the coarse arrays have room for that many systems only.
  for (size_t k = 0; k < aActive.size() && k < (size_t)mSystems; k++)
    if (aActive[k]) mActive.push_back((int)k);
}
