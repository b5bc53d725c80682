/*
 * Tree walks and link arithmetic for the nodes of the hierarchy. The leaf operations recurse
 * through mChildren down to nodes without children, whose positions address pixels of the matrix
 * or tensor passed in. computeCoordinates reads only the direct children, so layers must be
 * positioned from the bottom up. computeDiffusionFlow reads the linked nodes' values and changes
 * no node.
 */
#include "CSuperpixel.h"

float CSuperpixel::getLeafX() const {
  const CSuperpixel* node = this;
  while (!node->mChildren.empty()) node = node->mChildren[0];
  return node->mx;
}

float CSuperpixel::getLeafY() const {
  const CSuperpixel* node = this;
  while (!node->mChildren.empty()) node = node->mChildren[0];
  return node->my;
}

// Later neighbours move down one index, so a loop that removes entries must look at the same index
// again.
void CSuperpixel::removeNeighbour(int index) {
  mNeighbours.erase(mNeighbours.begin() + index);
  mDistance.erase(mDistance.begin() + index);
  mConstDistance.erase(mConstDistance.begin() + index);
  mDiffusivitiesNeighbours.erase(mDiffusivitiesNeighbours.begin() + index);
  mConstDiffusivitiesNeighbours.erase(mConstDiffusivitiesNeighbours.begin() + index);
}

void CSuperpixel::computeCoordinates() {
  if (mChildren.empty()) return;
  float sumX = 0.0f;
  float sumY = 0.0f;
  for (const CSuperpixel* child : mChildren) {
    sumX += child->mx;
    sumY += child->my;
  }
  const float count = (float)mChildren.size();
  mx = sumX / count;
  my = sumY / count;
}

void CSuperpixel::fill(CTensor<float>& aResult, const CVector<float>& aCol) const {
  if (mChildren.empty()) {
    const int x = (int)mx;
    const int y = (int)my;
    const int channels = aResult.zSize() < aCol.size() ? aResult.zSize() : aCol.size();
    for (int k = 0; k < channels; k++) aResult(x, y, k) = aCol(k);
    return;
  }
  for (const CSuperpixel* child : mChildren) child->fill(aResult, aCol);
}

// Accumulates into the caller's variables through the whole recursion, so both must be initialised
// before the outermost call.
void CSuperpixel::getLeafSum(float* mean, int* counter, const CMatrix<float>& aMatrix) const {
  if (mChildren.empty()) {
    *counter += 1;
    *mean += aMatrix((int)mx, (int)my);
    return;
  }
  for (const CSuperpixel* child : mChildren) child->getLeafSum(mean, counter, aMatrix);
}

void CSuperpixel::setLeafValue(float data, CMatrix<float>& aMatrix) const {
  if (mChildren.empty()) {
    float& value = aMatrix((int)mx, (int)my);
    // Zero is handled apart to avoid dividing by it; otherwise value 3 with data 4 becomes (3 - 1)
    // / 4 = 0.5.
    if (data == 0.0f)
      value = 0.0f;
    else
      value = (float)(((double)value - 1.0) / (double)data);
    return;
  }
  for (const CSuperpixel* child : mChildren) child->setLeafValue(data, aMatrix);
}

void CSuperpixel::computeDiffusionFlow(float* out, float* in, int iz) const {
  float o = 0.0f;
  float sum = 0.0f;
  const int neighbours = (int)mNeighbours.size();
  for (int j = 0; j < neighbours; j++) {
    const float a = mConstDiffusivitiesNeighbours[j] * mDiffusivitiesNeighbours[j];
    // A neighbour of weight 0.5 and value 2 plus a parent of weight 1 and value 3 give o = -4 and
    // sum = 1.5.
    o -= a * mNeighbours[j]->mValues(iz);
    sum += a;
  }
  const int children = (int)mChildren.size();
  for (int j = 0; j < children; j++) {
    const float a = mConstDiffusivitiesChildren[j] * mDiffusivitiesChildren[j];
    o -= a * mChildren[j]->mValues(iz);
    sum += a;
  }
  const float a = mConstDiffusivityParent * mDiffusivityParent;
  if (mParent != nullptr) o -= a * mParent->mValues(iz);
  sum += a;
  *out = o;
  *in = sum;
}
