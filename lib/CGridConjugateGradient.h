#ifndef CGRIDCONJUGATEGRADIENT_H
#define CGRIDCONJUGATEGRADIENT_H

#include <functional>
#include <stdexcept>
#include <vector>

#include "CGridMultigrid.h"

// Conjugate gradients for several linear systems that share one matrix on a
// grid of xSize x ySize pixels (pixel i = x + xSize * y), each pixel linked to
// its four neighbours:
//
//   (A u)_i = diagonal_i * u_i - sum over the neighbours j of w_ij * u_j
//
// with w_ij = right_i for j = i + 1 and down_i for j = i + xSize (and the
// same weights seen from the other end). A pixel whose diagonal is 0 is left
// out of the systems: its values stay as set and the links to it must be 0
// (fold them into the right-hand sides instead).
//
// Convergence: with every w_ij >= 0 and every kept diagonal at least the sum
// of its links, above it at some pixel of every linked group of kept pixels,
// A restricted to the kept pixels is symmetric positive definite and
// conjugate gradients converge from any start; in exact arithmetic within as
// many iterations as there are kept pixels, in practice in a number that
// grows with the square root of A's condition number. The preconditioner is
// the diagonal (Jacobi) or a multigrid V-cycle on the grid (CGridMultigrid),
// with which the iterations stay few at any size. System k stops when its residual's
// length is at most aTolerance times its right-hand side's, or when
// aMaxIterations are done, or when its residual vanishes.
//
// The result is the same for any number of threads: every sum over pixels
// is formed in fixed blocks of rows and the block sums are added in block
// order. On a busy machine, where the threads keep waiting for a partner
// that has lost its processor to another process, the rest of a solve runs
// on one thread (same values).
class CGridConjugateGradient {
public:
  // Thrown by solve() and solveFromGroups() when the stop check of their
  // thread (StopScope) answers true; the values are then those of the last
  // whole iteration.
  struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("the solve was stopped") {}
  };

  // While it lives, every solve on the thread that made it asks aStop before
  // it starts and before every later iteration (and before the start on
  // groups), on that thread, and throws Stopped when it
  // answers true or throws itself. A caller that starts solves through
  // other code (a labelling and the held-out solves behind it) stops them
  // all this way. Scopes nest; an empty aStop asks nothing.
  class StopScope {
  public:
    explicit StopScope(std::function<bool()> aStop);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    std::function<bool()> mStop;
    const std::function<bool()>* mOuter;
  };

  CGridConjugateGradient(int aXSize, int aYSize, int aSystems);

  int xSize() const { return mXSize; }
  int ySize() const { return mYSize; }
  int systems() const { return mSystems; }

  // The preconditioner of the next setMatrix(): the diagonal, or a multigrid
  // V-cycle (the levels are formed in setMatrix()).
  enum class Preconditioner { kJacobi, kMultigrid };
  void setPreconditioner(Preconditioner aPreconditioner) { mPreconditioner = aPreconditioner; }
  Preconditioner preconditioner() const { return mPreconditioner; }

  // Link weights (xSize * ySize each; the last column's right and the last
  // row's down weights are not read) and the diagonal (xSize * ySize; kept
  // by the solver, so a temporary costs no copy).
  void setMatrix(const std::vector<float>& aRight, const std::vector<float>& aDown, std::vector<float> aDiagonal);

  // Right-hand side and value (the start before solve(), the solution after
  // it) of system aSystem at pixel i. Both start at 0.
  float& rhs(int aSystem, long long i) { return mR[offset(aSystem) + i]; }
  float& value(int aSystem, long long i) { return mX[offset(aSystem) + i]; }
  float value(int aSystem, long long i) const { return mX[offset(aSystem) + i]; }

  // Runs the iterations from the values as they are; returns how many were
  // made (of the longest-running system). The right-hand sides are used up.
  int solve(float aTolerance, int aMaxIterations);

  // Threads of the next solve(): omp_get_max_threads() at first, 1 once a
  // solve() fell back to one thread. setThreads hands a count on (from a
  // solver that found the machine busy to the next one), at most
  // omp_get_max_threads().
  int threads() const { return mThreads; }
  void setThreads(int aThreads);

  // After kWaitingRounds rounds of kRoundIterations iterations in a row
  // whose threads spent kWaitShareLimit of their time waiting for one
  // another, the rest runs on one thread. On an idle machine the share stays
  // well below it (the blocks are dealt out evenly); with other processes on
  // the cores a thread waits for a descheduled partner for whole time
  // slices.
  static constexpr int kRoundIterations = 8;
  // With the multigrid preconditioner an iteration is several sweeps' work
  // and a solve takes few: its rounds are shorter.
  static constexpr int kMultigridRoundIterations = 2;
  static constexpr double kWaitShareLimit = 0.3;
  static constexpr int kWaitingRounds = 2;

  // The same from a start that is constant on groups of pixels (aGroup[i]
  // in 0 .. aGroups - 1, or -1 for none): the systems aggregated over the
  // groups (coarse matrix P^T A P, right-hand side P^T b, P spreading a
  // group's value to its kept pixels) are solved by conjugate gradients to
  // aGroupTolerance, every kept pixel of a group starts at its group's
  // value, and solve() goes on from there. Groups that follow the weak links
  // (segments of the image) take away what makes the plain iteration slow:
  // whole regions that hang by weak links at a wrong value. The coarse
  // matrix is formed once per setMatrix() and grouping (the same aGroup
  // object and count): later calls for other right-hand sides reuse it.
  int solveFromGroups(const std::vector<int>& aGroup, int aGroups, float aGroupTolerance, float aTolerance,
                      int aMaxIterations);

