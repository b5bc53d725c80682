#include "CFlatSolver.h"

#include <omp.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "CFilter.h"
#include "CProjection.h"
#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "Globals.h"

namespace {

const int maxInnerIter = 10;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Position of aNode in aLayer (through the rule that node i has label i),
// or -1 when aNode is not a node of aLayer.
int positionIn(const CSuperpixelLayer& aLayer, const CSuperpixel* aNode) {
  if (aNode == nullptr) return -1;
  const int label = aNode->getLabel();
  if (label < 0 || label >= aLayer.size() || aLayer.getSP()[label] != aNode) return -1;
  return label;
}

}  // namespace

bool CFlatSolver::build(const CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                        float aAlpha) {
  const int layers = sLabImg.size();
  const int L = mLabNo;
  const int w = aLabels.xSize();
  const int h = aLabels.ySize();
  if (layers < 1 || L < 1 || w < 1 || h < 1 || aLabels.zSize() != L) return false;
  if (aConf.xSize() != w || aConf.ySize() != h) return false;
  if (mweight.xSize() < w || mweight.ySize() < h) return false;
  const CSuperpixelLayer& pixels = *sLabImg.getLayer(0);
  if ((long long)pixels.size() != (long long)w * h) return false;

  // Node numbering and a first pass over the structure: positions, value
  // counts and the layer of every link.
  std::vector<int> layerStart(layers + 1, 0);
  long long nodes = 0;
  long long links = 0;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    layerStart[il] = (int)nodes;
    nodes += layer.size();
    if (nodes > 0x7fffffff / L) return false;
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      if (node == nullptr || node->getValues().size() != L) return false;
      if (il == 0) {
        if (!node->getChildren().empty()) return false;
        if ((int)node->getX() != p % w || (int)node->getY() != p / w) return false;
      }
      for (const CSuperpixel* n : node->getNeighbours())
        if (positionIn(layer, n) < 0) return false;
      for (const CSuperpixel* c : node->getChildren())
        if (il == 0 || positionIn(*sLabImg.getLayer(il - 1), c) < 0 || c->getParent() != node) return false;
      if (node->getParent() != nullptr && (il + 1 >= layers || positionIn(*sLabImg.getLayer(il + 1), node->getParent()) < 0))
        return false;
      links += (long long)node->getNeighbours().size() + (long long)node->getChildren().size() +
               (node->getParent() != nullptr ? 1 : 0);
      if (links > 0x7fffffff) return false;
    }
  }
  layerStart[layers] = (int)nodes;

  mLabels = L;
  mNodes = (int)nodes;
  mPixels = w * h;
  mWidth = w;
  mHeight = h;
  mAlpha = aAlpha;
  mOneMinusAlpha = 1.0f - aAlpha;
  mLayerStart = layerStart;

  const size_t N = (size_t)mNodes;
  mGroups = (L + kLanes - 1) / kLanes;
  mValues.assign(N * mGroups * kLanes, 0.0f);
  mRow.assign(N + 1, 0);
  mChildStart.assign(N, 0);
  mParentSlot.assign(N, 0);
  mTarget.assign((size_t)links, 0);
  mConst.assign((size_t)links, 0.0f);
  mVarying.assign((size_t)links, 0.0f);
  mWeight.assign((size_t)links, 0.0f);
  mParent.assign(N, -1);
  mConstParent.assign(N, 0.0f);
  mVaryingParent.assign(N, 0.0f);
  mStep.assign(N, 0.0f);
  mFrozen.assign(N, 0);

  // Rows first; then the nodes of a layer are copied independently.
  int rowStart = 0;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      mRow[layerStart[il] + p] = rowStart;
      rowStart += (int)node->getNeighbours().size() + (int)node->getChildren().size() + (node->getParent() != nullptr ? 1 : 0);
    }
  }
  mRow[N] = rowStart;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    const int base = layerStart[il];
