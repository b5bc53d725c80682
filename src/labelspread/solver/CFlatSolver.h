#ifndef LABELSPREAD_CFLATSOLVER_H
#define LABELSPREAD_CFLATSOLVER_H

#include <atomic>
#include <vector>

#include "CHierarchy.h"
#include "CMatrix.h"
#include "CTensor.h"
#include "solver/SORParameters.h"

// The relaxation of solveSegmentation_SOR on flat arrays, with results
// identical bit for bit to the node-based sweeps.
//
// Three parts, kept apart so that a difference from the node-based sweeps
// points at one of them:
// - the flat layout: build (CFlatSolver.cpp) copies a hierarchy into the
//   arrays below and writeBack copies the result into its nodes;
//   buildFromImages (CFlatSolverImages.cpp) makes the same arrays straight
//   from a level's images, as the hierarchy built from them would hold
//   them, without a node, and readValues gives the pixels' values;
// - the kernels (CFlatSolverKernels.h): what a node's value becomes in a
//   sweep, the simplex projection of a block of nodes, the link weights of
//   an outer iteration; each performs the float operations of the
//   node-based code;
// - the schedule (CFlatSolverSchedule.cpp): which thread runs which kernel
//   on which nodes when (pixel strips, barriers, progress counters); it
//   orders the work and computes nothing.
//
// All nodes of all layers are numbered in sweep order (the pixel layer in
// raster order, then each superpixel layer upward); the values of up to four
// labels sit side by side per node, so that one vector operation updates
// them all. Every node's links form one row of a compressed table in the
// order in which the flow adds them up: neighbours, children, then the
// parent. Within one outer iteration the link weights are fixed, so each
// link's weight (constant times varying diffusivity), each node's weight sum
// and the node's relaxation step are formed once per outer iteration, not
// once per label and sweep.
class CFlatSolver {
public:
  // Copies the hierarchy's values, links and weights and the data term
  // (aDataWeight over the pixel grid, aLabelCount values per node). Returns
  // false, changing nothing, when the hierarchy is not in the form the flat
  // sweeps rely on (a pixel layer in raster order matching aLabels,
  // aLabelCount values in every node, links only between adjacent layers as
  // the builders make them, aDataWeight covering the pixel grid); the caller
  // then uses the node-based solver.
  bool build(const CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
             const CMatrix<float>& aDataWeight, int aLabelCount, const SORParameters& aParameters);
  // The outer iterations of the parameters given to build, kInnerIterations
  // inner iterations each, on the threads OpenMP offers; once the threads
  // keep waiting long for one another (other processes hold the
  // processors; checked after the first inner iteration and after every
  // outer iteration), the rest run on one thread. The values do not depend
  // on the thread count.
  void solve();
  // Writes the values and the varying diffusivities back into the nodes of
  // the hierarchy given to build.
  void writeBack(CHierarchy& sLabImg) const;

  // The layout of the hierarchy CHierarchy(aValues, aSegs) would build,
  // made from the images: aValues (the pixels' values, one layer per label)
  // and aSegs (element 0 the colour image, then the segmentations, all of
  // aValues' width and height). Pixel links are kept as maps over the grid,
  // not as rows. Returns false, changing nothing, when the sizes do not fit
  // (the caller then builds the hierarchy). The data term follows with
  // setDataTerm, before solve.
  bool buildFromImages(const CTensor<float>& aValues, const std::vector<const CTensor<float>*>& aSegs,
                       const SORParameters& aParameters);
  // CSuperpixelLayer::distanceFunction of the first superpixel layer of the
  // layout made by buildFromImages: every pixel value v of aDistance
  // becomes (v - 1) / the mean of aDistance over the pixel's superpixel
  // (summed in raster order), 0 where that mean is 0. Nothing without
  // superpixel layers.
  void averageOverSegments(CMatrix<float>& aDistance) const;
  // The data term of the pixels: aDataWeight (W, covering the pixel grid),
  // the confidence aConf and the label functions aLabels over the pixel
  // grid. Returns false when the sizes do not fit. The same in parts:
  // setDataWeights, then setDataPlane for every label k with its label
  // function over the pixel grid.
  bool setDataTerm(const CMatrix<float>& aConf, const CTensor<float>& aLabels, const CMatrix<float>& aDataWeight);
  bool setDataWeights(const CMatrix<float>& aConf, const CMatrix<float>& aDataWeight);
  void setDataPlane(int k, const CMatrix<float>& aLabel);
  // The pixels' values into aValues (resized to the grid, one layer per
  // label).
  void readValues(CTensor<float>& aValues) const;

private:
  // Labels per group: the values of a node for the labels of one group are
  // one vector.
  static constexpr int kLanes = 4;
  // Nodes projected together: three vectors of four.
  static constexpr int kBlockNodes = 3 * kLanes;

