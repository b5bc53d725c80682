#include "CFlatSolver.h"

#include <omp.h>

#include <cstring>

#include "CProjection.h"
#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "Globals.h"

namespace {

const int maxInnerIter = 10;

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
  // Lanes per group: enough groups for the threads where the labels allow,
  // otherwise four lanes (the fewest instructions per node).
  const int threads = omp_get_max_threads();
  mLanes = 4;
  if (threads > 1)
    for (int lanes : {4, 2, 1})
      if ((L + lanes - 1) / lanes >= threads) {
        mLanes = lanes;
        break;
      }
  if (threads > 1 && L < threads) mLanes = 1;
  mGroups = (L + mLanes - 1) / mLanes;
  mValues.assign(N * mGroups * mLanes, 0.0f);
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

  int slot = 0;
  for (int il = 0; il < layers; il++) {
    const CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    const int base = layerStart[il];
    for (int p = 0; p < layer.size(); p++) {
      const CSuperpixel* node = layer.getSP()[p];
      const int i = base + p;
      for (int k = 0; k < L; k++) mValues[valueIndex(k, i, N)] = node->getValues()(k);
      mRow[i] = slot;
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
        slot++;
      }
    }
  }
  mRow[N] = slot;

  // Where each pixel link reads its varying weight, as the pixel-layer
  // weight update decides it from the two ends' positions.
  mPixelSource.assign((size_t)(mPixels > 0 ? mRow[mPixels] : 0), -1);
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

  // Data term.
  mDataWeight.assign((size_t)mPixels, 0.0f);
  mRhs.assign((size_t)mPixels * mGroups * mLanes, 0.0f);
  for (int i = 0; i < mPixels; i++) {
    const int x = i % w, y = i / w;
    const float d = aConf(x, y) == 1.0f ? 1.0f : 0.0f;
    const float W = mweight(x, y);
    const float dataWeight = aAlpha * W * d;
    mDataWeight[i] = dataWeight;
    for (int k = 0; k < L; k++) mRhs[valueIndex(k, i, mPixels)] = dataWeight * aLabels(x, y, k);
  }

  mLabelImage.setSize(w, h, L);
  mGX.setSize(w, h);
  mGY.setSize(w, h);
  return true;
}

void CFlatSolver::updateWeights() {
  const int L = mLabels;
  const size_t N = (size_t)mNodes;
  const int layers = (int)mLayerStart.size() - 1;

  // Pixel layer: link maps of the current label image.
  for (int k = 0; k < L; k++) {
    float* dst = mLabelImage.data() + (size_t)k * mPixels;
    for (int i = 0; i < mPixels; i++) dst[i] = mValues[valueIndex(k, i, N)];
  }
  CSuperpixelLayer::diffusivities_fl(mLabelImage, mGX, mGY);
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
    mFrozen[i] = md == 0.0f ? 1 : 0;
    mStep[i] = mOmega / md;
  }
}

