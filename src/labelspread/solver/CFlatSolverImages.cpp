// The flat layout of CFlatSolver made straight from a level's images: the
// arrays hold what build would copy from CHierarchy(aValues, aSegs), number
// for number, but no node is allocated. Pixel links stay implicit (the grid
// and two weight maps); the superpixel layers are formed here as
// CSuperpixelLayer forms them, in the same orders, so that every link lands
// in the same place of its row and every weight comes from the same float
// operations.

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "solver/CFlatSolver.h"
#include "CSuperpixelLayer.h"
#include "CVector.h"

namespace {

// One superpixel layer while it is formed over the layer below.
struct Grouping {
  int count = 0;
  std::vector<int> parent;           // per node below: its node in this layer
  std::vector<int> childStart;       // count + 1
  std::vector<int> children;         // nodes below, ascending within a node
  std::vector<int> leaf;             // per node: its first leaf pixel
  std::vector<float> x, y;           // per node: mean of its children's positions
  std::vector<std::vector<int>> neighbours;    // neighbours met through the children, then non-local ones
  std::vector<std::vector<float>> distance;    // per neighbour
};

// The layer below as the grouping reads it: the pixel grid, or a grouping.
struct Below {
  int width = 0, height = 0;
  const Grouping* layer = nullptr;  // nullptr: the pixels
  int count() const { return layer == nullptr ? width * height : layer->count; }
  int leaf(int j) const { return layer == nullptr ? j : layer->leaf[j]; }
  float x(int j) const { return layer == nullptr ? (float)(j % width) : layer->x[j]; }
  float y(int j) const { return layer == nullptr ? (float)(j / width) : layer->y[j]; }
  // aVisit(n) for every neighbour n of node j, in link order (for pixels:
  // up, left, down, right).
  template <class Visit>
  void forNeighbours(int j, Visit aVisit) const {
    if (layer != nullptr) {
      for (int n : layer->neighbours[j]) aVisit(n);
      return;
    }
    const int px = j % width, py = j / width;
    if (py > 0) aVisit(j - width);
    if (px > 0) aVisit(j - 1);
    if (py < height - 1) aVisit(j + width);
    if (px < width - 1) aVisit(j + 1);
  }
};

// The nodes below grouped by the segment colour at their first leaf pixel,
// numbered in the order their colours are first met (createSPLayer).
void groupNodes(const Below& aBelow, const CTensor<float>& aSeg, Grouping& aLayer) {
  const int below = aBelow.count();
  const int w = aBelow.width;
  aLayer.parent.assign((size_t)below, 0);
  std::unordered_map<std::uint32_t, int> ids;
  bool haveLast = false;
  std::uint32_t lastKey = 0;
  int lastNode = -1;
  for (int j = 0; j < below; j++) {
    const int pixel = aBelow.leaf(j);
    const std::uint32_t key = segmentColourKey(aSeg, pixel % w, pixel / w);
    if (!haveLast || key != lastKey) {
      auto found = ids.find(key);
      if (found == ids.end()) {
        found = ids.emplace(key, aLayer.count++).first;
        aLayer.leaf.push_back(pixel);
      }
      haveLast = true;
      lastKey = key;
      lastNode = found->second;
    }
    aLayer.parent[j] = lastNode;
  }
  // Children in ascending order, by counting.
  const int count = aLayer.count;
  aLayer.childStart.assign((size_t)count + 1, 0);
  for (int j = 0; j < below; j++) aLayer.childStart[aLayer.parent[j] + 1]++;
  for (int q = 0; q < count; q++) aLayer.childStart[q + 1] += aLayer.childStart[q];
  aLayer.children.assign((size_t)below, 0);
  std::vector<int> next(aLayer.childStart.begin(), aLayer.childStart.end() - 1);
  for (int j = 0; j < below; j++) aLayer.children[next[aLayer.parent[j]]++] = j;
  // Positions: the children's summed in child order (computeCoordinates).
  aLayer.x.assign((size_t)count, 0.0f);
  aLayer.y.assign((size_t)count, 0.0f);
#pragma omp parallel for schedule(dynamic, 64) if (below >= kParallelCopyMin)
  for (int q = 0; q < count; q++) {
    float sumX = 0.0f, sumY = 0.0f;
    for (int c = aLayer.childStart[q]; c < aLayer.childStart[q + 1]; c++) {
      sumX += aBelow.x(aLayer.children[c]);
      sumY += aBelow.y(aLayer.children[c]);
    }
    const float n = (float)(aLayer.childStart[q + 1] - aLayer.childStart[q]);
    aLayer.x[q] = sumX / n;
    aLayer.y[q] = sumY / n;
  }
}

// Neighbours: node q gains the node of every neighbour of its children, in
// the order met, each once (setSPNeighbours); then every node gains its
// neighbours' neighbours that are neither itself nor already direct
// neighbours, repeats kept, at their distance (addNonLocalSPNeighbours).
void linkNodes(const Below& aBelow, Grouping& aLayer) {
  const int count = aLayer.count;
  aLayer.neighbours.assign((size_t)count, std::vector<int>());
  aLayer.distance.assign((size_t)count, std::vector<float>());
#pragma omp parallel for schedule(dynamic, 16) if (aBelow.count() >= kParallelCopyMin)
  for (int q = 0; q < count; q++) {
    std::vector<int>& list = aLayer.neighbours[q];
    for (int c = aLayer.childStart[q]; c < aLayer.childStart[q + 1]; c++)
      aBelow.forNeighbours(aLayer.children[c], [&](int n) {
        const int other = aLayer.parent[n];
        if (other == q) return;
        for (int known : list)
          if (known == other) return;
        list.push_back(other);
      });
  }
  std::vector<std::vector<int>> added((size_t)count);
#pragma omp parallel for schedule(dynamic, 16) if (aBelow.count() >= kParallelCopyMin)
  for (int a = 0; a < count; a++) {
    const std::vector<int>& direct = aLayer.neighbours[a];
    for (int b : direct)
      for (int m : aLayer.neighbours[b]) {
        if (m == a) continue;
        bool known = false;
        for (int n : direct)
          if (n == m) {
            known = true;
            break;
          }
        if (!known) added[a].push_back(m);
      }
  }
#pragma omp parallel for schedule(dynamic, 16) if (aBelow.count() >= kParallelCopyMin)
  for (int a = 0; a < count; a++) {
    std::vector<int>& list = aLayer.neighbours[a];
    std::vector<float>& distance = aLayer.distance[a];
    distance.assign(list.size(), 1.0f);
    list.reserve(list.size() + added[a].size());
    distance.reserve(list.size() + added[a].size());
    for (int d : added[a]) {
      list.push_back(d);
      const float dx = aLayer.x[d] - aLayer.x[a];
      const float dy = aLayer.y[d] - aLayer.y[a];
      const float squared = dx * dx + dy * dy;
      distance.push_back((float)std::sqrt((double)squared));
    }
    std::vector<int>().swap(added[a]);
  }
}

}  // namespace

