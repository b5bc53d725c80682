// The flat layout of CFlatSolver: build copies the hierarchy into the flat
// arrays, writeBack copies the result back into the nodes; solve runs the
// outer iterations.

#include "solver/CFlatSolver.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <omp.h>

#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "solver/internal/SORUpdate.h"

namespace {

// Compares bit patterns, not values: +0 and -0 differ here, while two NaNs with the same bits
// count as equal. markCompactPixels thus treats two weights as one only when swapping them could
// not change a single bit of a result.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Position of aNode in aLayer (through the rule that node i has label i),
// or -1 when aNode is not a node of aLayer.
int positionIn(const CSuperpixelLayer& aLayer, const CSuperpixel* aNode) {
  if (aNode == nullptr) return -1;
  const int label = aNode->getLabel();
  // The range test has to come before the lookup. The pointer comparison then catches a node of
  // another layer whose label happens to be a valid position here.
  if (label < 0 || label >= aLayer.size() || aLayer.getSP()[label] != aNode) return -1;
  return label;
}

// Checks that the hierarchy sLabImg is in the form the flat sweeps rely on
// (a pixel layer of aWidth columns in raster order, aLabelCount values in
// every node, links only within a layer and to the adjacent layers, as the
// builders make them) and counts it: the first node of every layer, then
// all nodes, in aLayerStart, the link slots in aLinks. False when it is not
// (or when the counts exceed an int).
bool countHierarchy(const CHierarchy& sLabImg, int aWidth, int aLabelCount, std::vector<int>& aLayerStart,
                    long long& aLinks) {
  const int layers = sLabImg.size();
  const int w = aWidth;
  aLayerStart.assign(layers + 1, 0);
  long long nodes = 0;
  aLinks = 0;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    // The narrowing loses nothing: the limit tested below was already passed for all earlier
    // layers.
    aLayerStart[il] = (int)nodes;
    nodes += layer.size();
    // Keeps nodes times labels within an int. With 21 labels, for example, at most 102261126 nodes
    // pass. The division needs aLabelCount >= 1, which build checks before calling.
    if (nodes > 0x7fffffff / aLabelCount) return false;
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      if (node == nullptr || node->getValues().size() != aLabelCount) return false;
      if (il == 0) {
        if (!node->getChildren().empty()) return false;
        // Raster order means position p = y * w + x. In a picture 4 wide, position 6 must be the
        // pixel (2, 1).
        if ((int)node->getX() != p % w || (int)node->getY() != p / w) return false;
      }
      for (const CSuperpixel* n : node->getNeighbours())
        if (positionIn(layer, n) < 0) return false;
      for (const CSuperpixel* c : node->getChildren())
        if (il == 0 || positionIn(*sLabImg.getLayer(il - 1), c) < 0 || c->getParent() != node) return false;
      if (node->getParent() != nullptr && (il + 1 >= layers || positionIn(*sLabImg.getLayer(il + 1), node->getParent()) < 0))
        return false;
      // One slot per neighbour and child, plus one for a parent. copyHierarchy advances its rows
      // by the same sum, so the two must change together or the slots allocated in build no longer
      // match.
      aLinks += (long long)node->getNeighbours().size() + (long long)node->getChildren().size() +
                (node->getParent() != nullptr ? 1 : 0);
      if (aLinks > 0x7fffffff) return false;
    }
  }
  // The extra last entry closes the last layer, so layer il always spans aLayerStart[il] up to
  // aLayerStart[il + 1].
  aLayerStart[layers] = (int)nodes;
  return true;
}

}  // namespace