#pragma omp parallel for schedule(static) if (layer.size() >= kParallelCopyMin)
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      const int i = base + p;
      for (int k = 0; k < L; k++) mValues[valueIndex(k, i, N)] = node->getValues()(k);
      int slot = mRow[i];
      const std::vector<CSuperpixel*>& neighbours = node->getNeighbours();
      for (size_t j = 0; j < neighbours.size(); j++, slot++) {
        mTarget[slot] = base + neighbours[j]->getLabel();
        mConst[slot] = node->getConstDiffusivityNeighbour((int)j);
        mVarying[slot] = node->getDiffusivityNeighbour((int)j);
      }
      mChildStart[i] = slot;
      const std::vector<CSuperpixel*>& children = node->getChildren();
      for (size_t j = 0; j < children.size(); j++, slot++) {
        mTarget[slot] = layerStart[il - 1] + children[j]->getLabel();
        mConst[slot] = node->getConstDiffusivityChildren((int)j);
        mVarying[slot] = node->getDiffusivityChildren((int)j);
      }
      mParentSlot[i] = slot;
      mConstParent[i] = node->getConstDiffusivityParent();
      mVaryingParent[i] = node->getDiffusivityParent();
      if (node->getParent() != nullptr) {
        mParent[i] = layerStart[il + 1] + node->getParent()->getLabel();
        mTarget[slot] = mParent[i];
      }
    }
  }

  // Where each pixel link reads its varying weight, as the pixel-layer
  // weight update decides it from the two ends' positions.
  mPixelSource.assign((size_t)(mPixels > 0 ? mRow[mPixels] : 0), -1);
#pragma omp parallel for schedule(static) if (mPixels >= kParallelCopyMin)
  for (int i = 0; i < mPixels; i++) {
    const int x1 = i % w, y1 = i / w;
    for (int s = mRow[i]; s < mChildStart[i]; s++) {
      const int t = mTarget[s];
      const int x2 = t % w, y2 = t / w;
      int source = -1;
      if (x1 < x2)
        source = y1 * w + x1;
      else if (x1 > x2)
        source = y1 * w + x2;
      if (y1 < y2)
        source = mPixels + y1 * w + x1;
      else if (y1 > y2)
        source = mPixels + y2 * w + x1;
      mPixelSource[s] = source;
    }
  }

  // Whether every pixel link joins grid neighbours (the strip order of the
  // pixel sweep relies on it).
  mGridLinks = true;
  for (int i = 0; i < mPixels && mGridLinks; i++)
    for (int j = mRow[i]; j < mChildStart[i]; j++) {
      const int t = mTarget[j];
      const bool grid = (t == i - w) || (t == i + w) || (t == i - 1 && i % w != 0) || (t == i + 1 && t % w != 0);
      if (!grid) {
        mGridLinks = false;
        break;
      }
    }

  // For every block of pixels wholly below the superpixels: the end of the
  // range of nodes whose sweep must be done before the block is projected
  // (one past its pixels' largest parent; 0 without parents).
  mBlockNeeds.assign((size_t)(mPixels / kBlockNodes), 0);
  for (int i = 0; i < (int)mBlockNeeds.size() * kBlockNodes; i++)
    if (mParent[i] + 1 > mBlockNeeds[i / kBlockNodes]) mBlockNeeds[i / kBlockNodes] = mParent[i] + 1;

  // Pixels whose links are exactly up, left, down, right and the parent, in
  // this order (all but the border as the pixel layer is built): their
  // sweep takes the linked nodes from the position and the parent table.
  if (mGridLinks)
    for (int i = 0; i < mPixels; i++) {
      const int r = mRow[i];
      if (mRow[i + 1] - r == 5 && mChildStart[i] == r + 4 && mParentSlot[i] == r + 4 && mParent[i] >= 0 &&
          mTarget[r] == i - w && mTarget[r + 1] == i - 1 && mTarget[r + 2] == i + w && mTarget[r + 3] == i + 1)
        mFrozen[i] = kGridPixel;
    }

  // Where the constant weights of both directions of every link of such
  // pixels agree bit for bit (so do the varying ones, read from one map
  // place), a link's weight is kept once, with the pixel below or to the
  // right: the records hold the weights up and left, the parent's and the
  // step.
  bool compact = mGridLinks;
  for (int i = 0; i < mPixels && compact; i++) {
    if (!(mFrozen[i] & kGridPixel)) continue;
    const int r = mRow[i];
    const int below = mRow[i + w];
    if (mTarget[below] != i || !sameBits(mConst[below], mConst[r + 2])) compact = false;
    bool right = false;
    for (int t = mRow[i + 1]; t < mChildStart[i + 1]; t++)
      if (mTarget[t] == i) right = sameBits(mConst[t], mConst[r + 3]);
    if (!right) compact = false;
  }
  if (compact) {
    for (int i = 0; i < mPixels; i++)
      if (mFrozen[i] & kGridPixel) mFrozen[i] |= kCompactPixel;
    mGridRecords.assign((size_t)mPixels, GridRecord());
  } else {
    std::vector<GridRecord>().swap(mGridRecords);
  }

  // Data term.
  mDataWeight.assign((size_t)mPixels, 0.0f);
  mRhs.assign((size_t)mPixels * mGroups * kLanes, 0.0f);
  for (int i = 0; i < mPixels; i++) {
    const int x = i % w, y = i / w;
    const float d = aConf(x, y) == 1.0f ? 1.0f : 0.0f;
    const float W = mweight(x, y);
    const float dataWeight = aAlpha * W * d;
    mDataWeight[i] = dataWeight;
    bool zero = true;
    for (int k = 0; k < L; k++) {
      const float rhs = dataWeight * aLabels(x, y, k);
      mRhs[valueIndex(k, i, mPixels)] = rhs;
      uint32_t bits;
      std::memcpy(&bits, &rhs, sizeof bits);
      zero = zero && bits == 0;
    }
    // Most pixels carry no data: their right-hand sides (all +0) are not read.
    if (!zero) mFrozen[i] |= kReadRhs;
  }

  if (mGroups > 1) mLabelImage.setSize(w, h, L);
  mGX.setSize(w, h);
  mGY.setSize(w, h);
  return true;
}