bool CFlatSolver::buildFromImages(const CTensor<float>& aValues, const std::vector<const CTensor<float>*>& aSegs,
                                  const SORParameters& aParameters) {
  const int w = aValues.xSize();
  const int h = aValues.ySize();
  const int L = aValues.zSize();
  const int layers = (int)aSegs.size();
  if (layers < 1 || L < 1 || w < 1 || h < 1) return false;
  if ((long long)w * h > 0x7fffffff / (L > 4 ? L : 4)) return false;
  for (const CTensor<float>* seg : aSegs)
    if (seg == nullptr || seg->xSize() != w || seg->ySize() != h) return false;
  const int pixels = w * h;

  // The superpixel layers, bottom up.
  std::vector<Grouping> groups((size_t)(layers - 1));
  long long nodes = pixels;
  long long links = 0;
  for (int il = 1; il < layers; il++) {
    Below below;
    below.width = w;
    below.height = h;
    below.layer = il > 1 ? &groups[il - 2] : nullptr;
    Grouping& layer = groups[il - 1];
    groupNodes(below, *aSegs[il], layer);
    linkNodes(below, layer);
    nodes += layer.count;
    links += below.count();  // children
    if (il + 1 < layers) links += layer.count;  // parents
    for (const std::vector<int>& list : layer.neighbours) links += (long long)list.size();
    if (nodes > 0x7fffffff / (L > 4 ? L : 4) || links > 0x7fffffff) return false;
  }

  mLabels = L;
  mNodes = (int)nodes;
  mPixels = pixels;
  mWidth = w;
  mHeight = h;
  mParameters = aParameters;
  mOneMinusAlpha = 1.0f - aParameters.alpha;
  mOneMinusOmega = 1.0f - aParameters.omega;
  mLayerStart.assign((size_t)layers + 1, 0);
  for (int il = 1; il <= layers; il++)
    mLayerStart[il] = mLayerStart[il - 1] + (il == 1 ? pixels : groups[il - 2].count);
  mImageLayout = true;
  mGridLinks = true;

  const size_t N = (size_t)mNodes;
  mGroups = (L + kLanes - 1) / kLanes;
  mValues.assign(N * mGroups * kLanes, 0.0f);
  // Pixel values from the image; superpixels start at 1 / L.
#pragma omp parallel for schedule(static) if (pixels >= kParallelCopyMin)
  for (int i = 0; i < pixels; i++)
    for (int k = 0; k < L; k++) mValues[valueIndex(k, i, N)] = aValues.data()[(size_t)k * pixels + i];
  const float start = 1.0f / (float)L;
  for (int i = pixels; i < mNodes; i++)
    for (int k = 0; k < L; k++) mValues[valueIndex(k, i, N)] = start;

  // Rows of the superpixels only: neighbours, children and the parent's
  // slot.
  std::vector<int>().swap(mPixelSource);
  const size_t rows = N - (size_t)pixels;
  mLinks.allocate(pixels, N, (size_t)links);
  int slot = 0;
  for (int il = 1; il < layers; il++) {
    const Grouping& layer = groups[il - 1];
    for (int q = 0; q < layer.count; q++) {
      const size_t r = (size_t)(mLayerStart[il] + q - pixels);
      mLinks.row[r] = slot;
      slot += (int)layer.neighbours[q].size();
      mLinks.childStart[r] = slot;
      slot += layer.childStart[q + 1] - layer.childStart[q];
      mLinks.parentSlot[r] = slot;
      if (il + 1 < layers) slot++;
    }
  }
  mLinks.row[rows] = slot;
  mStep.assign(rows, 0.0f);
  mNodeFlags.assign(N, 0);

  // Superpixel links and their constant weights: neighbours from the
  // segment colours at the two first leaves and the distance; children
  // from the node's colour and the child's colour in the layer below (the
  // image for the first layer), the child's parent weight the same without
  // the factor of the child count.
  const float distanceFactor = distanceScale(w, h);
  for (int il = 1; il < layers; il++) {
    const Grouping& layer = groups[il - 1];
    const CTensor<float>& seg = *aSegs[il];
    const CTensor<float>& segBelow = *aSegs[il - 1];
    const int base = mLayerStart[il];
    const int belowBase = mLayerStart[il - 1];
    const std::vector<int>* belowLeaf = il > 1 ? &groups[il - 2].leaf : nullptr;
#pragma omp parallel if (layer.childStart[layer.count] >= kParallelCopyMin)
    {
      CVector<float> own, other;
#pragma omp for schedule(dynamic, 16)
      for (int q = 0; q < layer.count; q++) {
        const int i = base + q;
        const int leaf = layer.leaf[q];
        getZVector(seg, leaf % w, leaf / w, own);
        int s = mLinks.begin(i);
        for (size_t j = 0; j < layer.neighbours[q].size(); j++, s++) {
          const int n = layer.neighbours[q][j];
          const int nLeaf = layer.leaf[n];
          getZVector(seg, nLeaf % w, nLeaf / w, other);
          mLinks.target[s] = base + n;
          mLinks.constant[s] = diffusivity(own, other) * distanceWeight(layer.distance[q][j], distanceFactor);
        }
        const int first = layer.childStart[q], end = layer.childStart[q + 1];
        const float factor = (float)(end - first);
        for (int c = first; c < end; c++, s++) {
          const int child = layer.children[c];
          const int cLeaf = belowLeaf == nullptr ? child : (*belowLeaf)[child];
          getZVector(segBelow, cLeaf % w, cLeaf / w, other);
          const float diff = diffusivity(own, other);
          mLinks.target[s] = belowBase + child;
          mLinks.constant[s] = diff * factor;
          mLinks.constParent[belowBase + child] = diff;
        }
      }
    }
  }
  // Parents: every node below the top layer has one.
  for (int il = 1; il < layers; il++) {
    const Grouping& layer = groups[il - 1];
    const int below = (int)layer.parent.size();
    const int base = mLayerStart[il];
    const int belowBase = mLayerStart[il - 1];
#pragma omp parallel for schedule(static) if (below >= kParallelCopyMin)
    for (int j = 0; j < below; j++) {
      const int i = belowBase + j;
      mLinks.parent[i] = base + layer.parent[j];
      if (il > 1) mLinks.target[mLinks.parentAt(i)] = mLinks.parent[i];
    }
  }
  groups.clear();

  // Pixels: the grid's links, weights kept in records; a pixel inside the
  // grid with a parent takes the compact sweep, any other the border sweep.
  mConstX.setSize(w, h);
  mConstY.setSize(w, h);
  CSuperpixelLayer::diffusivities_fl(*aSegs[0], mConstX, mConstY);
  mGridRecords.assign((size_t)pixels, GridRecord());
#pragma omp parallel for schedule(static) if (pixels >= kParallelCopyMin)
  for (int y = 0; y < h; y++)
    for (int x = 0, i = y * w; x < w; x++, i++) {
      const bool inside = x > 0 && x < w - 1 && y > 0 && y < h - 1;
      mNodeFlags[i] = inside && mLinks.parent[i] >= 0 ? (kGridPixel | kCompactPixel) : kBorderPixel;
    }
  findBlockNeeds();

  mGX.setSize(w, h);
  mGY.setSize(w, h);
  mDataWeight.assign((size_t)mPixels, 0.0f);
  mRhs.assign((size_t)mPixels * mGroups * kLanes, 0.0f);
  return true;
}