// One sweep of the labels of group aGroup (Lanes labels side by side, one
// vector per node) over all nodes. Every lane performs exactly the float
// operations of the node-based update of its label.
template <int Lanes>
void CFlatSolver::sweepGroup(int aGroup) {
  typedef float Vec __attribute__((vector_size(sizeof(float) * Lanes)));
  float* const v = &mValues[(size_t)aGroup * mNodes * Lanes];
  const float* const rhs = &mRhs[(size_t)aGroup * mPixels * Lanes];
  const int* const row = mRow.data();
  const int* const target = mTarget.data();
  const float* const weight = mWeight.data();
  const float* const step = mStep.data();
  const unsigned char* const frozen = mFrozen.data();
  const float oneMinusAlpha = mOneMinusAlpha;
  const float oneMinusOmega = mOneMinusOmega;
  const int w = mWidth, h = mHeight, pixels = mPixels, nodes = mNodes;
  auto load = [](const float* p) {
    Vec x;
    std::memcpy(&x, p, sizeof x);
    return x;
  };

  // -(sum over the node's links of weight * linked value), in link order.
  auto flow = [=](int i) {
    Vec o = {};
    const int end = row[i + 1];
    for (int j = row[i]; j < end; j++) o = o - weight[j] * load(v + (size_t)target[j] * Lanes);
    return o;
  };
  // The clamp to [0, 1] of CProjection::interval, lane by lane.
  auto clamp = [](Vec x) {
    const Vec zero = {};
    const Vec one = zero + 1.0f;
    return x < zero ? zero : (x > one ? one : x);
  };
  auto pixel = [=](int i) {
    if (frozen[i]) return;
    const Vec out = flow(i) * oneMinusAlpha;
    float* u = v + (size_t)i * Lanes;
    const Vec tmp = oneMinusOmega * load(u) + step[i] * (load(rhs + (size_t)i * Lanes) - out);
    const Vec result = clamp(tmp);
    std::memcpy(u, &result, sizeof result);
  };
  auto superpixel = [=](int i) {
    if (frozen[i]) return;
    const Vec zero = {};
    const Vec o = flow(i);
    float* u = v + (size_t)i * Lanes;
    const Vec tmp = oneMinusOmega * load(u) + step[i] * (zero - o);
    const Vec result = clamp(tmp);
    std::memcpy(u, &result, sizeof result);
  };

  if (mGridLinks) {
    // Pixel links join only grid neighbours, so a pixel needs the new values
    // of its upper and left neighbours and the old ones of its lower and
    // right neighbours. Rows of a strip advance together, each one column
    // behind the row above: every pixel then sees exactly the values it
    // sees in raster order, and the rows' updates overlap.
    const int strip = 8;
    for (int y0 = 0; y0 < h; y0 += strip) {
      const int rows = h - y0 < strip ? h - y0 : strip;
      const int steps = w + rows - 1;
      for (int t = 0; t < steps; t++) {
        const int kLo = t - (w - 1) > 0 ? t - (w - 1) : 0;
        const int kHi = t < rows - 1 ? t : rows - 1;
        for (int k = kLo; k <= kHi; k++) pixel((y0 + k) * w + (t - k));
      }
    }
  } else {
    for (int i = 0; i < pixels; i++) pixel(i);
  }
  for (int i = pixels; i < nodes; i++) superpixel(i);
}

void CFlatSolver::sweepGroups(int aFirst, int aEnd) {
  for (int g = aFirst; g < aEnd; g++) {
    if (mLanes == 4)
      sweepGroup<4>(g);
    else if (mLanes == 2)
      sweepGroup<2>(g);
    else
      sweepGroup<1>(g);
  }
}

void CFlatSolver::normalizeAll() {
  const int L = mLabels;
  const size_t N = (size_t)mNodes;
  const int P = mLanes;
  // Label k of node i at offset[k] + i * P.
  std::vector<size_t> offset(L);
  for (int k = 0; k < L; k++) offset[k] = valueIndex(k, 0, N);
  const int lanes = 12;  // three blocks of four
  const int blocks = (mNodes + lanes - 1) / lanes;
  float* const values = mValues.data();
#pragma omp parallel
  {
    // The block's values label by label, twelve nodes side by side.
    std::vector<float> block((size_t)L * lanes);
#pragma omp for schedule(static)
    for (int b = 0; b < blocks; b++) {
      const int first = b * lanes;
      const int count = mNodes - first < lanes ? mNodes - first : lanes;
      for (int k = 0; k < L; k++) {
        const float* src = values + offset[k] + (size_t)first * P;
        for (int j = 0; j < count; j++) block[(size_t)k * lanes + j] = src[(size_t)j * P];
      }
      if (count == lanes)
        projectOntoSimplexLanes<4, 3>(block.data(), L, lanes);
      else
        for (int j = 0; j < count; j++) projectOntoSimplex(block.data() + j, L, lanes);
      for (int k = 0; k < L; k++) {
        float* dst = values + offset[k] + (size_t)first * P;
        for (int j = 0; j < count; j++) dst[(size_t)j * P] = block[(size_t)k * lanes + j];
      }
    }
  }
}

void CFlatSolver::solve(float aOmega, int maxiter) {
  mOmega = aOmega;
  mOneMinusOmega = 1.0f - aOmega;
  for (int iter = 1; iter <= maxiter; iter++) {
    updateWeights();
    for (int iter2 = 0; iter2 < maxInnerIter; iter2++) {
      // Labels in contiguous groups, one per thread.
#pragma omp parallel
      {
        const int threads = omp_get_num_threads();
        const int thread = omp_get_thread_num();
        const int first = (int)((long long)mGroups * thread / threads);
        const int last = (int)((long long)mGroups * (thread + 1) / threads);
        sweepGroups(first, last);
      }
      normalizeAll();
    }
  }
}

void CFlatSolver::writeBack(CHierarchy& sLabImg) const {
  const size_t N = (size_t)mNodes;
  const int layers = (int)mLayerStart.size() - 1;
  for (int il = 0; il < layers; il++) {
    CSuperpixelLayer& layer = *sLabImg.getLayer(il);
    const int base = mLayerStart[il];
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
