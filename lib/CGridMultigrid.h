#ifndef CGRIDMULTIGRID_H
#define CGRIDMULTIGRID_H

#include <vector>

// A multigrid preconditioner for the grid systems of CGridConjugateGradient
// (pixel i = x + xSize * y linked to its four neighbours, (A u)_i =
// diagonal_i u_i - sum of w_ij u_j, pixels with diagonal 0 left out).
//
// Levels: level l + 1 has a node for every block of 2 x 2 nodes of level l
// (the last row or column alone when the size is odd). Its operator is the
// fine one summed over the blocks (P^T A P with P spreading a block's value
// to its kept nodes): a coarse link is the sum of the fine links that cross
// between the two blocks, a coarse diagonal the block's diagonals less twice
// the links inside it. Every coarse link is thus made of fine links only, so
// a weak border (a wall one pixel thin, the edge of an object) stays as weak
// on every level it crosses between blocks; the operator keeps its five
// points on every level. Coarsening stops at kCoarsestNodes nodes or fewer,
// where the system is solved directly (a Cholesky factorisation in double,
// formed once).
//
// One application is a V-cycle from 0: on the way down a red-black
// Gauss-Seidel sweep (red then black, kSweeps times), the residual summed
// into the next level's right-hand side; on the way up the coarse correction
// and the same sweeps in reverse order (black then red). The cycle is a
// fixed symmetric positive definite linear map, as conjugate gradients need
// of a preconditioner.
//
// Threads: the loops are worksharing loops over rows, and a call from inside
// a parallel region shares them among its threads (every thread of the team
// must make the call); from outside it runs on the calling thread. No value
// depends on the number of threads: each node's update reads only values of
// the other colour, and every sum runs over a fixed block of four nodes.
class CGridMultigrid {
public:
  static constexpr int kSweeps = 1;
  static constexpr long long kCoarsestNodes = 96;
  static constexpr long long kParallelNodes = 32768;

  CGridMultigrid() = default;

  // The finest level's matrix, in the padded layout of CGridConjugateGradient
  // (aRight and aDown at index aPad + i, zero for links to left-out pixels
  // and past the grid's edge; aDiagonal and aInverse at i, 0 at left-out
  // pixels). The pointers are kept: the arrays must outlive the object and
  // hold their values between build() and the applications.
  void build(int aXSize, int aYSize, int aSystems, long long aPad, const float* aRight, const float* aDown, const float* aDiagonal,
             const float* aInverse);

  // aOut = M^-1 aIn on the finest level for every system k with aActive[k]
  // set, system k at aIn + k * aStride and aOut + k * aStride, pixel i at
  // index i. aOut must also be readable and zero from index -aPad to -1
  // and from n to n + aPad - 1. aIn must be 0 at left-out pixels; aOut
  // becomes 0 there. The systems go through each sweep together, row by
  // row, so that a row of the matrix is read once for all of them.
  void apply(const float* aIn, float* aOut, long long aStride, const std::vector<char>& aActive);

  int levels() const { return (int)mLevels.size(); }
  // Nanoseconds the calling thread has waited at the barriers of its
  // applications so far (to tell time working from time waiting).
  static long long waited();

private:
  struct Level {
    int w = 0, h = 0;
    long long pad = 0;
    // Owned arrays on the coarse levels (padded like the finest level's).
    std::vector<float> ownRight, ownDown, ownDiagonal, ownInverse;
    std::vector<float> ownX, ownB;
    // What each node's diagonal holds beyond its links (none on the finest
    // level, where it is formed from the diagonal when needed).
    std::vector<float> excess;
    const float *right = nullptr, *down = nullptr, *diagonal = nullptr, *inverse = nullptr;
    // System k's values at x + k * xStride (padded) and right-hand side at
    // b + k * bStride.
    float* x = nullptr;
    const float* b = nullptr;
    long long xStride = 0, bStride = 0;
  };

  void coarsen(const Level& aFine, Level& aCoarse);
  void factorCoarsest();
  // aShared: the rows are shared among the threads of the team.
  void sweep(const Level& aLevel, int aColour, bool aShared);
  // The residual of aFine summed over its blocks into aCoarse's right-hand
  // side.
  void restrictResidual(const Level& aFine, Level& aCoarse, bool aShared);
  void prolongAdd(const Level& aCoarse, Level& aFine, bool aShared);
  // The V-cycle's way down from level aLevel (sweeps from 0, residual to the
  // next level) and up to it (correction, sweeps).
  void down(int aLevel, bool aShared);
  void up(int aLevel, bool aShared);
  void solveCoarsest(Level& aLevel, int aSystem);
  void setActive(const std::vector<char>& aActive);

  std::vector<Level> mLevels;
  int mSystems = 0;
  // The systems of the application under way.
  std::vector<int> mActive;
  // Coarsest level: kept nodes, the Cholesky factor (lower, row by row) and
  // a work vector.
  std::vector<long long> mCoarseKept;
  std::vector<double> mFactor, mWork;
};

#endif