// All checks come before the first member is written, so a false return leaves the solver as it
// was. The hierarchy is only read here; the results reach its nodes through writeBack.
bool CFlatSolver::build(const CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                        const CMatrix<float>& aDataWeight, int aLabelCount, const SORParameters& aParameters) {
  const int layers = sLabImg.size();
  const int L = aLabelCount;
  const int w = aLabels.xSize();
  const int h = aLabels.ySize();
  if (layers < 1 || L < 1 || w < 1 || h < 1 || aLabels.zSize() != L) return false;
  if (aConf.xSize() != w || aConf.ySize() != h) return false;
  if (aDataWeight.xSize() < w || aDataWeight.ySize() < h) return false;
  const CSuperpixelLayer& pixels = *sLabImg.getLayer(0);
  // Multiplied as long long because w * h could overflow an int. Once this holds, every pixel has
  // exactly one node, and the int product for mPixels below is in range.
  if ((long long)pixels.size() != (long long)w * h) return false;
  std::vector<int> layerStart;
  long long links = 0;
  if (!countHierarchy(sLabImg, w, L, layerStart, links)) return false;

  mLabels = L;
  mNodes = layerStart[layers];
  mPixels = w * h;
  mWidth = w;
  mHeight = h;
  mParameters = aParameters;
  mOneMinusAlpha = 1.0f - aParameters.alpha;
  mOneMinusOmega = 1.0f - aParameters.omega;
  mLayerStart = layerStart;

  const size_t N = (size_t)mNodes;
  // Rounds the label count up to whole groups of lanes. With 8 lanes, 10 labels would take (10 +
  // 7) / 8 = 2 groups, and the 6 spare lanes start at 0.
  mGroups = (L + kLanes - 1) / kLanes;
  mValues.assign(N * mGroups * kLanes, 0.0f);
  mLinks.allocate(0, N, (size_t)links);
  mStep.assign(N, 0.0f);
  mNodeFlags.assign(N, 0);

  // The order matters: the steps after this one read the copied links, markGridPixels needs
  // mGridLinks, and markCompactPixels needs the flags markGridPixels sets.
  copyHierarchy(sLabImg);
  findPixelSources();
  mGridLinks = pixelLinksOnGrid();
  findBlockNeeds();
  markGridPixels();
  markCompactPixels();

  mGX.setSize(w, h);
  mGY.setSize(w, h);
  mImageLayout = false;
  mConstX.setSize(0, 0);
  mConstY.setSize(0, 0);
  // Comes last because it uses mParameters and mPixels and adds its own bit to node flags that
  // markGridPixels assigns outright. The sizes were checked above, so the result is not tested.
  setDataTerm(aConf, aLabels, aDataWeight);
  return true;
}

// Works in two passes. The first adds up the link counts one node after another to get each node's
// first slot; after that no node's position depends on another's, and the second pass can fill the
// slots in parallel.
void CFlatSolver::copyHierarchy(const CHierarchy& sLabImg) {
  const int layers = sLabImg.size();
  const int L = mLabels;
  const size_t N = (size_t)mNodes;
  const std::vector<int>& layerStart = mLayerStart;
  // Rows first; then the nodes of a layer are copied independently.
  int rowStart = 0;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      mLinks.row[layerStart[il] + p] = rowStart;
      rowStart += (int)node->getNeighbours().size() + (int)node->getChildren().size() + (node->getParent() != nullptr ? 1 : 0);
    }
  }
  // The closing entry lets row[i + 1] end the slots of the last node too.
  mLinks.row[N] = rowStart;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    const int base = layerStart[il];