void CFlatSolver::updateWeights() {
  const int L = mLabels;
  const size_t N = (size_t)mNodes;
  const int layers = (int)mLayerStart.size() - 1;

  // Pixel layer: link maps of the current label image.
  if (mGroups == 1) {
    pixelLinkMaps();
  } else {
    for (int k = 0; k < L; k++) {
      float* dst = mLabelImage.data() + (size_t)k * mPixels;
      for (int i = 0; i < mPixels; i++) dst[i] = mValues[valueIndex(k, i, N)];
    }
    CSuperpixelLayer::diffusivities_fl(mLabelImage, mGX, mGY);
  }
  const float* gx = mGX.data();
  const float* gy = mGY.data();
  const int pixelSlots = (int)mPixelSource.size();
#pragma omp parallel for schedule(static)
  for (int s = 0; s < pixelSlots; s++) {
    const int source = mPixelSource[s];
    if (source >= 0) mVarying[s] = source < mPixels ? gx[source] : gy[source - mPixels];
  }

  // Superpixel layers: neighbours and children from the label vectors; a
  // child's parent weight equals its parent's weight towards it.
  for (int il = 1; il < layers; il++) {
    const int begin = mLayerStart[il];
    const int end = mLayerStart[il + 1];
    if (mGroups == 1) {
      // The labels of a node are one vector: the squares of the differences
      // are added up in label order, then the reciprocal roots of a row.
      typedef float V4 __attribute__((vector_size(16)));
      const float* const values = mValues.data();
#pragma omp parallel for schedule(static)
      for (int i = begin; i < end; i++) {
        V4 own;
        std::memcpy(&own, values + (size_t)i * kLanes, sizeof own);
        for (int s = mRow[i]; s < mParentSlot[i]; s++) {
          V4 other;
          std::memcpy(&other, values + (size_t)mTarget[s] * kLanes, sizeof other);
          const V4 d = own - other;
          const V4 squares = d * d;
          float sum = 0.0f;
          for (int k = 0; k < L; k++) sum += squares[k];
          mVarying[s] = sum;
        }
        CSuperpixelLayer::diffusivities_fl(mVarying.data() + mRow[i], mParentSlot[i] - mRow[i]);
        for (int s = mChildStart[i]; s < mParentSlot[i]; s++) mVaryingParent[mTarget[s]] = mVarying[s];
      }
      continue;
    }
#pragma omp parallel
    {
      std::vector<float> own(L), other(L);
#pragma omp for schedule(static)
      for (int i = begin; i < end; i++) {
        for (int k = 0; k < L; k++) own[k] = mValues[valueIndex(k, i, N)];
        for (int s = mRow[i]; s < mParentSlot[i]; s++) {
          const int t = mTarget[s];
          for (int k = 0; k < L; k++) other[k] = mValues[valueIndex(k, t, N)];
          const float diff = diffusivityOf(own.data(), other.data(), L, 1);
          mVarying[s] = diff;
          if (s >= mChildStart[i]) mVaryingParent[t] = diff;
        }
      }
    }
  }

  // Link weights, weight sums and relaxation steps of every node.
#pragma omp parallel for schedule(static)
  for (int i = 0; i < mNodes; i++) {
    float sum = 0.0f;
    for (int s = mRow[i]; s < mParentSlot[i]; s++) {
      const float a = mConst[s] * mVarying[s];
      mWeight[s] = a;
      sum += a;
    }
    const float a = mConstParent[i] * mVaryingParent[i];
    if (mParent[i] >= 0) mWeight[mParentSlot[i]] = a;
    sum += a;
    const float md = i < mPixels ? mDataWeight[i] + mOneMinusAlpha * sum : sum;
    mFrozen[i] = (unsigned char)((mFrozen[i] & ~kFrozen) | (md == 0.0f ? kFrozen : 0));
    mStep[i] = mOmega / md;
    if (i < mPixels && !mGridRecords.empty()) {
      GridRecord& record = mGridRecords[i];
      record.up = record.left = 0.0f;
      for (int s = mRow[i]; s < mChildStart[i]; s++) {
        if (mTarget[s] == i - mWidth) record.up = mWeight[s];
        if (mTarget[s] == i - 1) record.left = mWeight[s];
      }
      record.parent = a;
      record.step = mStep[i];
    }
  }
}