  // Position of label k of node i in an array of aCount nodes per group.
  static size_t valueIndex(int k, int i, size_t aCount) {
    return ((size_t)(k / kLanes) * aCount + (size_t)i) * kLanes + (size_t)(k % kLanes);
  }

  // The stages of build, in order, after the hierarchy is checked and
  // counted and the arrays sized: the nodes' values, links and weights
  // copied (mLayerStart, mLabels and mNodes set); where every pixel link
  // reads its varying weight (mPixelSource); whether every pixel link joins
  // grid neighbours, as the strip order of the pixel sweep needs
  // (mGridLinks); for every block of pixels the nodes to sweep before it is
  // projected (mBlockNeeds: one past its pixels' largest parent, 0 without
  // parents; also the layout from images); the pixels whose links are
  // exactly up, left, down, right and the parent, in this order (all but
  // the border, as the pixel layer is built: kGridPixel, whose sweep takes
  // the linked nodes from the position and the parent table); and, when
  // the constant weights of both directions of every link of those pixels
  // agree bit for bit (so do the varying ones, read from one map place),
  // kCompactPixel: a link's weight kept once, with the pixel below or to
  // the right, the records holding the weights up and left, the parent's
  // and the step.
  void copyHierarchy(const CHierarchy& sLabImg);
  void findPixelSources();
  bool pixelLinksOnGrid() const;
  void findBlockNeeds();
  void markGridPixels();
  void markCompactPixels();

  // Kernels (CFlatSolverKernels.h).
  struct NodeUpdate;
  void pixelLinkRow(int y);
  void superpixelLinks(int i);
  static void blockFromGroup(const float* aGroup, float* aRows);
  static void groupFromBlock(const float* aRows, float* aGroup);
  float relaxationStep(int i, float aTotalWeight);
  void nodeWeights(int i);
  void gridRowWeights(int y);
  void projectBlock(int b, float* aBlock);

  // Schedule (CFlatSolverSchedule.cpp).
  class Waiting;
  class Barrier;
  // Spins of a waiting thread before it yields the processor.
  static constexpr int kSpins = 2000;
  // After an outer iteration with this many long waits (Waiting), or after
  // kWaitingIterationsLimit outer iterations in a row whose threads spent
  // kWaitShareLimit of their time waiting after the spin, the remaining
  // outer iterations run on one thread. On an idle machine the share mostly
  // stays below 0.12, with single outer iterations up to about 0.4 (the
  // system's own interruptions); with other processes on the cores it stays
  // at 0.16 to 1.
  static constexpr long long kLongWaitLimit = 2;
  static constexpr double kWaitShareLimit = 0.15;
  static constexpr int kWaitingIterationsLimit = 2;
  void waitFor(const std::atomic<long long>& aFlag, long long aValue);
  void updateWeights();
  void innerIterations(int aCount);
  void overlappedIterations(int aCount, int aThread, int aThreads, Barrier& aBarrier, float* aBlock);
  void groupedIterations(int aCount, int aThread, int aThreads, Barrier& aBarrier, float* aBlock);
  void sweepPixels(int aGroup, int aThread, int aThreads, long long aEpoch);
  void sweepPixelStrip(int aGroup, int aStrip, long long aEpoch);
  void sweepSuperpixels(int aGroup);
  void sweepSuperpixelsTelling(long long aEpoch);
  void projectBlocks(int aFirst, int aEnd, float* aBlock);

  int mLabels = 0;  // values per node
  int mNodes = 0;   // nodes of all layers
  int mPixels = 0;  // nodes of the pixel layer (the first mPixels)
  int mWidth = 0, mHeight = 0;
  SORParameters mParameters;
  float mOneMinusAlpha = 1.0f;
  float mOneMinusOmega = 1.0f;
  std::vector<int> mLayerStart;  // first node of every layer, then mNodes

  // Values: the labels in groups of kLanes; a group holds the values of
  // its labels node by node, the kLanes values of a node side by side
  // (unused lanes of the last group stay 0 and are never read).
  int mGroups = 0;
  std::vector<float> mValues;  // mGroups * mNodes * kLanes

