#ifndef LABELSPREAD_CFLATSOLVER_H
#define LABELSPREAD_CFLATSOLVER_H

#include <atomic>
#include <vector>

#include "CHierarchy.h"
#include "CMatrix.h"
#include "CTensor.h"

// The SOR relaxation of solveSegmentation_SOR on flat arrays, with results
// identical bit for bit to the node-based sweeps.
//
// All nodes of all layers are numbered in sweep order (the pixel layer in
// raster order, then each superpixel layer upward); the values of up to four
// labels sit side by side per node, so that one vector operation updates
// them all. Every node's links form one row of a compressed table in the
// order in which the flow adds them up: neighbours, children, then the
// parent. Within one outer iteration the link weights are fixed, so each
// link's weight (constant times varying diffusivity), each node's weight sum
// and the node's relaxation step are formed once per outer iteration with
// the same float operations as the node-based code, not once per label and
// sweep.
//
// Threads: the pixel rows are swept in strips of eight rows, the strips
// dealt out to the threads in turn; a strip's first row follows the last row
// of the strip above column by column, so every pixel reads exactly the
// values it reads in raster order. With more than four labels the
// superpixel layers are swept by label group (the sweeps of different labels
// read and write disjoint values: the weights are fixed and the simplex
// projection follows only after the last label), and the projection by
// node. With up to four labels one thread sweeps the superpixels while the
// others project the pixels whose parents that sweep has passed (a pixel is
// read there only by its parent); the superpixels are projected after it.
// The result does not depend on the thread count.
class CFlatSolver {
public:
  // Copies the hierarchy's values, links and weights and the data term.
  // Returns false, changing nothing, when the hierarchy is not in the form
  // the flat sweeps rely on (a pixel layer in raster order matching aLabels,
  // mLabNo values in every node, links only between adjacent layers as the
  // builders make them, mweight covering the pixel grid); the caller then
  // uses the node-based solver.
  bool build(const CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels, float aAlpha);
  // maxiter outer iterations of 10 inner iterations each.
  void solve(float aOmega, int maxiter);
  // Writes the values and the varying diffusivities back into the nodes of
  // the hierarchy given to build.
  void writeBack(CHierarchy& sLabImg) const;

private:
  void updateWeights();
  void pixelLinkMaps();
  template <int Lanes>
  struct Sweep;
  void sweepPixelStrip(int aGroup, int aStrip, long long aEpoch);
  template <int Lanes>
  void sweepSuperpixels(int aGroup, int aLane);
  void innerIterations(int aCount);
  void sweepSuperpixelsTelling(long long aEpoch);
  void normalizeRange(int aThread, int aThreads, float* aBlock);
  // Nodes projected together.
  static constexpr int kBlockNodes = 12;
  void normalizeBlock(int b, float* aBlock);
  // Position of label k of node i in an array of aCount nodes per group.
  size_t valueIndex(int k, int i, size_t aCount) const {
    return ((size_t)(k / kLanes) * aCount + (size_t)i) * kLanes + (size_t)(k % kLanes);
  }

  int mLabels = 0;      // values per node
  int mNodes = 0;       // nodes of all layers
  int mPixels = 0;      // nodes of the pixel layer (the first mPixels)
  int mWidth = 0, mHeight = 0;
  float mAlpha = 0.0f, mOneMinusAlpha = 1.0f;
  float mOmega = 0.0f, mOneMinusOmega = 1.0f;
  std::vector<int> mLayerStart;  // first node of every layer, then mNodes

  // Values: the labels in groups of kLanes; a group holds the values of
  // its labels node by node, the kLanes values of a node side by side
  // (unused lanes of the last group stay 0 and are never read).
  static constexpr int kLanes = 4;
  int mGroups = 0;
  std::vector<float> mValues;  // mGroups * mNodes * kLanes

  // Links, one row per node: [mRow[i], mChildStart[i]) neighbours,
  // [mChildStart[i], mParentSlot[i]) children, then one slot for the parent
  // when the node has one.
  std::vector<int> mRow;         // mNodes + 1
  std::vector<int> mChildStart;  // mNodes
  std::vector<int> mParentSlot;  // mNodes
  std::vector<int> mTarget;      // linked node
  std::vector<float> mConst;     // constant diffusivity (parent slots unused)
  std::vector<float> mVarying;   // varying diffusivity (parent slots unused)
  std::vector<float> mWeight;    // constant * varying, per outer iteration
  // Parent weights of every node (also of nodes without parent, whose
  // product still enters the weight sum).
  std::vector<int> mParent;  // -1 without parent
  std::vector<float> mConstParent, mVaryingParent;
  // Pixel-layer neighbour slots: where the varying weight comes from in the
  // link maps of the label image (index into GX, mPixels + index into GY),
  // -1 where it is left as it is.
  std::vector<int> mPixelSource;
  bool mGridLinks = false;  // every pixel link joins two grid neighbours

  // Data term of the pixel nodes: alpha * W * d, and alpha * W * d * label
  // value per label plane.
  std::vector<float> mDataWeight;
  std::vector<float> mRhs;  // laid out like mValues, over the pixels
  // Per node and outer iteration: omega / weight sum, and whether the weight
  // sum is 0 (the node then keeps its value).
  std::vector<float> mStep;
  // Flags per node: kFrozen; for pixels kReadRhs when a right-hand side is
  // not +0 in every lane, kGridPixel when the links are up, left, down,
  // right and the parent in this order.
  std::vector<unsigned char> mFrozen;
  // kCompactPixel: a kGridPixel whose weights are read from mGridRecords.
  static constexpr unsigned char kFrozen = 1, kReadRhs = 2, kGridPixel = 4, kCompactPixel = 8;
  struct GridRecord {
    float up = 0.0f, left = 0.0f, parent = 0.0f, step = 0.0f;
  };
  std::vector<GridRecord> mGridRecords;  // per pixel, or empty

  // Progress of the pixel strips: (sweep number << 32) + columns of the
  // strip's last row done.
  struct alignas(64) StripProgress {
    std::atomic<long long> done{0};
  };
  std::vector<StripProgress> mStripDone;
  // Progress of the sweep of the first superpixel layer (one group), and
  // per block of pixels the progress its projection waits for.
  StripProgress mSuperpixelDone;
  struct alignas(64) BlockCounter {
    std::atomic<int> next{0};
  };
  BlockCounter mNextBlocks;  // next pixel block to project
  static constexpr int kBlockRun = 64;
  std::vector<int> mBlockNeeds;
  long long mEpoch = 0;

  CTensor<float> mLabelImage;  // pixel values for the pixel-layer weights
  CMatrix<float> mGX, mGY;
};

#endif