// CSuperpixelLayer::diffusivities_fl of the values of one label group, read
// in place: the labels of a pixel are the lanes of one vector, every lane
// performs the float operations of its channel, and the channels' terms are
// added up in label order as there.
void CFlatSolver::pixelLinkMaps() {
  typedef float V4 __attribute__((vector_size(16)));
  const int n = mWidth, m = mHeight, L = mLabels;
  const float* const values = mValues.data();
  CDerivative<float> derivative(3);
  const float fm = derivative(-1), f0 = derivative(0), fp = derivative(1);
  float* const rx = mGX.data();
  float* const ry = mGY.data();
  auto load = [values](int i) {
    V4 x;
    std::memcpy(&x, values + (size_t)i * kLanes, sizeof x);
    return x;
  };
  // 0 + the terms of the L labels, in label order.
  auto channelSum = [L](V4 t) {
    float sum = 0.0f;
    for (int k = 0; k < L; k++) sum += t[k];
    return sum;
  };
#pragma omp parallel for schedule(static) if ((long long)n * m >= kParallelCopyMin)
  for (int y = 0; y < m; y++) {
    float* const outX = rx + (size_t)y * n;
    float* const outY = ry + (size_t)y * n;
    const int row = y * n;
    const int up = NFilter::mirror(y - 1, m) * n;
    const int down = NFilter::mirror(y + 1, m) * n;
    const V4 zero = {};
    // Derivative along y at (x, y).
    auto gradAlongY = [&](int x) {
      V4 sum = zero;
      sum += fm * load(up + x);
      sum += f0 * load(row + x);
      sum += fp * load(down + x);
      return sum;
    };
    V4 left = gradAlongY(0);
    for (int x = 0; x < n - 1; x++) {
      const V4 right = gradAlongY(x + 1);
      const V4 gradX = load(row + x + 1) - load(row + x);
      const V4 gradY = 0.5f * (left + right);
      outX[x] = channelSum(gradX * gradX + gradY * gradY);
      left = right;
    }
    outX[n - 1] = 0.0f;
    if (y < m - 1) {
      const int next = row + n;
      // Derivative along x at (x, r) for the row starting at node r.
      auto gradAlongX = [&](int r, int x) {
        V4 sum = zero;
        sum += fm * load(r + (x > 0 ? x - 1 : NFilter::mirror(x - 1, n)));
        sum += f0 * load(r + x);
        sum += fp * load(r + (x < n - 1 ? x + 1 : NFilter::mirror(x + 1, n)));
        return sum;
      };
      for (int x = 0; x < n; x++) {
        const V4 gradX = 0.5f * (gradAlongX(row, x) + gradAlongX(next, x));
        const V4 gradY = load(next + x) - load(row + x);
        outY[x] = channelSum(gradX * gradX + gradY * gradY);
      }
    } else {
      for (int x = 0; x < n; x++) outY[x] = 0.0f;
    }
    CSuperpixelLayer::diffusivities_fl(outX, n);
    CSuperpixelLayer::diffusivities_fl(outY, n);
  }
}