void CFlatSolver::averageOverSegments(CMatrix<float>& aDistance) const {
  if (mLayerStart.size() < 3 || aDistance.xSize() < mWidth || aDistance.ySize() < mHeight) return;
  const int first = mLayerStart[1], end = mLayerStart[2];
  const int w = mWidth;
#pragma omp parallel for schedule(dynamic, 16) if (mPixels >= kParallelCopyMin)
  for (int i = first; i < end; i++) {
    float mean = 0.0f;
    int counter = 0;
    for (int s = mLinks.childBegin(i); s < mLinks.parentAt(i); s++) {
      const int p = mLinks.target[s];
      counter += 1;
      mean += aDistance(p % w, p / w);
    }
    if (counter == 0) continue;
    mean = mean / (float)counter;
    for (int s = mLinks.childBegin(i); s < mLinks.parentAt(i); s++) {
      const int p = mLinks.target[s];
      float& value = aDistance(p % w, p / w);
      if (mean == 0.0f)
        value = 0.0f;
      else
        value = (float)(((double)value - 1.0) / (double)mean);
    }
  }
}

void CFlatSolver::readValues(CTensor<float>& aValues) const {
  const size_t N = (size_t)mNodes;
  aValues.setSize(mWidth, mHeight, mLabels);
  float* const values = aValues.data();
#pragma omp parallel for schedule(static) if (mPixels >= kParallelCopyMin)
  for (int i = 0; i < mPixels; i++)
    for (int k = 0; k < mLabels; k++) values[(size_t)k * mPixels + i] = mValues[valueIndex(k, i, N)];
}
