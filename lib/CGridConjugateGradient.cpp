#include "CGridConjugateGradient.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

namespace {

// The stop check of this thread's solves (StopScope), or none.
thread_local const std::function<bool()>* tStop = nullptr;

// The stop check's answer; a check that fails counts as a yes (nothing
// may be thrown inside a parallel part).
bool stopAsked(const std::function<bool()>* aStop) noexcept {
  try {
    return aStop && *aStop && (*aStop)();
  } catch (...) {
    return true;
  }
}

void stopIfAsked() {
  if (stopAsked(tStop)) throw CGridConjugateGradient::Stopped();
}

}  // namespace

CGridConjugateGradient::StopScope::StopScope(std::function<bool()> aStop) : mStop(std::move(aStop)), mOuter(tStop) {
  tStop = &mStop;
}

CGridConjugateGradient::StopScope::~StopScope() { tStop = mOuter; }

CGridConjugateGradient::CGridConjugateGradient(int aXSize, int aYSize, int aSystems)
    : mXSize(std::max(0, aXSize)), mYSize(std::max(0, aYSize)), mSystems(std::max(0, aSystems)),
      mThreads(std::max(1, omp_get_max_threads())) {
  mPixels = (long long)mXSize * mYSize;
  mPad = (long long)mXSize + 1;
  mStride = mPixels + 2 * mPad;
  mRowsPerBlock = std::max(1, 4096 / std::max(1, mXSize));
  mBlocks = (mYSize + mRowsPerBlock - 1) / mRowsPerBlock;
  mRight.assign((size_t)mStride, 0.0f);
  mDown.assign((size_t)mStride, 0.0f);
  mInverse.assign((size_t)mPixels, 0.0f);
  for (std::vector<float>* v : {&mX, &mR, &mP, &mQ}) v->assign((size_t)(mSystems * mStride), 0.0f);
}

void CGridConjugateGradient::setThreads(int aThreads) { mThreads = std::max(1, std::min(aThreads, omp_get_max_threads())); }

void CGridConjugateGradient::setMatrix(const std::vector<float>& aRight, const std::vector<float>& aDown,
                                       std::vector<float> aDiagonal) {
  if ((long long)aDiagonal.size() != mPixels) throw std::invalid_argument("grid solver: the diagonal differs in size");
  const int w = mXSize, h = mYSize;
  // The diagonal is kept as it is handed over (a temporary is moved in).
  mDiagonal = std::move(aDiagonal);
  const std::vector<float>& diagonal = mDiagonal;
#pragma omp parallel for schedule(static) num_threads(mThreads)
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const long long i = (long long)y * w + x;
      const bool kept = diagonal[i] != 0.0f;
      mInverse[i] = kept ? 1.0f / diagonal[i] : 0.0f;
      // A link counts only between two kept pixels.
      mRight[mPad + i] = kept && x + 1 < w && diagonal[i + 1] != 0.0f ? aRight[i] : 0.0f;
      mDown[mPad + i] = kept && y + 1 < h && diagonal[i + w] != 0.0f ? aDown[i] : 0.0f;
    }
  mGroupsOf = nullptr;
  if (mPreconditioner == Preconditioner::kMultigrid)
    mMultigrid.build(mXSize, mYSize, mSystems, mPad, mRight.data(), mDown.data(), mDiagonal.data(), mInverse.data());
  else
    mMultigrid = CGridMultigrid();
}

void CGridConjugateGradient::precondition(const std::vector<float>& aIn, std::vector<float>& aOut,
                                          const std::vector<char>& aActive) {
  mMultigrid.apply(&aIn[offset(0)], &aOut[offset(0)], mStride, aActive);
}

long long CGridConjugateGradient::begin(int aBlock) const { return (long long)aBlock * mRowsPerBlock * mXSize; }

long long CGridConjugateGradient::end(int aBlock) const {
  return std::min(mPixels, (long long)(aBlock + 1) * mRowsPerBlock * mXSize);
}

