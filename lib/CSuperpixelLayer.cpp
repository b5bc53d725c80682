/*
 * Builds the levels of a node hierarchy over an image and computes the link weights between nodes.
 * A pixel layer comes first: nodes, then grid links, then weights read from two link maps. Each
 * higher layer groups the nodes below by segment colour, derives its links from theirs, may add
 * second-ring links, and then weighs neighbour and child links from image colours or from the
 * current node values. Labels double as list positions, so the steps that follow a link to another
 * node rely on label i sitting at index i. The distance scale is a global shared by the layers.
 */
#include "CSuperpixelLayer.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <emmintrin.h>
#include <unordered_map>

#include "CFilter.h"
#include "CProjection.h"
#include "ETensorIncompatibleSize.h"

// Written by the sized constructor and read by distFCT, so the weighting follows whichever layer
// was constructed that way last. It is a divisor and has to be non-zero before distFCT is used.
float mDistRelaxationFac = 0.0f;

void getZVector(const CTensor<float>& aTensor, int ix, int iy, CVector<float>& vec) {
  const int channels = aTensor.zSize();
  if (vec.size() != channels) vec.setSize(channels);  // every entry is overwritten below
  for (int k = 0; k < channels; k++) vec(k) = aTensor(ix, iy, k);
}

float diffusivity(const CVector<float>& aVec1, const CVector<float>& aVec2) {
  const int n = aVec1.size();
  const int n2 = aVec2.size();
  // With enough entries in aVec2 the plain array loop serves, and surplus entries of aVec2 are
  // ignored. Otherwise the last entry is repeated: (3, 4, 5) against (1) gives differences 2, 3, 4
  // and the sum 29.
  if (n2 >= n) return diffusivityOf(aVec1.data(), aVec2.data(), n, 1);
  return reciprocalRoot(squaredDistance(n, [&](int k) {
    const float other = k < n2 ? aVec2(k) : (n2 > 0 ? aVec2(n2 - 1) : 0.0f);
    return aVec1(k) - other;
  }));
}

float distFCT(float dist) { return distanceWeight(dist, mDistRelaxationFac); }

// The square and the quotient are formed in single precision and only the exponential in double.
// For a 100 x 50 layer the scale is 20, so a distance of 10 gives exp(-100 / 20), about 0.0067.
float distanceWeight(float aDistance, float aFactor) {
  float q = aDistance * aDistance;
  q = q / aFactor;
  q = -q;
  return (float)std::exp((double)q);
}

float distanceScale(int aXSize, int aYSize) {
  const int larger = aXSize > aYSize ? aXSize : aYSize;
  return (float)(0.2 * (double)larger);
}

// Creates no nodes; the sizes serve only to set the shared scale.
CSuperpixelLayer::CSuperpixelLayer(int aXSize, int aYSize) { mDistRelaxationFac = distanceScale(aXSize, aYSize); }

CSuperpixelLayer::~CSuperpixelLayer() {
  // Split like the pixel-layer construction, so that a thread mostly frees
  // what it allocated.
  const long long count = (long long)sLayer.size();
#pragma omp parallel for schedule(static) if (count >= kParallelCopyMin)
  for (long long i = 0; i < count; i++) delete sLayer[i];
  sLayer.clear();
}

// ---------------------------------------------------------------------------
// Pixel layer