  // Links, one row per node from node `first` on (the layout from images
  // keeps no rows for the pixels below it): [begin(i), childBegin(i))
  // neighbours, [childBegin(i), parentAt(i)) children, then one slot for
  // the parent when the node has one.
  struct Links {
    int first = 0;
    std::vector<int> row;            // one per node with a row, then the end
    std::vector<int> childStart;     // one per node with a row
    std::vector<int> parentSlot;     // one per node with a row
    std::vector<int> target;         // linked node
    std::vector<float> constant;     // constant diffusivity (parent slots unused)
    std::vector<float> varying;      // varying diffusivity (parent slots unused)
    std::vector<float> weight;       // constant * varying, per outer iteration
    // Parent of every node (-1 without) and its weights (also of nodes
    // without parent, whose product still enters the weight sum).
    std::vector<int> parent;
    std::vector<float> constParent, varyingParent;

    // Every array sized and cleared: aNodes nodes, rows for the nodes from
    // aFirst on, aLinks slots (row, childStart and parentSlot all 0, parent
    // -1, the rest 0).
    void allocate(int aFirst, size_t aNodes, size_t aLinks) {
      const size_t rows = aNodes - (size_t)aFirst;
      first = aFirst;
      row.assign(rows + 1, 0);
      childStart.assign(rows, 0);
      parentSlot.assign(rows, 0);
      target.assign(aLinks, 0);
      constant.assign(aLinks, 0.0f);
      varying.assign(aLinks, 0.0f);
      weight.assign(aLinks, 0.0f);
      parent.assign(aNodes, -1);
      constParent.assign(aNodes, 0.0f);
      varyingParent.assign(aNodes, 0.0f);
    }
    int begin(int i) const { return row[(size_t)(i - first)]; }
    int end(int i) const { return row[(size_t)(i - first) + 1]; }
    int childBegin(int i) const { return childStart[(size_t)(i - first)]; }
    int parentAt(int i) const { return parentSlot[(size_t)(i - first)]; }
  };
  Links mLinks;
  // Pixel-layer neighbour slots: where the varying weight comes from in the
  // link maps of the label image (index into mGX, mPixels + index into
  // mGY), -1 where it is left as it is.
  std::vector<int> mPixelSource;
  bool mGridLinks = false;  // every pixel link joins two grid neighbours

  // Data term of the pixel nodes: alpha * W * d, and alpha * W * d * label
  // value per label plane.
  std::vector<float> mDataWeight;
  std::vector<float> mRhs;  // laid out like mValues, over the pixels
  // Per node and outer iteration: omega / (the node's total weight: its
  // weight sum, for pixels (1 - alpha) times it plus the data weight), for
  // the nodes with rows (node mLinks.first first); the layout from images
  // keeps the pixels' steps in their records.
  std::vector<float> mStep;
  // Flags per node: kFrozen when the total weight is 0 (the node keeps its
  // value; set per outer iteration); for pixels kReadRhs when a right-hand
  // side is not +0 in every lane, kGridPixel when the links are up, left,
  // down, right and the parent in this order, kCompactPixel for a
  // kGridPixel whose weights are read from mGridRecords, kBorderPixel (in
  // the layout from images) for any other pixel: its links are those of
  // up, left, down, right and the parent that it has, weights read from
  // mGridRecords.
  std::vector<unsigned char> mNodeFlags;
  static constexpr unsigned char kFrozen = 1, kReadRhs = 2, kGridPixel = 4, kCompactPixel = 8, kBorderPixel = 16;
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
  // The waits of the current outer iteration (see solve).
  struct alignas(64) WaitCounters {
    std::atomic<long long> longWaits{0};
    std::atomic<long long> nanoseconds{0};
  };
  WaitCounters mWaits;
  // Threads of the sweeps and weight updates of the current outer iteration.
  int mThreads = 1;
  static constexpr int kBlockRun = 64;
  std::vector<int> mBlockNeeds;
  long long mEpoch = 0;

  CMatrix<float> mGX, mGY;
  // Layout from images: pixel links are not rows of mLinks (their rows are
  // empty) but the grid's; mConstX(x, y) and mConstY(x, y) are the constant
  // weights of the links (x, y)-(x+1, y) and (x, y)-(x, y+1), whose varying
  // weights are mGX(x, y) and mGY(x, y).
  bool mImageLayout = false;
  CMatrix<float> mConstX, mConstY;
};

#endif