private:
  long long offset(int aSystem) const { return (long long)aSystem * mStride + mPad; }
  long long begin(int aBlock) const;
  long long end(int aBlock) const;
  // aOut = A aIn on the pixels of one block.
  void apply(int aBlock, const float* aIn, float* aOut) const;
  // Sums over one block of up to kSumGroup systems at once (aSystem: their
  // numbers): each in pixel order as alone, side by side so that their
  // additions overlap. forSystemGroups hands the active systems over in
  // groups of at most kSumGroup.
public:
  static constexpr int kSumGroup = 4;

private:
  template <class Group>
  void forSystemGroups(const std::vector<char>& aActive, Group&& aGroup) const;
  // aOut[j] = sum of aA * aB of system aSystem[j].
  void productSums(int aBlock, const int* aSystem, int aCount, const float* aA, const float* aB, double* aOut) const;
  // r . (inverse r) (with aJacobi, else 0) and r . r of the residuals.
  void residualSums(int aBlock, const int* aSystem, int aCount, bool aJacobi, double* aRZ, double* aRR) const;
  // aSum[k] = block sums of system k, added in block order.
  void sumBlocks(const std::vector<double>& aParts, std::vector<double>& aSum) const;

  // aOut = M^-1 aIn for the systems whose flag is set (inside a parallel
  // region: every thread makes the call).
  void precondition(const std::vector<float>& aIn, std::vector<float>& aOut, const std::vector<char>& aActive);

  // P^T A P of solveFromGroups (compressed rows, the diagonal apart), for
  // the grouping it was formed for; setMatrix() clears it.
  void groupMatrix(const std::vector<int>& aGroup, int aGroups);
  const std::vector<int>* mGroupsOf = nullptr;
  int mGroupCount = 0;
  std::vector<int> mGroupStart, mGroupColumn;
  std::vector<double> mGroupValue, mGroupDiagonal;

  int mXSize, mYSize, mSystems;
  int mThreads;
  Preconditioner mPreconditioner = Preconditioner::kJacobi;
  CGridMultigrid mMultigrid;
  long long mPixels, mPad, mStride;
  int mRowsPerBlock, mBlocks;
  // Links (index mPad + i, zeros around the grid so that edge pixels read
  // their missing neighbours with weight 0), diagonal and its inverse (0 at
  // left-out pixels).
  std::vector<float> mRight, mDown, mDiagonal, mInverse;
  // Per system at offset(k) + i: value, residual (right-hand side before
  // solve()), search direction, A times the search direction.
  std::vector<float> mX, mR, mP, mQ;
};

#endif