void CGridConjugateGradient::apply(int aBlock, const float* aIn, float* aOut) const {
  const float* right = mRight.data() + mPad;
  const float* down = mDown.data() + mPad;
  const long long w = mXSize;
  const float* diagonal = mDiagonal.data();
  const long long b = begin(aBlock), e = end(aBlock);
  // Every value is formed by itself in the same order: in vectors, bit for
  // bit as one by one.
#pragma omp simd
  for (long long i = b; i < e; i++)
    aOut[i] = diagonal[i] * aIn[i] - right[i - 1] * aIn[i - 1] - right[i] * aIn[i + 1] - down[i - w] * aIn[i - w] -
              down[i] * aIn[i + w];
}

namespace {

// The sums of up to CGridConjugateGradient::kSumGroup systems over pixels
// aBegin .. aEnd - 1, side by side: each system's sums run in pixel order
// (the same bits as alone), and the systems' chains of additions overlap.
// aTerms(j, i, aFirst, aSecond) adds system j's terms at pixel i to its two
// sums (aSecond may be left alone).
template <int N, class Terms>
void sumsSideBySide(long long aBegin, long long aEnd, Terms&& aTerms, double* aFirst, double* aSecond) {
  double f0 = 0.0, f1 = 0.0, f2 = 0.0, f3 = 0.0, s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (long long i = aBegin; i < aEnd; i++) {
    aTerms(0, i, f0, s0);
    if (N > 1) aTerms(1, i, f1, s1);
    if (N > 2) aTerms(2, i, f2, s2);
    if (N > 3) aTerms(3, i, f3, s3);
  }
  const double first[4] = {f0, f1, f2, f3}, second[4] = {s0, s1, s2, s3};
  for (int j = 0; j < N; j++) aFirst[j] = first[j], aSecond[j] = second[j];
}

template <class Terms>
void sumsSideBySide(int aCount, long long aBegin, long long aEnd, Terms&& aTerms, double* aFirst, double* aSecond) {
  static_assert(CGridConjugateGradient::kSumGroup == 4, "one case per group size");
  switch (aCount) {
    case 1: sumsSideBySide<1>(aBegin, aEnd, aTerms, aFirst, aSecond); break;
    case 2: sumsSideBySide<2>(aBegin, aEnd, aTerms, aFirst, aSecond); break;
    case 3: sumsSideBySide<3>(aBegin, aEnd, aTerms, aFirst, aSecond); break;
    default: sumsSideBySide<4>(aBegin, aEnd, aTerms, aFirst, aSecond); break;
  }
}

}  // namespace

template <class Group>
void CGridConjugateGradient::forSystemGroups(const std::vector<char>& aActive, Group&& aGroup) const {
  int system[kSumGroup], count = 0;
  for (int k = 0; k < mSystems; k++) {
    if (!aActive[k]) continue;
    system[count++] = k;
    if (count == kSumGroup) aGroup(system, count), count = 0;
  }
  if (count > 0) aGroup(system, count);
}

void CGridConjugateGradient::productSums(int aBlock, const int* aSystem, int aCount, const float* aA, const float* aB,
                                         double* aOut) const {
  const float* a[kSumGroup];
  const float* b[kSumGroup];
  for (int j = 0; j < aCount; j++) a[j] = aA + offset(aSystem[j]), b[j] = aB + offset(aSystem[j]);
  double unused[kSumGroup];
  sumsSideBySide(
      aCount, begin(aBlock), end(aBlock),
      [&](int j, long long i, double& aSum, double&) { aSum += (double)a[j][i] * (double)b[j][i]; }, aOut, unused);
}

void CGridConjugateGradient::residualSums(int aBlock, const int* aSystem, int aCount, bool aJacobi, double* aRZ,
                                          double* aRR) const {
  const float* r[kSumGroup];
  for (int j = 0; j < aCount; j++) r[j] = mR.data() + offset(aSystem[j]);
  const float* inverse = mInverse.data();
  const long long b = begin(aBlock), e = end(aBlock);
  if (aJacobi) {
    sumsSideBySide(
        aCount, b, e,
        [&](int j, long long i, double& aRZSum, double& aRRSum) {
          const float v = r[j][i];
          aRZSum += (double)v * (double)(inverse[i] * v);
          aRRSum += (double)v * (double)v;
        },
        aRZ, aRR);
  } else {
    for (int j = 0; j < aCount; j++) aRZ[j] = 0.0;
    double unused[kSumGroup];
    sumsSideBySide(
        aCount, b, e, [&](int j, long long i, double& aRRSum, double&) { aRRSum += (double)r[j][i] * (double)r[j][i]; },
        aRR, unused);
  }
}

