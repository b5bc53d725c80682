/*
 * Builds a graph of touching regions from a label picture and shrinks it by joining neighbours.
 * The constructor gathers pixel counts, colour sums and neighbour lists; absorbSmall and
 * mergeDownTo choose which pairs to join, and both go through merge, which keeps those tables, the
 * parent links and the versions in step. The pixel labels themselves stay as given, and labels
 * resolves them through find when a result is wanted, so merging can continue after labels has
 * been called.
 */
#include "segmentation/CRegionGraph.h"

#include <algorithm>
#include <queue>

namespace {

struct MergeCandidate {
  double mCost;
  long long mSize;
  int mA, mB;  // mA < mB
  // Versions of both regions when the candidate was queued; a mismatch later means its cost is out
  // of date.
  int mVersionA, mVersionB;
};

// Orders the priority queue so that the cheapest candidate comes first.
struct LaterCandidate {
  // std::priority_queue keeps the greatest element on top, so "greater" here has to mean the worse
  // candidate.
  bool operator()(const MergeCandidate& x, const MergeCandidate& y) const {
    if (x.mCost != y.mCost) return x.mCost > y.mCost;
    if (x.mSize != y.mSize) return x.mSize > y.mSize;
    if (x.mA != y.mA) return x.mA > y.mA;
    return x.mB > y.mB;
  }
};

void insertSorted(std::vector<int>& aList, int aValue) {
  auto it = std::lower_bound(aList.begin(), aList.end(), aValue);
  if (it == aList.end() || *it != aValue) aList.insert(it, aValue);
}

void eraseSorted(std::vector<int>& aList, int aValue) {
  auto it = std::lower_bound(aList.begin(), aList.end(), aValue);
  if (it != aList.end() && *it == aValue) aList.erase(it);
}

}  // namespace

CRegionGraph::CRegionGraph(const CMatrix<int>& aLabels, int aCount, const CTensor<float>& aColour)
    : mPixelRegion(aLabels),
      mLayers(aColour.zSize()),
      mParent(aCount),
      mSize(aCount, 0),
      mSum((size_t)aCount * aColour.zSize(), 0.0),
      mNeighbours(aCount),
      mVersion(aCount, 0),
      mAlive(0) {
  const int xSize = aLabels.xSize();
  const int ySize = aLabels.ySize();
  const long long n = (long long)xSize * ySize;
  for (int r = 0; r < aCount; r++) mParent[r] = r;
  for (long long i = 0; i < n; i++) {
    const int r = aLabels.data()[i];
    mSize[r]++;
    // The picture is stored layer by layer, n values each, while mSum keeps a region's layers side
    // by side.
    for (int z = 0; z < mLayers; z++) mSum[(size_t)r * mLayers + z] += aColour.data()[i + z * n];
  }
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      const int r = aLabels(x, y);
      // Looking only right and down meets each touching pixel pair once, so the link is entered in
      // both lists; repeats along a border are removed below.
      if (x + 1 < xSize && aLabels(x + 1, y) != r) {
        mNeighbours[r].push_back(aLabels(x + 1, y));
        mNeighbours[aLabels(x + 1, y)].push_back(r);
      }
      if (y + 1 < ySize && aLabels(x, y + 1) != r) {
        mNeighbours[r].push_back(aLabels(x, y + 1));
        mNeighbours[aLabels(x, y + 1)].push_back(r);
      }
    }
  for (int r = 0; r < aCount; r++) {
    std::vector<int>& list = mNeighbours[r];
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // Numbers without pixels are not counted as regions.
    if (mSize[r] > 0) mAlive++;
  }
}

int CRegionGraph::find(int r) const {
  int root = r;
  while (mParent[root] != root) root = mParent[root];
  // Second pass points every node on the path straight at the root, which shortens later lookups;
  // mParent is mutable for this.
  while (mParent[r] != root) {
    const int next = mParent[r];
    mParent[r] = root;
    r = next;
  }
  return root;
}