namespace {

// Runs aBody(y) for the rows 0 .. aRows-1, split over the threads for large
// layers; the first exception thrown is passed on after all rows are done.
template <class Body>
void forRows(int aRows, long long aNodes, Body aBody) {
  std::exception_ptr failure;
#pragma omp parallel for schedule(static) if (aNodes >= kParallelCopyMin)
  for (int y = 0; y < aRows; y++) {
    // An exception must not leave an OpenMP parallel region, so each row catches its own and the
    // remaining rows still run.
    try {
      aBody(y);
    } catch (...) {
#pragma omp critical(CSuperpixelLayerRows)
      // Several rows can fail at once; the critical section keeps the test and the assignment
      // together, so one exception is kept.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Nodes are appended, but their labels start at 0 and the other pixel-layer steps index from 0, so
// the layer should be empty beforehand.
void CSuperpixelLayer::createSP_fl(const CTensor<float>& aTensor) {
  const int w = aTensor.xSize();
  const int h = aTensor.ySize();
  const int c = aTensor.zSize();
  // Every node goes to its place; a place left empty by a failure holds
  // nullptr, which the destructor skips.
  const size_t first = sLayer.size();
  // Sizing the list before the parallel part means no thread reallocates it, and each one writes
  // only its own slots.
  sLayer.resize(first + (size_t)w * (size_t)h, nullptr);
  forRows(h, (long long)w * h, [&](int y) {
    // One buffer per row, so threads never share it.
    CVector<float> values(c);
    for (int x = 0; x < w; x++) {
      const int i = y * w + x;
      CSuperpixel* sp = new CSuperpixel();
      // Stored before the setters run, so that the layer already owns the node if one of them
      // throws.
      sLayer[first + (size_t)i] = sp;
      sp->setX((float)x);
      sp->setY((float)y);
      for (int k = 0; k < c; k++) values(k) = aTensor(x, y, k);
      sp->setValues(values);
      // The label is the raster index: in a grid 4 wide, pixel (1, 2) gets 2 * 4 + 1 = 9.
      sp->setLabel(i);
    }
  });
}

void CSuperpixelLayer::setSPNeighbours_fl(const CTensor<float>& aTensor) {
  // The index arithmetic below (i - w, i + w) is only valid when the nodes form exactly this grid.
  checkPixelGrid(aTensor);
  const int w = aTensor.xSize();
  const int h = aTensor.ySize();
  forRows(h, (long long)w * h, [&](int y) {
    for (int x = 0; x < w; x++) {
      const int i = y * w + x;
      CSuperpixel* n = sLayer[i];
      // The comparisons add up to the number of links made below: 4 inside the grid, 3 on an edge,
      // 2 in a corner when both sides exceed 1.
      n->reserveNeighbours((y > 0) + (x > 0) + (y < h - 1) + (x < w - 1));
      if (y > 0) n->addNeighbour(sLayer[i - w]);
      if (x > 0) n->addNeighbour(sLayer[i - 1]);
      if (y < h - 1) n->addNeighbour(sLayer[i + w]);
      if (x < w - 1) n->addNeighbour(sLayer[i + 1]);
    }
  });
}

float CSuperpixelLayer::diffusivity_fl(float aValue) { return reciprocalRoot(aValue); }

void CSuperpixelLayer::diffusivities_fl(float* aValues, int aCount) {
  const __m128 epsilon = _mm_set1_ps(mEpsilon);
  const __m128d one = _mm_set1_pd(1.0);
  int x = 0;
  for (; x + 4 <= aCount; x += 4) {
    // Epsilon is added in single precision before widening, as in reciprocalRoot; adding it in
    // double would change the last bits.
    const __m128 s = _mm_add_ps(_mm_loadu_ps(aValues + x), epsilon);
    const __m128d lo = _mm_div_pd(one, _mm_sqrt_pd(_mm_cvtps_pd(s)));
    // A packed double holds two values, so the upper two floats are moved down and handled as a
    // second half, then both halves are joined again.
    const __m128d hi = _mm_div_pd(one, _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s))));
    _mm_storeu_ps(aValues + x, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  // Handles the last 0 to 3 values: with aCount = 10 the packed loop covers 0 to 7 and this one 8
  // and 9.
  for (; x < aCount; x++) aValues[x] = diffusivity_fl(aValues[x]);
}

void CSuperpixelLayer::diffusivities_fl(const CTensor<float>& aTensor, CMatrix<float>& aResultX,
                                        CMatrix<float>& aResultY) {
  const int n = aTensor.xSize();
  const int m = aTensor.ySize();
  // The result maps are written through raw row pointers and are not resized here, so their size
  // has to match beforehand.
  if (aResultX.xSize() != n || aResultX.ySize() != m)
    throw ETensorIncompatibleSize(aResultX.xSize(), aResultX.ySize(), n, m);
  if (aResultY.xSize() != n || aResultY.ySize() != m)
    throw ETensorIncompatibleSize(aResultY.xSize(), aResultY.ySize(), n, m);
  // Rows are independent; every element receives the channels' terms in
  // channel order, so the row split does not change a bit.
  const CDerivative<float> derivative(3);
  const int channels = aTensor.zSize();
  const long long plane = (long long)n * m;
  float* rx = aResultX.data();
  float* ry = aResultY.data();
#pragma omp parallel for schedule(static) if (plane >= kParallelCopyMin)
  for (int y = 0; y < m; y++) {
    float* outX = rx + (long long)y * n;
    float* outY = ry + (long long)y * n;
    for (int x = 0; x < n; x++) {
      // The channel terms are added up in place, so the old contents must be cleared first. The
      // last column of X and the last row of Y receive no term; they end as 1 / sqrt(0.00001),
      // about 316.2, and grid links do not read them.
      outX[x] = 0.0f;
      outY[x] = 0.0f;
    }
    for (int k = 0; k < channels; k++) {
      // Channels lie one after another as whole planes of n * m floats, with x running fastest.
      const float* t = aTensor.data() + k * plane;
      pixelLinkTerms<float>(
          y, n, m, derivative, [t, n](int x, int r) { return t[(long long)r * n + x]; },
          [outX](int x, float term) { outX[x] += term; }, [outY](int x, float term) { outY[x] += term; });
    }
    // The root is taken once per entry, after the channels are summed; taking it per channel would
    // give a different weight.
    diffusivities_fl(outX, n);
    diffusivities_fl(outY, n);
  }
}

void CSuperpixelLayer::checkPixelGrid(const CTensor<float>& aTensor) const {
  // The pixel nodes must lie on aTensor's grid: same count, and the last
  // node (the largest column and row) inside it.
  const int w = aTensor.xSize();
  const int h = aTensor.ySize();
  int lastX = -1;
  int lastY = -1;
  if (!sLayer.empty()) {
    lastX = (int)sLayer.back()->getX();
    lastY = (int)sLayer.back()->getY();
  }
  // The count alone would accept another shape: nodes of a 6 x 2 grid match a 4 x 3 tensor in
  // count (12), but the last node at (5, 1) fails the width test. An empty layer keeps -1 and
  // passes only for a tensor without pixels.
  if ((long long)w * h != (long long)sLayer.size() || lastX >= w || lastY >= h)
    throw ETensorIncompatibleSize(w, h, lastX + 1, lastY + 1);
}

// Computes both link maps once, then copies the matching entry to each link. aConstant selects
// whether the constant or the varying weight is set; the links must already exist.
void CSuperpixelLayer::setPixelLinks(const CTensor<float>& aIImage, bool aConstant) {
  checkPixelGrid(aIImage);
  const int w = aIImage.xSize();
  const int h = aIImage.ySize();
  CMatrix<float> GX(w, h);
  CMatrix<float> GY(w, h);
  diffusivities_fl(aIImage, GX, GY);
  // Every node sets only its own links.
  const int nodes = (int)sLayer.size();
#pragma omp parallel for schedule(static) if (nodes >= kParallelCopyMin)
  for (int i = 0; i < nodes; i++) {
    CSuperpixel* node = sLayer[i];
    const int x1 = (int)node->getX();
    const int y1 = (int)node->getY();
    const std::vector<CSuperpixel*>& neighbours = node->getNeighbours();
    const int count = (int)neighbours.size();
    for (int j = 0; j < count; j++) {
      int x = 0, y = 0;
      // Both directions of a link read the same entry, which keeps the weights symmetric: (3, 2)
      // to (2, 2) and (2, 2) to (3, 2) both use GX(2, 2).
      const int map = pixelLinkEntry(x1, y1, (int)neighbours[j]->getX(), (int)neighbours[j]->getY(), x, y);
      if (map == 0) continue;
      const float value = map == 1 ? GX(x, y) : GY(x, y);
      if (aConstant)
        node->setConstDiffusivityNeighbour(value, j);
      else
        node->setDiffusivityNeighbour(value, j);
    }
  }
}

void CSuperpixelLayer::computeConstDiffusivitiesNeighbours_fl(const CTensor<float>& aIImage) {
  setPixelLinks(aIImage, true);
}

void CSuperpixelLayer::computeDiffusivitiesNeighbours_fl(const CTensor<float>& aIImage) {
  setPixelLinks(aIImage, false);
}

// ---------------------------------------------------------------------------
// Superpixel layers

void CSuperpixelLayer::computeCoordinatesSP() {
  for (CSuperpixel* sp : sLayer) sp->computeCoordinates();
}

namespace {

// A colour component: truncated toward zero and held to 0 .. 255 (NaN
// reads as 0), so that every colour has a key of 24 bits.
inline std::uint32_t colourComponent(float aValue) {
  // The test is negated because comparisons with NaN are false; writing aValue <= 0 would let NaN
  // reach the integer conversion.
  if (!(aValue > 0.0f)) return 0;
  // Clamping comes before the conversion, since converting a float outside the range of int is
  // undefined.
  if (aValue >= 255.0f) return 255;
  return (std::uint32_t)(int)aValue;
}

}  // namespace

std::uint32_t segmentColourKey(const CTensor<float>& aSeg, int x, int y) {
  const int channels = aSeg.zSize();
  if (channels <= 0) return 0;
  std::uint32_t key = 0;
  for (int k = 0; k < 3; k++) {
    const int channel = k < channels ? k : channels - 1;
    // The first channel ends in the highest byte: (255, 128.7, 3) becomes 255 * 65536 + 128 * 256
    // + 3 = 16744451. A single channel of 7 is read as (7, 7, 7).
    key = (key << 8) | colourComponent(aSeg(x, y, channel));
  }
  return key;
}

// Nodes are grouped by colour alone, not by connection, so separate regions of one colour share a
// superpixel. Numbering starts at 0 and is used as an index, which is why this layer must be
// empty. Colours met as A, A, B, A give the nodes 0, 0, 1, 0.
void CSuperpixelLayer::createSPLayer(CSuperpixelLayer& SLayer2, const CTensor<float>& aSeg,
                                     const CTensor<float>& aImg) {
  // Node index of every colour met so far; numbering follows the order in
  // which colours are first met while walking the layer below.
  std::unordered_map<std::uint32_t, int> mapValueToLabel1;
  int counter1 = 0;
  const int labels = aImg.zSize();
  CVector<float> start(labels);
  // Every label starts with the same share, so the values sum to 1 up to rounding.
  for (int k = 0; k < labels; k++) start(k) = 1.0f / (float)labels;
  // Neighbouring nodes mostly share their colour: the last colour's node
  // is kept at hand.
  bool haveLast = false;
  std::uint32_t lastKey = 0;
  int lastNode = -1;
  for (CSuperpixel* c : SLayer2.sLayer) {
    const int x = (int)c->getLeafX();
    const int y = (int)c->getLeafY();
    const std::uint32_t key = segmentColourKey(aSeg, x, y);
    if (haveLast && key == lastKey) {
      CSuperpixel* s = sLayer[lastNode];
      s->addChild(c);
      c->setParent(s);
      continue;
    }
    auto found = mapValueToLabel1.find(key);
    haveLast = true;
    lastKey = key;
    // For a new colour, counter1 is the position addSP is about to fill, so the shortcut above can
    // use it from the next node on.
    lastNode = found == mapValueToLabel1.end() ? counter1 : found->second;
    if (found == mapValueToLabel1.end()) {
      mapValueToLabel1.emplace(key, counter1);
      CSuperpixel* s = new CSuperpixel();
      // Until addSP succeeds the layer does not own the node, so a failure has to delete it here.
      // The parent is set only after this block, once the node is sure to stay.
      try {
        s->addChild(c);
        s->setValues(start);
        s->setLabel(counter1);
        addSP(s);
      } catch (...) {
        delete s;
        throw;
      }
      c->setParent(s);
      counter1++;
    } else {
      CSuperpixel* s = sLayer[found->second];
      s->addChild(c);
      c->setParent(s);
    }
  }
  computeCoordinatesSP();
}

// Needs the parents set by createSPLayer and the finished links of the layer below. Each link
// found there adds one direction only, so links here run both ways when those below do.
void CSuperpixelLayer::setSPNeighbours(CSuperpixelLayer& SLayer2) {
  for (CSuperpixel* c : SLayer2.sLayer) {
    const int P = c->getParent()->getLabel();
    CSuperpixel* receiver = sLayer[P];
    for (CSuperpixel* n : c->getNeighbours()) {
      const int Q = n->getParent()->getLabel();
      // Both ends lie in the same superpixel, so there is nothing to link.
      if (Q == P) continue;
      CSuperpixel* other = sLayer[Q];
      bool present = false;
      // Many pixel links usually cross the same border; the search keeps one link per pair of
      // superpixels.
      for (const CSuperpixel* existing : receiver->getNeighbours())
        if (existing == other) {
          present = true;
          break;
        }
      if (!present) receiver->addNeighbour(other);
    }
  }
}

void CSuperpixelLayer::addNonLocalSPNeighbours() {
  const int count = (int)sLayer.size();
  // New links are collected for all nodes before any is added. Adding them at once would lengthen
  // lists still to be read and pull in nodes more than two steps away: in a chain 0-1-2-3, node 0
  // must gain 2 but not 3.
  std::vector<std::vector<int>> toBeAdded(count);
  for (int a = 0; a < count; a++) {
    const CSuperpixel* node = sLayer[a];
    const std::vector<CSuperpixel*>& direct = node->getNeighbours();
    for (const CSuperpixel* b : direct)
      for (const CSuperpixel* m : b->getNeighbours()) {
        if (m == node) continue;
        const int d = m->getLabel();
        bool known = false;
        for (const CSuperpixel* n : direct)
          if (n->getLabel() == d) {
            known = true;
            break;
          }
        // Only direct neighbours are excluded, so a node reached through two different neighbours
        // is entered twice and gets two links.
        if (!known) toBeAdded[a].push_back(d);
      }
  }
  for (int a = 0; a < count; a++) {
    CSuperpixel* node = sLayer[a];
    for (int d : toBeAdded[a]) {
      const CSuperpixel* other = sLayer[d];
      node->addNeighbour(sLayer[d]);
      const float dx = other->getX() - node->getX();
      const float dy = other->getY() - node->getY();
      const float squared = dx * dx + dy * dy;
      const float distance = (float)std::sqrt((double)squared);
      // The index is that of the link just appended. Distances of the direct links are not touched
      // here.
      node->setDistance(distance, (int)node->getNeighbours().size() - 1);
    }
  }
}

// Weight of a link is colour similarity times distance weight, with each node represented by the
// image colour at its leaf pixel rather than by a mean. It covers the links present at the time of
// the call, so non-local ones must be added before.
void CSuperpixelLayer::computeConstDiffusivitiesNeighbours(const CTensor<float>& aIImage) {
  CVector<float> val1;
  CVector<float> val2;
  for (CSuperpixel* node : sLayer) {
    getZVector(aIImage, (int)node->getLeafX(), (int)node->getLeafY(), val1);
    const std::vector<CSuperpixel*>& neighbours = node->getNeighbours();
    const int count = (int)neighbours.size();
    for (int j = 0; j < count; j++) {
      getZVector(aIImage, (int)neighbours[j]->getLeafX(), (int)neighbours[j]->getLeafY(), val2);
      const float dist = node->getDistance(j);
      const float colour = diffusivity(val1, val2);
      const float length = distFCT(dist);
      node->setConstDiffusivityNeighbour(colour * length, j);
    }
  }
}

// Nodes of this layer read their colour from aIImage, their children from aIImage1.
void CSuperpixelLayer::computeConstDiffusivitiesChildren(const CTensor<float>& aIImage,
                                                         const CTensor<float>& aIImage1) {
  CVector<float> val1;
  CVector<float> val2;
  for (CSuperpixel* node : sLayer) {
    getZVector(aIImage, (int)node->getLeafX(), (int)node->getLeafY(), val1);
    const std::vector<CSuperpixel*>& children = node->getChildren();
    const int count = (int)children.size();
    const float factor = (float)count;
    for (int j = 0; j < count; j++) {
      getZVector(aIImage1, (int)children[j]->getLeafX(), (int)children[j]->getLeafY(), val2);
      const float diff = diffusivity(val1, val2);
      children[j]->setConstDiffusivityParent(diff);
      // The downward weight is scaled by the number of children while the upward one is not: with
      // 4 children and a similarity of 0.5, the child stores 0.5 and the node 2.
      node->setConstDiffusivityChildren(diff * factor, j);
    }
  }
}

// Works on the current node values, not on an image, so the weights are out of date once the
// values change.
void CSuperpixelLayer::computeDiffusivitiesNeighbours() {
  for (CSuperpixel* node : sLayer) {
    const std::vector<CSuperpixel*>& neighbours = node->getNeighbours();
    const int count = (int)neighbours.size();
    for (int j = 0; j < count; j++)
      node->setDiffusivityNeighbour(diffusivity(node->getValues(), neighbours[j]->getValues()), j);
  }
}

void CSuperpixelLayer::computeDiffusivitiesChildren() {
  for (CSuperpixel* node : sLayer) {
    const std::vector<CSuperpixel*>& children = node->getChildren();
    const int count = (int)children.size();
    for (int j = 0; j < count; j++) {
      const float diff = diffusivity(node->getValues(), children[j]->getValues());
      children[j]->setDiffusivityParent(diff);
      // Unlike the constant weights, both directions get the same number, without the child count
      // as a factor.
      node->setDiffusivityChildren(diff, j);
    }
  }
}

void CSuperpixelLayer::computeDiffusivities() {
  computeDiffusivitiesNeighbours();
  computeDiffusivitiesChildren();
}

void CSuperpixelLayer::normalize() {
  for (CSuperpixel* node : sLayer) {
    const CVector<float>& values = node->getValues();
    // The projection is handed the node's own value array; no setValues follows.
    projectOntoSimplex(values.data(), values.size(), 1);
  }
}

// ---------------------------------------------------------------------------
// Transfer between a layer and pixel images

void CSuperpixelLayer::convertToImage(CTensor<float>& result) const {
  // The result is not cleared first, and its size is left as the caller made it.
  for (const CSuperpixel* node : sLayer) node->fill(result, node->getValues());
}

// Each node first sums and counts its pixels and only then overwrites them, because the mean has
// to come from the old values: 2, 4 and 6 give 12 / 3 = 4.
void CSuperpixelLayer::distanceFunction(CMatrix<float>& aDistance) const {
  for (const CSuperpixel* node : sLayer) {
    float mean = 0.0f;
    int counter = 0;
    node->getLeafSum(&mean, &counter, aDistance);
    // A node without pixels is skipped, which also avoids dividing by zero.
    if (counter == 0) continue;
    mean = mean / (float)counter;
    node->setLeafValue(mean, aDistance);
  }
}