void CGridConjugateGradient::sumBlocks(const std::vector<double>& aParts, std::vector<double>& aSum) const {
  for (int k = 0; k < mSystems; k++) {
    double s = 0.0;
    for (int b = 0; b < mBlocks; b++) s += aParts[(size_t)b * mSystems + k];
    aSum[k] = s;
  }
}

int CGridConjugateGradient::solve(float aTolerance, int aMaxIterations) {
  using Clock = std::chrono::steady_clock;
  stopIfAsked();
  // Before any setMatrix() every pixel is left out.
  if ((long long)mDiagonal.size() != mPixels) mDiagonal.assign((size_t)mPixels, 0.0f);
  const int K = mSystems;
  std::vector<double> partA((size_t)mBlocks * K), partB((size_t)mBlocks * K), partC((size_t)mBlocks * K);
  // The scalars of the iteration, formed from the block sums in block order;
  // inside a parallel part every thread keeps its own copy, so that all
  // threads take the same path, and the first thread hands them on.
  struct Scalars {
    std::vector<double> rz, rr, bb;
    std::vector<char> active;
  } shared{std::vector<double>(K), std::vector<double>(K), std::vector<double>(K), std::vector<char>(K, 1)};
  // Residual r = b - A x, preconditioned residual z (r / diagonal, or the
  // V-cycle's), first direction p = z.
  const bool multigrid = mPreconditioner == Preconditioner::kMultigrid && mMultigrid.levels() > 0;
#pragma omp parallel for schedule(static) num_threads(mThreads)
  for (int bl = 0; bl < mBlocks; bl++)
    for (int k = 0; k < K; k++) {
      const long long o = offset(k);
      apply(bl, &mX[o], &mQ[o]);
      double sRZ = 0.0, sRR = 0.0, sBB = 0.0;
      for (long long i = begin(bl), e = end(bl); i < e; i++) {
        const bool kept = mInverse[i] != 0.0f;
        const float b = kept ? mR[o + i] : 0.0f;
        const float r = kept ? b - mQ[o + i] : 0.0f;
        const float z = mInverse[i] * r;
        mR[o + i] = r;
        mP[o + i] = z;
        sRZ += (double)r * (double)z;
        sRR += (double)r * (double)r;
        sBB += (double)b * (double)b;
      }
      partA[(size_t)bl * K + k] = sRZ;
      partB[(size_t)bl * K + k] = sRR;
      partC[(size_t)bl * K + k] = sBB;
    }
  if (multigrid) {
#pragma omp parallel num_threads(mThreads)
    precondition(mR, mP, shared.active);
#pragma omp parallel for schedule(static) num_threads(mThreads)
    for (int bl = 0; bl < mBlocks; bl++)
      for (int k = 0; k < K; k++) {
        const long long o = offset(k);
        double sRZ = 0.0;
        for (long long i = begin(bl), e = end(bl); i < e; i++) sRZ += (double)mR[o + i] * (double)mP[o + i];
        partA[(size_t)bl * K + k] = sRZ;
      }
  }
  sumBlocks(partA, shared.rz);
  sumBlocks(partB, shared.rr);
  sumBlocks(partC, shared.bb);

  // The iterations run in rounds of kRoundIterations. Threads whose share of
  // a round's time goes to waiting for one another share their processors
  // with other processes; after kWaitingRounds such rounds in a row the rest
  // runs on one thread, which gives the same values, and so do the later
  // solves of this object.
  int threads = mThreads, waitingRounds = 0, iterations = 0;
  bool done = false;
  // The first thread asks the stop check before every iteration after the
  // first; the barrier of the iteration's first sweep hands its answer to all.
  const std::function<bool()>* const stopCheck = tStop;
  std::atomic<bool> stopNow(false);
  while (!done) {
    const int roundEnd =
        std::min(aMaxIterations, iterations + (multigrid ? kMultigridRoundIterations : kRoundIterations));
    std::vector<long long> busy((size_t)threads, 0);
    const Clock::time_point roundStart = Clock::now();
    int reached = iterations;
    bool finished = false;
#pragma omp parallel num_threads(threads)
    {
      Scalars my = shared;
      std::vector<double> pq(K), rzNew(K);
      std::vector<float> alpha(K), beta(K);
      const int me = omp_get_thread_num();
      long long myBusy = 0;
      // One sweep over this thread's blocks, timed, then the wait for the
      // others.
      auto sweep = [&](auto&& aBlock) {
        const Clock::time_point t0 = Clock::now();
#pragma omp for schedule(static) nowait
        for (int bl = 0; bl < mBlocks; bl++) aBlock(bl);
        myBusy += (Clock::now() - t0).count();
#pragma omp barrier
      };
      int it = iterations;
      bool stop = false;
      for (;; it++) {
        bool any = false;
        for (int k = 0; k < K; k++) {
          if (my.active[k] && !(my.rr[k] > (double)aTolerance * (double)aTolerance * my.bb[k])) my.active[k] = 0;
          any = any || my.active[k];
        }
        if (!any || it >= aMaxIterations) {
          stop = true;
          break;
        }
        if (it >= roundEnd) break;
        if (stopCheck && me == 0 && it > 0) stopNow.store(stopAsked(stopCheck), std::memory_order_relaxed);
        sweep([&](int bl) {
          for (int k = 0; k < K; k++)
            if (my.active[k]) apply(bl, &mP[offset(k)], &mQ[offset(k)]);
          forSystemGroups(my.active, [&](const int* aSystem, int aCount) {
            double s[kSumGroup];
            productSums(bl, aSystem, aCount, mP.data(), mQ.data(), s);
            for (int j = 0; j < aCount; j++) partA[(size_t)bl * K + aSystem[j]] = s[j];
          });
        });
        // Stopped: the values stay those of the last whole iteration.
        if (stopNow.load(std::memory_order_relaxed)) break;
        sumBlocks(partA, pq);
        for (int k = 0; k < K; k++) {
          if (my.active[k] && !(pq[k] > 0.0)) my.active[k] = 0;
          alpha[k] = my.active[k] ? (float)(my.rz[k] / pq[k]) : 0.0f;
        }
        // Every thread has read partA before the next sweep writes it.
        sweep([&](int bl) {
          for (int k = 0; k < K; k++) {
            if (!my.active[k]) continue;
            const long long o = offset(k);
            const float a = alpha[k];
            float* x = mX.data() + o;
            float* r = mR.data() + o;
            const float* p = mP.data() + o;
            const float* q = mQ.data() + o;
            const long long b = begin(bl), e = end(bl);
            // The block's values in vectors, then its sums in pixel order
            // (the block is still in the cache).
#pragma omp simd
            for (long long i = b; i < e; i++) {
              x[i] += a * p[i];
              r[i] = r[i] - a * q[i];
            }
          }
          forSystemGroups(my.active, [&](const int* aSystem, int aCount) {
            double sRZ[kSumGroup], sRR[kSumGroup];
            residualSums(bl, aSystem, aCount, !multigrid, sRZ, sRR);
            for (int j = 0; j < aCount; j++) {
              partB[(size_t)bl * K + aSystem[j]] = sRZ[j];
              partC[(size_t)bl * K + aSystem[j]] = sRR[j];
            }
          });
        });
        if (multigrid) {
          // z = M^-1 r in q (A p is used up), then r . z.
          const Clock::time_point t0 = Clock::now();
          const long long waited0 = CGridMultigrid::waited();
          precondition(mR, mQ, my.active);
          myBusy += (Clock::now() - t0).count() - (CGridMultigrid::waited() - waited0);
          sweep([&](int bl) {
            for (int k = 0; k < K; k++) {
              if (!my.active[k]) continue;
              const long long o = offset(k);
              double sRZ = 0.0;
              for (long long i = begin(bl), e = end(bl); i < e; i++) sRZ += (double)mR[o + i] * (double)mQ[o + i];
              partB[(size_t)bl * K + k] = sRZ;
            }
          });
        }
        sumBlocks(partB, rzNew);
        sumBlocks(partC, my.rr);
        for (int k = 0; k < K; k++) {
          beta[k] = my.active[k] && my.rz[k] > 0.0 ? (float)(rzNew[k] / my.rz[k]) : 0.0f;
          my.rz[k] = rzNew[k];
        }
        sweep([&](int bl) {
          for (int k = 0; k < K; k++) {
            if (!my.active[k]) continue;
            const long long o = offset(k);
            const float be = beta[k];
            float* p = mP.data() + o;
            const float* r = mR.data() + o;
            const float* q = mQ.data() + o;
            const float* inverse = mInverse.data();
            const long long b = begin(bl), e = end(bl);
            if (multigrid) {
#pragma omp simd
              for (long long i = b; i < e; i++) p[i] = q[i] + be * p[i];
            } else {
#pragma omp simd
              for (long long i = b; i < e; i++) p[i] = inverse[i] * r[i] + be * p[i];
            }
          }
        });
      }
      busy[(size_t)me] = myBusy;
      // partB and partC are read by every thread before the barrier of the
      // last sweep; the copies are the same in every thread.
      if (me == 0) {
        shared = my;
        reached = it;
        finished = stop;
      }
    }
    iterations = reached;
    done = finished;
    if (stopNow.load()) {
      mThreads = threads;
      throw Stopped();
    }
    if (threads > 1 && !done) {
      const double wall = (double)(Clock::now() - roundStart).count() * threads;
      double working = 0.0;
      for (long long b : busy) working += (double)b;
      waitingRounds = wall > 0.0 && 1.0 - working / wall >= kWaitShareLimit ? waitingRounds + 1 : 0;
      if (waitingRounds >= kWaitingRounds) threads = 1;
    }
    mThreads = threads;
  }
  return iterations;
}