double CRegionGraph::colourDistance2(int a, int b) const {
  double d2 = 0.0;
  for (int z = 0; z < mLayers; z++) {
    // Divides by both sizes, so neither region may be empty; merged regions meet this by leaving
    // all neighbour lists.
    const double d = mSum[(size_t)a * mLayers + z] / mSize[a] - mSum[(size_t)b * mLayers + z] / mSize[b];
    d2 += d * d;
  }
  return d2;
}

double CRegionGraph::mergeCost(int a, int b) const {
  const double na = (double)mSize[a];
  const double nb = (double)mSize[b];
  // At equal colour distance small regions go first: with a squared distance of 4, sizes 1 and 100
  // cost about 3.96, sizes 100 and 100 cost 200.
  return na * nb / (na + nb) * colourDistance2(a, b);
}

void CRegionGraph::merge(int aFrom, int aInto) {
  mParent[aFrom] = aInto;
  mSize[aInto] += mSize[aFrom];
  mSize[aFrom] = 0;
  for (int z = 0; z < mLayers; z++) mSum[(size_t)aInto * mLayers + z] += mSum[(size_t)aFrom * mLayers + z];
  std::vector<int> fromList;
  // Taking the list out leaves aFrom without neighbours.
  fromList.swap(mNeighbours[aFrom]);
  for (int q : fromList) {
    if (q == aInto) continue;
    eraseSorted(mNeighbours[q], aFrom);
    insertSorted(mNeighbours[q], aInto);
    insertSorted(mNeighbours[aInto], q);
  }
  eraseSorted(mNeighbours[aInto], aFrom);
  // Outdates every queued candidate that names either region.
  mVersion[aFrom]++;
  mVersion[aInto]++;
  mAlive--;
}

void CRegionGraph::absorbSmall(int aMinSize) {
  const int count = (int)mParent.size();
  for (int r = 0; r < count; r++) {
    if (mParent[r] != r || mSize[r] == 0) continue;
    int current = r;
    while (mSize[current] < aMinSize && !mNeighbours[current].empty()) {
      int best = -1;
      double bestDistance = 0.0;
      for (int q : mNeighbours[current]) {
        const double d = colourDistance2(current, q);
        // The strict comparison leaves ties with the lowest region number, as the list is sorted.
        if (best < 0 || d < bestDistance) {
          best = q;
          bestDistance = d;
        }
      }
      merge(current, best);
      // The union lives on under the neighbour's number, so the size test continues there.
      current = best;
    }
  }
}

void CRegionGraph::mergeDownTo(int aTarget) {
  if (mAlive <= aTarget) return;
  std::priority_queue<MergeCandidate, std::vector<MergeCandidate>, LaterCandidate> queue;
  auto push = [&](int a, int b) {
    if (a > b) std::swap(a, b);
    queue.push({mergeCost(a, b), mSize[a] + mSize[b], a, b, mVersion[a], mVersion[b]});
  };
  const int count = (int)mParent.size();
  for (int a = 0; a < count; a++)
    if (mParent[a] == a && mSize[a] > 0)
      for (int b : mNeighbours[a])
        if (b > a) push(a, b);
  while (mAlive > aTarget && !queue.empty()) {
    const MergeCandidate c = queue.top();
    queue.pop();
    // Outdated candidates are dropped here rather than searched for in the queue.
    if (c.mVersionA != mVersion[c.mA] || c.mVersionB != mVersion[c.mB]) continue;
    merge(c.mB, c.mA);
    // The union has a new mean and size, so its pairs need fresh costs; pairs not involving it
    // remain valid.
    for (int q : mNeighbours[c.mA]) push(c.mA, q);
  }
}

void CRegionGraph::labels(CMatrix<int>& aLabels) const {
  const int xSize = mPixelRegion.xSize();
  const int ySize = mPixelRegion.ySize();
  if (aLabels.xSize() != xSize || aLabels.ySize() != ySize) aLabels.setSize(xSize, ySize);
  std::vector<int> number(mParent.size(), -1);
  int next = 0;
  const long long n = (long long)xSize * ySize;
  for (long long i = 0; i < n; i++) {
    const int root = find(mPixelRegion.data()[i]);
    if (number[root] < 0) number[root] = next++;
    aLabels.data()[i] = number[root];
  }
}
