#include "CFlatSolver.h"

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
  mValues.assign(N * L, 0.0f);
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
      for (int k = 0; k < L; k++) mValues[(size_t)k * N + i] = node->getValues()(k);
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

  // Data term.
  mDataWeight.assign((size_t)mPixels, 0.0f);
  mRhs.assign((size_t)mPixels * L, 0.0f);
  for (int i = 0; i < mPixels; i++) {
    const int x = i % w, y = i / w;
    const float d = aConf(x, y) == 1.0f ? 1.0f : 0.0f;
    const float W = mweight(x, y);
    const float dataWeight = aAlpha * W * d;
    mDataWeight[i] = dataWeight;
    for (int k = 0; k < L; k++) mRhs[(size_t)k * mPixels + i] = dataWeight * aLabels(x, y, k);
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
    const float* src = &mValues[(size_t)k * N];
    float* dst = mLabelImage.data() + (size_t)k * mPixels;
    for (int i = 0; i < mPixels; i++) dst[i] = src[i];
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
  const float* values = mValues.data();
  for (int il = 1; il < layers; il++) {
    const int begin = mLayerStart[il];
    const int end = mLayerStart[il + 1];
#pragma omp parallel for schedule(static)
    for (int i = begin; i < end; i++) {
      for (int s = mRow[i]; s < mChildStart[i]; s++)
        mVarying[s] = diffusivityOf(values + i, values + mTarget[s], L, (long long)N);
      for (int s = mChildStart[i]; s < mParentSlot[i]; s++) {
        const float diff = diffusivityOf(values + i, values + mTarget[s], L, (long long)N);
        mVaryingParent[mTarget[s]] = diff;
        mVarying[s] = diff;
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

void CFlatSolver::sweep(int iz) {
  float* v = &mValues[(size_t)iz * mNodes];
  const float* rhs = &mRhs[(size_t)iz * mPixels];
  const int* row = mRow.data();
  const int* target = mTarget.data();
  const float* weight = mWeight.data();
  const float* step = mStep.data();
  const unsigned char* frozen = mFrozen.data();
  const float oneMinusAlpha = mOneMinusAlpha;
  const float oneMinusOmega = mOneMinusOmega;
  for (int i = 0; i < mPixels; i++) {
    if (frozen[i]) continue;
    float o = 0.0f;
    for (int s = row[i]; s < row[i + 1]; s++) o -= weight[s] * v[target[s]];
    const float out = o * oneMinusAlpha;
    float tmp = oneMinusOmega * v[i] + step[i] * (rhs[i] - out);
    CProjection::interval(&tmp, 0.0f, 1.0f);
    v[i] = tmp;
  }
  for (int i = mPixels; i < mNodes; i++) {
    if (frozen[i]) continue;
    float o = 0.0f;
    for (int s = row[i]; s < row[i + 1]; s++) o -= weight[s] * v[target[s]];
    float tmp = oneMinusOmega * v[i] + step[i] * (0.0f - o);
    CProjection::interval(&tmp, 0.0f, 1.0f);
    v[i] = tmp;
  }
}

void CFlatSolver::normalizeAll() {
  float* values = mValues.data();
  const long long stride = mNodes;
  const int L = mLabels;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < mNodes; i++) projectOntoSimplex(values + i, L, stride);
}

void CFlatSolver::solve(float aOmega, int maxiter) {
  mOmega = aOmega;
  mOneMinusOmega = 1.0f - aOmega;
  for (int iter = 1; iter <= maxiter; iter++) {
    updateWeights();
    for (int iter2 = 0; iter2 < maxInnerIter; iter2++) {
#pragma omp parallel for schedule(static)
      for (int iz = 0; iz < mLabels; iz++) sweep(iz);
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
      for (int k = 0; k < mLabels; k++) node->setValue(mValues[(size_t)k * N + i], k);
      int j = 0;
      for (int s = mRow[i]; s < mChildStart[i]; s++) node->setDiffusivityNeighbour(mVarying[s], j++);
      j = 0;
      for (int s = mChildStart[i]; s < mParentSlot[i]; s++) node->setDiffusivityChildren(mVarying[s], j++);
      node->setDiffusivityParent(mVaryingParent[i]);
    }
  }
}