namespace {

// Conjugate gradients with Jacobi preconditioning on a small symmetric
// matrix in compressed rows (aStart, aColumn, aValue; the diagonal stored
// apart), one right-hand side, sequential.
void solveSmall(const std::vector<int>& aStart, const std::vector<int>& aColumn, const std::vector<double>& aValue,
                const std::vector<double>& aDiagonal, const std::vector<double>& aRhs, std::vector<double>& aX,
                double aTolerance, int aMaxIterations) {
  const size_t n = aDiagonal.size();
  auto apply = [&](const std::vector<double>& aIn, std::vector<double>& aOut) {
    for (size_t i = 0; i < n; i++) {
      double s = aDiagonal[i] * aIn[i];
      for (int e = aStart[i]; e < aStart[i + 1]; e++) s -= aValue[e] * aIn[aColumn[e]];
      aOut[i] = s;
    }
  };
  std::vector<double> r(n), z(n), p(n), q(n);
  apply(aX, q);
  double rz = 0.0, rr = 0.0, bb = 0.0;
  for (size_t i = 0; i < n; i++) {
    r[i] = aDiagonal[i] > 0.0 ? aRhs[i] - q[i] : 0.0;
    z[i] = aDiagonal[i] > 0.0 ? r[i] / aDiagonal[i] : 0.0;
    p[i] = z[i];
    rz += r[i] * z[i];
    rr += r[i] * r[i];
    bb += aRhs[i] * aRhs[i];
  }
  for (int it = 0; it < aMaxIterations && rr > aTolerance * aTolerance * bb; it++) {
    apply(p, q);
    double pq = 0.0;
    for (size_t i = 0; i < n; i++) pq += p[i] * q[i];
    if (!(pq > 0.0)) break;
    const double alpha = rz / pq;
    double rzNew = 0.0;
    rr = 0.0;
    for (size_t i = 0; i < n; i++) {
      aX[i] += alpha * p[i];
      r[i] -= alpha * q[i];
      z[i] = aDiagonal[i] > 0.0 ? r[i] / aDiagonal[i] : 0.0;
      rzNew += r[i] * z[i];
      rr += r[i] * r[i];
    }
    const double beta = rzNew / rz;
    rz = rzNew;
    for (size_t i = 0; i < n; i++) p[i] = z[i] + beta * p[i];
  }
}

}  // namespace