namespace {

// Barrier of the solver's threads that spins briefly and then yields the
// processor, so that a thread waiting for a descheduled partner on a busy
// machine does not hold the core that partner needs.
class CYieldingBarrier {
public:
  explicit CYieldingBarrier(int aThreads) : mThreads(aThreads) {}
  void wait() {
    const unsigned generation = mGeneration.load(std::memory_order_acquire);
    if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == mThreads) {
      mArrived.store(0, std::memory_order_relaxed);
      mGeneration.store(generation + 1, std::memory_order_release);
      return;
    }
    for (int spin = 0; mGeneration.load(std::memory_order_acquire) == generation; spin++)
      if (spin > 2000) std::this_thread::yield();
  }

private:
  const int mThreads;
  std::atomic<int> mArrived{0};
  std::atomic<unsigned> mGeneration{0};
};

// Waits until aFlag holds at least aValue, yielding after a short spin.
void waitFor(const std::atomic<long long>& aFlag, long long aValue) {
  for (int spin = 0; aFlag.load(std::memory_order_acquire) < aValue; spin++)
    if (spin > 2000) std::this_thread::yield();
}

}  // namespace

// The node updates on Lanes adjacent labels of one group (node stride
// kLanes floats, first label aLane of the group). Every lane performs
// exactly the float operations of the node-based update of its label.
template <int Lanes>
struct CFlatSolver::Sweep {
  typedef float Vec __attribute__((vector_size(sizeof(float) * Lanes)));
  float* v;
  const float* rhs;
  const int* row;
  const int* target;
  const float* weight;
  const float* step;
  const unsigned char* frozen;
  const int* parent;
  const GridRecord* grid;
  float oneMinusAlpha, oneMinusOmega;
  int stride;
  int width;

  Sweep(const CFlatSolver& s, int aGroup, int aLane)
      : v(const_cast<float*>(s.mValues.data()) + (size_t)aGroup * s.mNodes * s.kLanes + aLane),
        rhs(s.mRhs.data() + (size_t)aGroup * s.mPixels * s.kLanes + aLane), row(s.mRow.data()),
        target(s.mTarget.data()), weight(s.mWeight.data()), step(s.mStep.data()), frozen(s.mFrozen.data()),
        parent(s.mParent.data()), grid(s.mGridRecords.data()), oneMinusAlpha(s.mOneMinusAlpha), oneMinusOmega(s.mOneMinusOmega),
        stride(s.kLanes), width(s.mWidth) {}

