// The schedule of CFlatSolver: which thread runs which kernel on which
// nodes, and when. Nothing here computes a value; the kernels
// (CFlatSolverKernels.h) do, and every order below makes each of them read
// exactly the values it reads in the node-based sweeps.
//
// Threads: the pixel rows are swept in strips of kStripRows rows, the
// strips dealt out to the threads in turn; a strip's first row follows the
// last row of the strip above column by column, so every pixel reads
// exactly the values it reads in raster order. With more than four labels
// (overlap off) the superpixel layers are swept by label group (the sweeps
// of different labels read and write disjoint values: the weights are fixed
// and the simplex projection follows only after the last label), and the
// projection by node. With up to four labels and several threads (overlap
// on) one thread sweeps the superpixels while the others project the pixels
// whose parents that sweep has passed (a pixel is read there only by its
// parent); the superpixels are projected after it. The result does not
// depend on the thread count.

#include <omp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "solver/CFlatSolver.h"
#include "solver/internal/CFlatSolverKernels.h"

// A wait of one of the solver's threads: a short spin, then it yields the
// processor. A wait that gets that far adds its length to the counters' wait
// time, and counts once as long when it lasts more than kLongWait (the
// partner it waits for has lost its processor to another process).
class CFlatSolver::Waiting {
public:
  explicit Waiting(WaitCounters& aCounters) : mCounters(aCounters) {}
  ~Waiting() {
    if (mSpins <= kSpins) return;
    const std::chrono::nanoseconds waited = std::chrono::steady_clock::now() - mStart;
    mCounters.nanoseconds.fetch_add((long long)waited.count(), std::memory_order_relaxed);
  }
  void pause() {
    if (++mSpins <= kSpins) return;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (mSpins == kSpins + 1) {
      mStart = now;
    } else if (!mCounted && now - mStart > kLongWait) {
      mCounters.longWaits.fetch_add(1, std::memory_order_relaxed);
      mCounted = true;
    }
    std::this_thread::yield();
  }

private:
  static constexpr std::chrono::milliseconds kLongWait{2};
  WaitCounters& mCounters;
  long long mSpins = 0;
  bool mCounted = false;
  std::chrono::steady_clock::time_point mStart;
};

// Barrier of the solver's threads that spins briefly and then yields the
// processor, so that a thread waiting for a descheduled partner on a busy
// machine does not hold the core that partner needs.
class CFlatSolver::Barrier {
public:
  Barrier(int aThreads, WaitCounters& aCounters) : mThreads(aThreads), mCounters(aCounters) {}
  void wait() {
    const unsigned generation = mGeneration.load(std::memory_order_acquire);
    if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == mThreads) {
      mArrived.store(0, std::memory_order_relaxed);
      mGeneration.store(generation + 1, std::memory_order_release);
      return;
    }
    Waiting waiting(mCounters);
    while (mGeneration.load(std::memory_order_acquire) == generation) waiting.pause();
  }

private:
  const int mThreads;
  WaitCounters& mCounters;
  std::atomic<int> mArrived{0};
  std::atomic<unsigned> mGeneration{0};
};

namespace {

const int kStripRows = 8;

}  // namespace

// Waits until aFlag holds at least aValue.
void CFlatSolver::waitFor(const std::atomic<long long>& aFlag, long long aValue) {
  Waiting waiting(mWaits);
  while (aFlag.load(std::memory_order_acquire) < aValue) waiting.pause();
}