void CGridConjugateGradient::groupMatrix(const std::vector<int>& aGroup, int aGroups) {
  const int w = mXSize;
  const float* right = mRight.data() + mPad;
  const float* down = mDown.data() + mPad;
  // P^T A P: a group's diagonal is its kept pixels' diagonals less twice the
  // links inside it; links between groups add up.
  std::vector<double> diagonal((size_t)aGroups, 0.0);
  std::vector<std::map<int, double>> links((size_t)aGroups);
  auto link = [&](int aG, int aH, float aWeight) {
    if (aG == aH) {
      diagonal[aG] -= 2.0 * aWeight;
    } else {
      links[aG][aH] += aWeight;
      links[aH][aG] += aWeight;
    }
  };
  for (long long i = 0; i < mPixels; i++) {
    const int g = aGroup[i];
    if (g < 0 || mInverse[i] == 0.0f) continue;
    diagonal[g] += mDiagonal[i];
    if (right[i] > 0.0f && aGroup[i + 1] >= 0) link(g, aGroup[i + 1], right[i]);
    if (down[i] > 0.0f && aGroup[i + w] >= 0) link(g, aGroup[i + w], down[i]);
  }
  std::vector<int> start(1, 0), column;
  std::vector<double> value;
  for (int g = 0; g < aGroups; g++) {
    // A group without kept pixels, or linked only inside itself, is left out.
    if (!(diagonal[g] > 1e-12)) diagonal[g] = 0.0;
    for (const auto& l : links[g])
      if (diagonal[g] > 0.0) column.push_back(l.first), value.push_back(l.second);
    start.push_back((int)column.size());
  }
  for (int g = 0; g < aGroups; g++)
    for (int e = start[g]; e < start[g + 1]; e++)
      if (diagonal[column[e]] == 0.0) value[e] = 0.0;
  mGroupStart = std::move(start);
  mGroupColumn = std::move(column);
  mGroupValue = std::move(value);
  mGroupDiagonal = std::move(diagonal);
}