  static Vec load(const float* p) {
    Vec x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
  // The clamp to [0, 1] of CProjection::interval, lane by lane.
  static Vec clamp(Vec x) {
    const Vec zero = {};
    const Vec one = zero + 1.0f;
    return x < zero ? zero : (x > one ? one : x);
  }
  // -(sum over the node's links of weight * linked value), in link order.
  Vec flow(int i) const {
    Vec o = {};
    const int end = row[i + 1];
    for (int j = row[i]; j < end; j++) o = o - weight[j] * load(v + (size_t)target[j] * stride);
    return o;
  }
  __attribute__((always_inline)) void pixel(int i) const {
    const unsigned char flags = frozen[i];
    if (flags & kFrozen) return;
    Vec o;
    float stepI;
    if (flags & kCompactPixel) {
      // The same sum, the weights down and right kept by the pixels there.
      const GridRecord& r = grid[i];
      o = Vec{} - r.up * load(v + (size_t)(i - width) * stride);
      o = o - r.left * load(v + (size_t)(i - 1) * stride);
      o = o - grid[i + width].up * load(v + (size_t)(i + width) * stride);
      o = o - grid[i + 1].left * load(v + (size_t)(i + 1) * stride);
      o = o - r.parent * load(v + (size_t)parent[i] * stride);
      stepI = r.step;
    } else if (flags & kGridPixel) {
      // The same sum as flow(i), the linked nodes known.
      const float* w = weight + row[i];
      o = Vec{} - w[0] * load(v + (size_t)(i - width) * stride);
      o = o - w[1] * load(v + (size_t)(i - 1) * stride);
      o = o - w[2] * load(v + (size_t)(i + width) * stride);
      o = o - w[3] * load(v + (size_t)(i + 1) * stride);
      o = o - w[4] * load(v + (size_t)parent[i] * stride);
      stepI = step[i];
    } else {
      o = flow(i);
      stepI = step[i];
    }
    const Vec out = o * oneMinusAlpha;
    float* u = v + (size_t)i * stride;
    Vec data = {};
    if (flags & kReadRhs) data = load(rhs + (size_t)i * stride);
    const Vec result = clamp(oneMinusOmega * load(u) + stepI * (data - out));
    std::memcpy(u, &result, sizeof result);
  }
  __attribute__((always_inline)) void superpixel(int i) const {
    if (frozen[i] & kFrozen) return;
    const Vec zero = {};
    const Vec o = flow(i);
    float* u = v + (size_t)i * stride;
    const Vec result = clamp(oneMinusOmega * load(u) + step[i] * (zero - o));
    std::memcpy(u, &result, sizeof result);
  }
};

// Pixel strips: rows [8 s, 8 s + 8) form strip s. Pixel links join only grid
// neighbours (mGridLinks), so a pixel needs the new values of its upper and
// left neighbours and the old ones of its lower and right neighbours. Within
// a strip the rows advance together, each one column behind the row above;
// strip s + 1 (on another thread) follows strip s, its first row waiting
// until the last row of strip s has passed the column. Every pixel thus
// sees exactly the values it sees in raster order.
namespace {
const int kStripRows = 8;
}

void CFlatSolver::sweepPixelStrip(int aGroup, int aStrip, long long aEpoch) {
  const Sweep<4> sweep(*this, aGroup, 0);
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
    for (int k = kLo; k <= kHi; k++) sweep.pixel((y0 + k) * w + (t - k));
    // The last row has finished column t - (rows - 1); told every few
    // columns, and at the end.
    const int done = t - (rows - 1);
    if (done >= 0 && ((done & 15) == 15 || t == steps - 1)) mine.store(base + done + 1, std::memory_order_release);
  }
}

template <int Lanes>
void CFlatSolver::sweepSuperpixels(int aGroup, int aLane) {
  const Sweep<Lanes> sweep(*this, aGroup, aLane);
  for (int i = mPixels; i < mNodes; i++) sweep.superpixel(i);
}