#pragma omp parallel for schedule(static) if (layer.size() >= kParallelCopyMin)
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      const int i = base + p;
      for (int k = 0; k < L; k++) mValues[valueIndex(k, i, N)] = node->getValues()(k);
      // The slots of a node run neighbours, children, parent. A pixel with 4 neighbours and a
      // parent, starting at r, has childStart and parentSlot both r + 4, and the next row starts
      // at r + 5.
      int slot = mLinks.row[i];
      const std::vector<CSuperpixel*>& neighbours = node->getNeighbours();
      for (size_t j = 0; j < neighbours.size(); j++, slot++) {
        mLinks.target[slot] = base + neighbours[j]->getLabel();
        mLinks.constant[slot] = node->getConstDiffusivityNeighbour((int)j);
        mLinks.varying[slot] = node->getDiffusivityNeighbour((int)j);
      }
      mLinks.childStart[i] = slot;
      const std::vector<CSuperpixel*>& children = node->getChildren();
      for (size_t j = 0; j < children.size(); j++, slot++) {
        // Layer il - 1 exists whenever this runs, since countHierarchy refuses a pixel layer with
        // children.
        mLinks.target[slot] = layerStart[il - 1] + children[j]->getLabel();
        mLinks.constant[slot] = node->getConstDiffusivityChildren((int)j);
        mLinks.varying[slot] = node->getDiffusivityChildren((int)j);
      }
      // Without a parent this equals row[i + 1], the first slot of the next node, so it may be
      // used as a slot only when the node has a parent. As the end of the children it holds either
      // way.
      mLinks.parentSlot[i] = slot;
      mLinks.constParent[i] = node->getConstDiffusivityParent();
      mLinks.varyingParent[i] = node->getDiffusivityParent();
      if (node->getParent() != nullptr) {
        mLinks.parent[i] = layerStart[il + 1] + node->getParent()->getLabel();
        mLinks.target[slot] = mLinks.parent[i];
      }
    }
  }
}

void CFlatSolver::findPixelSources() {
  const int w = mWidth;
  // As the pixel-layer weight update decides it from the two ends' positions.
  mPixelSource.assign((size_t)(mPixels > 0 ? mLinks.row[mPixels] : 0), -1);
#pragma omp parallel for schedule(static) if (mPixels >= kParallelCopyMin)
  for (int i = 0; i < mPixels; i++) {
    for (int s = mLinks.row[i]; s < mLinks.childStart[i]; s++) {
      const int t = mLinks.target[s];
      int x = 0, y = 0;
      const int map = CSuperpixelLayer::pixelLinkEntry(i % w, i / w, t % w, t / w, x, y);
      // Both maps share one index range, the second starting at mPixels. In a 4 x 3 picture, entry
      // (1, 2) is 9 in the first map and 12 + 9 = 21 in the second; -1 marks a link with no entry.
      mPixelSource[s] = map == 0 ? -1 : (map == 1 ? 0 : mPixels) + y * w + x;
    }
  }
}

bool CFlatSolver::pixelLinksOnGrid() const {
  const int w = mWidth;
  for (int i = 0; i < mPixels; i++)
    for (int j = mLinks.row[i]; j < mLinks.childStart[i]; j++) {
      const int t = mLinks.target[j];
      // The column tests reject links that wrap around a row end. In a picture 4 wide, pixels 3
      // and 4 are consecutive in raster order but lie on different rows.
      const bool grid = (t == i - w) || (t == i + w) || (t == i - 1 && i % w != 0) || (t == i + 1 && t % w != 0);
      if (!grid) return false;
    }
  return true;
}

void CFlatSolver::findBlockNeeds() {
  // Each entry becomes one more than the largest parent index in its block: parents 120 and 123
  // give 124. The division drops a last, partly filled block, so those pixels have no entry.
  mBlockNeeds.assign((size_t)(mPixels / kBlockNodes), 0);
  for (int i = 0; i < (int)mBlockNeeds.size() * kBlockNodes; i++)
    if (mLinks.parent[i] + 1 > mBlockNeeds[i / kBlockNodes]) mBlockNeeds[i / kBlockNodes] = mLinks.parent[i] + 1;
}

void CFlatSolver::markGridPixels() {
  // The targets compared below cannot tell a left neighbour from the last pixel of the row above;
  // only mGridLinks rules out such wrapped links.
  if (!mGridLinks) return;
  const int w = mWidth;
  for (int i = 0; i < mPixels; i++) {
    // A grid pixel has exactly the links up, left, down, right and parent, in that order. Border
    // pixels lack a neighbour and stay unflagged, as does any pixel whose links come in another
    // order.
    const int r = mLinks.row[i];
    if (mLinks.row[i + 1] - r == 5 && mLinks.childStart[i] == r + 4 && mLinks.parentSlot[i] == r + 4 && mLinks.parent[i] >= 0 &&
        mLinks.target[r] == i - w && mLinks.target[r + 1] == i - 1 && mLinks.target[r + 2] == i + w && mLinks.target[r + 3] == i + 1)
      mNodeFlags[i] = kGridPixel;
  }
}