int CGridConjugateGradient::solveFromGroups(const std::vector<int>& aGroup, int aGroups, float aGroupTolerance,
                                            float aTolerance, int aMaxIterations) {
  const int K = mSystems;
  // P^T A P is formed once per matrix and grouping.
  if (mGroupsOf != &aGroup || mGroupCount != aGroups || mGroupDiagonal.size() != (size_t)aGroups) {
    groupMatrix(aGroup, aGroups);
    mGroupsOf = &aGroup;
    mGroupCount = aGroups;
  }
  const std::vector<int>& start = mGroupStart;
  const std::vector<int>& column = mGroupColumn;
  const std::vector<double>& value = mGroupValue;
  const std::vector<double>& diagonal = mGroupDiagonal;
  // Every system by itself is aggregated and solved on the groups, the
  // systems side by side on the threads; then the pixels take their
  // groups' values.
  stopIfAsked();
  std::vector<std::vector<double>> values((size_t)K);
#pragma omp parallel for schedule(dynamic) num_threads(std::max(1, std::min(mThreads, K)))
  for (int k = 0; k < K; k++) {
    std::vector<double> rhs((size_t)aGroups, 0.0), count((size_t)aGroups, 0.0);
    std::vector<double>& x = values[k];
    x.assign((size_t)aGroups, 0.0);
    for (long long i = 0; i < mPixels; i++) {
      const int g = aGroup[i];
      if (g < 0 || mInverse[i] == 0.0f) continue;
      rhs[g] += mR[offset(k) + i];
      x[g] += mX[offset(k) + i];
      count[g] += 1.0;
    }
    for (int g = 0; g < aGroups; g++) x[g] = count[g] > 0.0 ? x[g] / count[g] : 0.0;
    solveSmall(start, column, value, diagonal, rhs, x, aGroupTolerance, aMaxIterations);
  }
#pragma omp parallel for schedule(static) num_threads(mThreads)
  for (long long i = 0; i < mPixels; i++) {
    const int g = aGroup[i];
    if (g >= 0 && mInverse[i] != 0.0f && diagonal[g] > 0.0)
      for (int k = 0; k < K; k++) mX[offset(k) + i] = (float)values[k][g];
  }
  return solve(aTolerance, aMaxIterations);
}