// The sweep of all superpixel layers for the one group, telling how far it
// has come through the first superpixel layer: (aEpoch << 32) + nodes (in
// the numbering of all nodes) below which every node is done.
void CFlatSolver::sweepSuperpixelsTelling(long long aEpoch) {
  const Sweep<4> sweep(*this, 0, 0);
  const long long base = aEpoch << 32;
  const int firstEnd = mLayerStart.size() > 2 ? mLayerStart[2] : mNodes;
  for (int i = mPixels; i < firstEnd; i++) {
    sweep.superpixel(i);
    if ((i & 63) == 63) mSuperpixelDone.done.store(base + i + 1, std::memory_order_release);
  }
  mSuperpixelDone.done.store(base + firstEnd, std::memory_order_release);
  for (int i = firstEnd; i < mNodes; i++) sweep.superpixel(i);
}

void CFlatSolver::innerIterations(int aCount) {
  const int strips = (mHeight + kStripRows - 1) / kStripRows;
  if ((int)mStripDone.size() != strips) {
    std::vector<StripProgress> fresh(strips);
    mStripDone.swap(fresh);
    for (StripProgress& p : mStripDone) p.done.store(0);
    mEpoch = 0;
  }
  std::unique_ptr<CYieldingBarrier> shared;
#pragma omp parallel
  {
    const int threads = omp_get_num_threads();
    const int thread = omp_get_thread_num();
#pragma omp single
    shared.reset(new CYieldingBarrier(threads));
    CYieldingBarrier& barrier = *shared;
    std::vector<float> block((size_t)(mLabels > 4 ? mLabels : 4) * 12);
    // Superpixel work of this thread when the groups are split: whole
    // groups.
    const int groupFirst = (int)((long long)mGroups * thread / threads);
    const int groupEnd = (int)((long long)mGroups * (thread + 1) / threads);
    // One group and several threads: the first thread sweeps the
    // superpixels with all four lanes while the others project the pixels
    // whose parents that sweep has passed (nothing else reads a pixel's
    // values in that sweep); the superpixels are projected after it.
    const bool overlap = mGroups == 1 && threads > 1;
    const int pixelBlocks = mPixels / kBlockNodes;
    const int blocks = (mNodes + kBlockNodes - 1) / kBlockNodes;
    for (int iter2 = 0; overlap && iter2 < aCount; iter2++) {
      const long long epoch = mEpoch + (long long)iter2 + 1;
      if (mGridLinks) {
        for (int strip = thread; strip < strips; strip += threads) sweepPixelStrip(0, strip, epoch);
      } else if (thread == 0) {
        const Sweep<4> sweep(*this, 0, 0);
        for (int i = 0; i < mPixels; i++) sweep.pixel(i);
      }
      if (thread == 0) mNextBlocks.next.store(0, std::memory_order_relaxed);
      barrier.wait();
      // The pixel blocks are taken in runs from a shared counter; the first
      // thread joins in after its sweep.
      if (thread == 0) sweepSuperpixelsTelling(epoch);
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
          normalizeBlock(b, block.data());
        }
      }
      barrier.wait();
      const int rest = blocks - pixelBlocks;
      const int first = pixelBlocks + (int)((long long)rest * thread / threads);
      const int end = pixelBlocks + (int)((long long)rest * (thread + 1) / threads);
      for (int b = first; b < end; b++) normalizeBlock(b, block.data());
      barrier.wait();
    }
    for (int iter2 = 0; !overlap && iter2 < aCount; iter2++) {
      for (int g = 0; g < mGroups; g++) {
        const long long epoch = mEpoch + (long long)iter2 * mGroups + g + 1;
        if (mGridLinks) {
          for (int strip = thread; strip < strips; strip += threads) sweepPixelStrip(g, strip, epoch);
        } else if (thread == 0) {
          const Sweep<4> sweep(*this, g, 0);
          for (int i = 0; i < mPixels; i++) sweep.pixel(i);
        }
      }
      barrier.wait();
      for (int g = groupFirst; g < groupEnd; g++) sweepSuperpixels<4>(g, 0);
      barrier.wait();
      normalizeRange(thread, threads, block.data());
      barrier.wait();
    }
  }
  mEpoch += (long long)aCount * mGroups;
}