// Checks that the weights a grid pixel holds towards the pixels below and to its right are, bit
// for bit, those they hold back towards it. It is all or nothing: one mismatch and no pixel gets
// kCompactPixel.
void CFlatSolver::markCompactPixels() {
  const int w = mWidth;
  bool compact = mGridLinks;
  for (int i = 0; i < mPixels && compact; i++) {
    if (!(mNodeFlags[i] & kGridPixel)) continue;
    const int r = mLinks.row[i];
    // The first slot of the pixel below must be its link up. The row exists because the grid pixel
    // i has a link to i + w.
    const int below = mLinks.row[i + w];
    if (mLinks.target[below] != i || !sameBits(mLinks.constant[below], mLinks.constant[r + 2])) compact = false;
    // The pixel to the right may lie on the border, where its link back can be in any slot, so its
    // neighbours are searched. Starting from false makes a missing link back count as a mismatch.
    bool right = false;
    for (int t = mLinks.row[i + 1]; t < mLinks.childStart[i + 1]; t++)
      if (mLinks.target[t] == i) right = sameBits(mLinks.constant[t], mLinks.constant[r + 3]);
    if (!right) compact = false;
  }
  if (compact) {
    for (int i = 0; i < mPixels; i++)
      if (mNodeFlags[i] & kGridPixel) mNodeFlags[i] |= kCompactPixel;
    mGridRecords.assign((size_t)mPixels, GridRecord());
  } else {
    // Swapping with an empty vector gives back the memory of an earlier build, which clear() would
    // keep.
    std::vector<GridRecord>().swap(mGridRecords);
  }
}

bool CFlatSolver::setDataTerm(const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                              const CMatrix<float>& aDataWeight) {
  if (aLabels.xSize() != mWidth || aLabels.ySize() != mHeight || aLabels.zSize() != mLabels) return false;
  // The weights must be set before the planes: this call clears the right-hand sides and their
  // flags, and setDataPlane multiplies by the new weights.
  if (!setDataWeights(aConf, aDataWeight)) return false;
  CMatrix<float> plane(mWidth, mHeight);
  for (int k = 0; k < mLabels; k++) {
    aLabels.getMatrix(plane, k);
    setDataPlane(k, plane);
  }
  return true;
}

// After a successful call every right-hand side is 0, so each label's plane has to be set again.
// On a size mismatch nothing is changed.
bool CFlatSolver::setDataWeights(const CMatrix<float>& aConf, const CMatrix<float>& aDataWeight) {
  const int w = mWidth;
  if (aConf.xSize() != w || aConf.ySize() != mHeight) return false;
  if (aDataWeight.xSize() < w || aDataWeight.ySize() < mHeight) return false;
  const float aAlpha = mParameters.alpha;
  mDataWeight.assign((size_t)mPixels, 0.0f);
  mRhs.assign((size_t)mPixels * mGroups * kLanes, 0.0f);
#pragma omp parallel for schedule(static) if (mPixels >= kParallelCopyMin)
  for (int y = 0; y < mHeight; y++)
    for (int x = 0, i = y * w; x < w; x++, i++) {
      mDataWeight[i] = pixelDataWeight(aAlpha, aDataWeight(x, y), aConf(x, y));
      // Clears only the data bit; the grid and compact marks from build stay valid because the
      // links have not changed.
      mNodeFlags[i] = (unsigned char)(mNodeFlags[i] & ~kReadRhs);
    }
  return true;
}