FLAT_SOLVER_CLONES
void CFlatSolver::updateWeights() {
  const int layers = (int)mLayerStart.size() - 1;

  // Pixel layer: link maps of the current label values, rows independent.
#pragma omp parallel for schedule(static) num_threads(mThreads) if ((long long)mPixels >= kParallelCopyMin)
  for (int y = 0; y < mHeight; y++) pixelLinkRow(y);
  const float* gx = mGX.data();
  const float* gy = mGY.data();
  // Pixel links kept as rows (layout from a hierarchy) take their varying
  // weights from the maps; the layout from images reads the maps directly.
  const int pixelSlots = (int)mPixelSource.size();
#pragma omp parallel for schedule(static) num_threads(mThreads) if (pixelSlots > 0)
  for (int s = 0; s < pixelSlots; s++) {
    const int source = mPixelSource[s];
    if (source >= 0) mLinks.varying[s] = source < mPixels ? gx[source] : gy[source - mPixels];
  }

  // Superpixel layers, node by node (a node writes its own links and its
  // children's parent weights).
  for (int il = 1; il < layers; il++) {
    const int begin = mLayerStart[il];
    const int end = mLayerStart[il + 1];
#pragma omp parallel for schedule(static) num_threads(mThreads)
    for (int i = begin; i < end; i++) superpixelLinks(i);
  }

  if (mImageLayout) {
#pragma omp parallel for schedule(static) num_threads(mThreads) if ((long long)mPixels >= kParallelCopyMin)
    for (int y = 0; y < mHeight; y++) gridRowWeights(y);
#pragma omp parallel for schedule(static) num_threads(mThreads)
    for (int i = mPixels; i < mNodes; i++) nodeWeights(i);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(mThreads)
  for (int i = 0; i < mNodes; i++) nodeWeights(i);
}

// Pixel strips: rows [kStripRows s, kStripRows (s + 1)) form strip s. Pixel
// links join only grid neighbours (mGridLinks), so a pixel needs the new
// values of its upper and left neighbours and the old ones of its lower and
// right neighbours. Within a strip the rows advance together, each one
// column behind the row above; strip s + 1 (on another thread) follows strip
// s, its first row waiting until the last row of strip s has passed the
// column. Every pixel thus sees exactly the values it sees in raster order.
FLAT_SOLVER_CLONES
void CFlatSolver::sweepPixelStrip(int aGroup, int aStrip, long long aEpoch) {
  const NodeUpdate update(*this, aGroup);
  const int w = mWidth;
  const int y0 = aStrip * kStripRows;
  const int rows = mHeight - y0 < kStripRows ? mHeight - y0 : kStripRows;
  const int steps = w + rows - 1;
  const long long base = aEpoch << 32;
  std::atomic<long long>* const before = aStrip > 0 ? &mStripDone[aStrip - 1].done : nullptr;
  std::atomic<long long>& mine = mStripDone[aStrip].done;
  long long ready = -1;  // columns of the strip above known done
  for (int t = 0; t < steps; t++) {
    if (before != nullptr && t < w && t > ready) {
      waitFor(*before, base + t + 1);
      ready = before->load(std::memory_order_acquire) - base - 1;
    }
    const int kLo = t - (w - 1) > 0 ? t - (w - 1) : 0;
    const int kHi = t < rows - 1 ? t : rows - 1;
    for (int k = kLo; k <= kHi; k++) update.pixel((y0 + k) * w + (t - k));
    // The last row has finished column t - (rows - 1); told every few
    // columns, and at the end.
    const int done = t - (rows - 1);
    if (done >= 0 && ((done & 15) == 15 || t == steps - 1)) mine.store(base + done + 1, std::memory_order_release);
  }
}

// The pixel sweep of group aGroup: this thread's strips, or, when pixel
// links leave the grid, the whole layer in raster order on the first thread.
FLAT_SOLVER_CLONES
void CFlatSolver::sweepPixels(int aGroup, int aThread, int aThreads, long long aEpoch) {
  if (mGridLinks) {
    const int strips = (int)mStripDone.size();
    for (int strip = aThread; strip < strips; strip += aThreads) sweepPixelStrip(aGroup, strip, aEpoch);
  } else if (aThread == 0) {
    const NodeUpdate update(*this, aGroup);
    for (int i = 0; i < mPixels; i++) update.pixel(i);
  }
}

FLAT_SOLVER_CLONES
void CFlatSolver::sweepSuperpixels(int aGroup) {
  const NodeUpdate update(*this, aGroup);
  for (int i = mPixels; i < mNodes; i++) update.superpixel(i);
}

// The sweep of all superpixel layers for the one group, telling how far it
// has come through the first superpixel layer: (aEpoch << 32) + nodes (in
// the numbering of all nodes) below which every node is done.
FLAT_SOLVER_CLONES
void CFlatSolver::sweepSuperpixelsTelling(long long aEpoch) {
  const NodeUpdate update(*this, 0);
  const long long base = aEpoch << 32;
  const int firstEnd = mLayerStart.size() > 2 ? mLayerStart[2] : mNodes;
  for (int i = mPixels; i < firstEnd; i++) {
    update.superpixel(i);
    if ((i & 63) == 63) mSuperpixelDone.done.store(base + i + 1, std::memory_order_release);
  }
  mSuperpixelDone.done.store(base + firstEnd, std::memory_order_release);
  for (int i = firstEnd; i < mNodes; i++) update.superpixel(i);
}

FLAT_SOLVER_CLONES
void CFlatSolver::projectBlocks(int aFirst, int aEnd, float* aBlock) {
  for (int b = aFirst; b < aEnd; b++) projectBlock(b, aBlock);
}

// One group and several threads: the first thread sweeps the superpixels
// while the others project the pixels whose parents that sweep has passed
// (nothing else reads a pixel's values in that sweep); the superpixels are
// projected after it.
FLAT_SOLVER_CLONES
void CFlatSolver::overlappedIterations(int aCount, int aThread, int aThreads, Barrier& aBarrier, float* aBlock) {
  const int pixelBlocks = mPixels / kBlockNodes;
  const int blocks = (mNodes + kBlockNodes - 1) / kBlockNodes;
  for (int iter2 = 0; iter2 < aCount; iter2++) {
    const long long epoch = mEpoch + (long long)iter2 + 1;
    sweepPixels(0, aThread, aThreads, epoch);
    if (aThread == 0) mNextBlocks.next.store(0, std::memory_order_relaxed);
    aBarrier.wait();
    // The pixel blocks are taken in runs from a shared counter; the first
    // thread joins in after its sweep.
    if (aThread == 0) sweepSuperpixelsTelling(epoch);
    const long long base = epoch << 32;
    long long ready = 0;
    for (;;) {
      const int first = mNextBlocks.next.fetch_add(kBlockRun, std::memory_order_relaxed);
      if (first >= pixelBlocks) break;
      const int end = first + kBlockRun < pixelBlocks ? first + kBlockRun : pixelBlocks;
      for (int b = first; b < end; b++) {
        if (mBlockNeeds[b] > ready) {
          waitFor(mSuperpixelDone.done, base + mBlockNeeds[b]);
          ready = mSuperpixelDone.done.load(std::memory_order_acquire) - base;
        }
        projectBlock(b, aBlock);
      }
    }
    aBarrier.wait();
    const int rest = blocks - pixelBlocks;
    projectBlocks(pixelBlocks + (int)((long long)rest * aThread / aThreads),
                  pixelBlocks + (int)((long long)rest * (aThread + 1) / aThreads), aBlock);
    aBarrier.wait();
  }
}

// Every group's pixel sweep, then the superpixel sweeps with whole groups
// per thread, then the projection with a share of the nodes per thread.
FLAT_SOLVER_CLONES
void CFlatSolver::groupedIterations(int aCount, int aThread, int aThreads, Barrier& aBarrier, float* aBlock) {
  const int groupFirst = (int)((long long)mGroups * aThread / aThreads);
  const int groupEnd = (int)((long long)mGroups * (aThread + 1) / aThreads);
  const int blocks = (mNodes + kBlockNodes - 1) / kBlockNodes;
  for (int iter2 = 0; iter2 < aCount; iter2++) {
    for (int g = 0; g < mGroups; g++) sweepPixels(g, aThread, aThreads, mEpoch + (long long)iter2 * mGroups + g + 1);
    aBarrier.wait();
    for (int g = groupFirst; g < groupEnd; g++) sweepSuperpixels(g);
    aBarrier.wait();
    projectBlocks((int)((long long)blocks * aThread / aThreads), (int)((long long)blocks * (aThread + 1) / aThreads),
                  aBlock);
    aBarrier.wait();
  }
}

void CFlatSolver::innerIterations(int aCount) {
  const int strips = (mHeight + kStripRows - 1) / kStripRows;
  if ((int)mStripDone.size() != strips) {
    std::vector<StripProgress> fresh(strips);
    mStripDone.swap(fresh);
    for (StripProgress& p : mStripDone) p.done.store(0);
    mEpoch = 0;
  }
  std::unique_ptr<Barrier> shared;
#pragma omp parallel num_threads(mThreads)
  {
    const int threads = omp_get_num_threads();
    const int thread = omp_get_thread_num();
#pragma omp single
    shared.reset(new Barrier(threads, mWaits));
    std::vector<float> block((size_t)mGroups * kLanes * kBlockNodes);
    if (mGroups == 1 && threads > 1)
      overlappedIterations(aCount, thread, threads, *shared, block.data());
    else
      groupedIterations(aCount, thread, threads, *shared, block.data());
  }
  mEpoch += (long long)aCount * mGroups;
}