// The simplex projection of the thread's share of the nodes.
void CFlatSolver::normalizeRange(int aThread, int aThreads, float* aBlock) {
  const int blocks = (mNodes + kBlockNodes - 1) / kBlockNodes;
  const int first = (int)((long long)blocks * aThread / aThreads);
  const int end = (int)((long long)blocks * (aThread + 1) / aThreads);
  for (int b = first; b < end; b++) normalizeBlock(b, aBlock);
}

// The simplex projection of the nodes [kBlockNodes b, kBlockNodes (b + 1)).
void CFlatSolver::normalizeBlock(int b, float* aBlock) {
  const int L = mLabels;
  const size_t N = (size_t)mNodes;
  const int P = kLanes;
  const int lanes = kBlockNodes;  // three blocks of four nodes
  float* const values = mValues.data();
  // aBlock: the block's values label by label, twelve nodes side by side.
  float* const block = aBlock;
  {
    const int firstNode = b * lanes;
    const int count = mNodes - firstNode < lanes ? mNodes - firstNode : lanes;
    if (mGroups == 1 && count == lanes) {
      // One group: every node's values are one vector of four; three
      // four-by-four transposes give the block's layout.
      float* const src = values + (size_t)firstNode * P;
      for (int q = 0; q < 3; q++) {
        __m128 r0 = _mm_loadu_ps(src + (q * 4 + 0) * P), r1 = _mm_loadu_ps(src + (q * 4 + 1) * P);
        __m128 r2 = _mm_loadu_ps(src + (q * 4 + 2) * P), r3 = _mm_loadu_ps(src + (q * 4 + 3) * P);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(block + 0 * lanes + q * 4, r0);
        _mm_storeu_ps(block + 1 * lanes + q * 4, r1);
        _mm_storeu_ps(block + 2 * lanes + q * 4, r2);
        _mm_storeu_ps(block + 3 * lanes + q * 4, r3);
      }
      projectOntoSimplexLanes<4, 3>(block, L, lanes);
      for (int q = 0; q < 3; q++) {
        __m128 r0 = _mm_loadu_ps(block + 0 * lanes + q * 4), r1 = _mm_loadu_ps(block + 1 * lanes + q * 4);
        __m128 r2 = _mm_loadu_ps(block + 2 * lanes + q * 4), r3 = _mm_loadu_ps(block + 3 * lanes + q * 4);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(src + (q * 4 + 0) * P, r0);
        _mm_storeu_ps(src + (q * 4 + 1) * P, r1);
        _mm_storeu_ps(src + (q * 4 + 2) * P, r2);
        _mm_storeu_ps(src + (q * 4 + 3) * P, r3);
      }
      return;
    }
    for (int k = 0; k < L; k++) {
      const float* src = values + valueIndex(k, firstNode, N);
      for (int j = 0; j < count; j++) block[(size_t)k * lanes + j] = src[(size_t)j * P];
    }
    if (count == lanes)
      projectOntoSimplexLanes<4, 3>(block, L, lanes);
    else
      for (int j = 0; j < count; j++) projectOntoSimplex(block + j, L, lanes);
    for (int k = 0; k < L; k++) {
      float* dst = values + valueIndex(k, firstNode, N);
      for (int j = 0; j < count; j++) dst[(size_t)j * P] = block[(size_t)k * lanes + j];
    }
  }
}

void CFlatSolver::solve(float aOmega, int maxiter) {
  mOmega = aOmega;
  mOneMinusOmega = 1.0f - aOmega;
  for (int iter = 1; iter <= maxiter; iter++) {
    updateWeights();
    innerIterations(maxInnerIter);
  }
}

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
      int j = 0;
      for (int s = mRow[i]; s < mChildStart[i]; s++) node->setDiffusivityNeighbour(mVarying[s], j++);
      j = 0;
      for (int s = mChildStart[i]; s < mParentSlot[i]; s++) node->setDiffusivityChildren(mVarying[s], j++);
      node->setDiffusivityParent(mVaryingParent[i]);
    }
  }
}