// Returns without a change when the label or the size does not fit. Calls for different labels
// must not overlap in time, since they update the same flag byte of a pixel.
void CFlatSolver::setDataPlane(int k, const CMatrix<float>& aLabel) {
  if (k < 0 || k >= mLabels || aLabel.xSize() != mWidth || aLabel.ySize() != mHeight) return;
  const float* label = aLabel.data();
#pragma omp parallel for schedule(static) if (mPixels >= kParallelCopyMin)
  for (int i = 0; i < mPixels; i++) {
    const float rhs = mDataWeight[i] * label[i];
    mRhs[valueIndex(k, i, mPixels)] = rhs;
    // Tests the bits rather than the value, so that -0 also counts as data. The flag is only ever
    // added here: one label with data makes the pixel's right-hand sides read for all labels,
    // until setDataWeights clears it.
    uint32_t bits;
    std::memcpy(&bits, &rhs, sizeof bits);
    // Most pixels carry no data: their right-hand sides (all +0) are not read.
    if (bits != 0) mNodeFlags[i] = (unsigned char)(mNodeFlags[i] | kReadRhs);
  }
}

void CFlatSolver::solve() {
  // Taken afresh for every solve, so a fallback to one thread in an earlier solve does not carry
  // over.
  mThreads = omp_get_max_threads();
  int waitingIterations = 0;  // consecutive outer iterations with much waiting
  for (int iter = 1; iter <= mParameters.outerIterations; iter++) {
    mWaits.longWaits.store(0, std::memory_order_relaxed);
    mWaits.nanoseconds.store(0, std::memory_order_relaxed);
    updateWeights();
    int done = 0;
    if (iter == 1 && mThreads > 1) {
      // The first inner iteration alone tells whether the threads get their
      // processors (running the inner iterations in parts sweeps the same).
      innerIterations(1);
      done = 1;
      if (mWaits.longWaits.load(std::memory_order_relaxed) >= kLongWaitLimit) mThreads = 1;
    }
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Restarted so that the waiting time covers the same span as the clock. The count of long
    // waits is kept, so those of the first inner iteration still count below.
    mWaits.nanoseconds.store(0, std::memory_order_relaxed);
    innerIterations(kInnerIterations - done);
    const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
    // Threads that keep waiting for one another share their processors with
    // other processes: the rest of this solve runs on one thread, which
    // gives the same values. One long wait or one outer iteration with much
    // waiting can be a passing hiccup of the system; repeated ones are not.
    const double waitShare =
        (double)mWaits.nanoseconds.load(std::memory_order_relaxed) / ((double)took.count() * mThreads + 1.0);
    // The share is waiting time over elapsed time times threads: 8 ms waited in all by 4 threads
    // during 10 ms is 8 / 40 = 0.2. The added 1.0 avoids a division by zero, and one iteration
    // below the limit restarts the count.
    waitingIterations = waitShare >= kWaitShareLimit ? waitingIterations + 1 : 0;
    if (mThreads > 1 && (mWaits.longWaits.load(std::memory_order_relaxed) >= kLongWaitLimit ||
                         waitingIterations >= kWaitingIterationsLimit))
      mThreads = 1;
  }
}

// Expects the hierarchy build was given, with its nodes and links unchanged: nodes are found by
// layer and position alone, and nothing is checked. Values and varying weights are written; the
// constant weights are not.
void CFlatSolver::writeBack(CHierarchy& sLabImg) const {
  const size_t N = (size_t)mNodes;
  const int layers = (int)mLayerStart.size() - 1;
  for (int il = 0; il < layers; il++) {
    CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    const int base = mLayerStart[il];
#pragma omp parallel for schedule(static) if (layer.size() >= kParallelCopyMin)
    for (int p = 0; p < layer.size(); p++) {
      CSuperpixel* node = layer.getSP()[p];
      const int i = base + p;
      for (int k = 0; k < mLabels; k++) node->setValue(mValues[valueIndex(k, i, N)], k);
      // The position within the node's own list restarts for the children, while the slot s runs
      // on in the order copyHierarchy filled.
      int j = 0;
      for (int s = mLinks.row[i]; s < mLinks.childStart[i]; s++) node->setDiffusivityNeighbour(mLinks.varying[s], j++);
      j = 0;
      for (int s = mLinks.childStart[i]; s < mLinks.parentSlot[i]; s++) node->setDiffusivityChildren(mLinks.varying[s], j++);
      node->setDiffusivityParent(mLinks.varyingParent[i]);
    }
  }
}
