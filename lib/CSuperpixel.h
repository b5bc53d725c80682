#ifndef CSUPERPIXEL_H
#define CSUPERPIXEL_H

#include <vector>

#include "CMatrix.h"
#include "CTensor.h"
#include "CVector.h"

// One node of the superpixel hierarchy: a pixel in layer 0, a superpixel in
// every layer above. A node carries its position, one value per label, its
// index in its layer and its links (parent above, children below, neighbours
// in its own layer). Every link end holds a constant and a varying weight
// (diffusivity); neighbour links also hold a distance. Links own nothing.
//
// The per-neighbour vectors (mNeighbours, mDistance, mConstDistance,
// mDiffusivitiesNeighbours, mConstDiffusivitiesNeighbours) are parallel:
// entry j of each belongs to neighbour j. Likewise mChildren,
// mDiffusivitiesChildren and mConstDiffusivitiesChildren.
class CSuperpixel {
public:
  CSuperpixel() = default;

  // Position
  void setX(float ax) { mx = ax; }
  void setY(float ay) { my = ay; }
  float getX() const { return mx; }
  float getY() const { return my; }
  // Position of the first leaf (follow the first child down to layer 0).
  float getLeafX() const;
  float getLeafY() const;

  // Values, one per label
  void setValues(const CVector<float>& av) { mValues = av; }
  const CVector<float>& getValues() const { return mValues; }
  void setValue(float av, int index) { mValues(index) = av; }
  // Returns 0 for an index outside the value vector.
  float getValue(int index) const { return (index >= 0 && index < mValues.size()) ? mValues(index) : 0.0f; }

  // Index of the node in its layer
  void setLabel(int aLabel) { mLabel = aLabel; }
  int getLabel() const { return mLabel; }

  // Neighbour links. addNeighbour appends a one-way link with distance,
  // constant distance and both weights 1; removeNeighbour erases entry index
  // from all parallel vectors.
  void addNeighbour(CSuperpixel* sp) {
    mDistance.push_back(1.0f);
    mDiffusivitiesNeighbours.push_back(1.0f);
    mConstDistance.push_back(1.0f);
    mConstDiffusivitiesNeighbours.push_back(1.0f);
    mNeighbours.push_back(sp);
  }
  std::vector<CSuperpixel*>& getNeighbours() { return mNeighbours; }
  const std::vector<CSuperpixel*>& getNeighbours() const { return mNeighbours; }
  CSuperpixel* getNeighbour(int index) const { return mNeighbours[index]; }
  void removeNeighbour(int index);
  // Room for aCount more neighbour links without reallocation.
  void reserveNeighbours(int aCount) {
    const size_t n = mNeighbours.size() + (size_t)(aCount > 0 ? aCount : 0);
    mNeighbours.reserve(n);
    mDistance.reserve(n);
    mConstDistance.reserve(n);
    mDiffusivitiesNeighbours.reserve(n);
    mConstDiffusivitiesNeighbours.reserve(n);
  }

  // Per-neighbour values. The single add accessors append to one vector only.
  void addDistance(float aDistance) { mDistance.push_back(aDistance); }
  void setDistance(float aDistance, int index) { mDistance[index] = aDistance; }
  float getDistance(int index) const { return mDistance[index]; }
  const std::vector<float>& getDistance() const { return mDistance; }
  void addConstDistance(float aDistance) { mConstDistance.push_back(aDistance); }
  void setConstDistance(float aDistance, int index) { mConstDistance[index] = aDistance; }
  float getConstDistance(int index) const { return mConstDistance[index]; }
  const std::vector<float>& getConstDistance() const { return mConstDistance; }
  void addDiffusivityNeighbour(float aDiffusivity) { mDiffusivitiesNeighbours.push_back(aDiffusivity); }
  void setDiffusivityNeighbour(float aDiffusivity, int index) { mDiffusivitiesNeighbours[index] = aDiffusivity; }
  float getDiffusivityNeighbour(int index) const { return mDiffusivitiesNeighbours[index]; }
  const std::vector<float>& getDiffusivitiesNeighbours() const { return mDiffusivitiesNeighbours; }
  void addConstDiffusivityNeighbour(float aDiffusivity) { mConstDiffusivitiesNeighbours.push_back(aDiffusivity); }
  void setConstDiffusivityNeighbour(float aDiffusivity, int index) { mConstDiffusivitiesNeighbours[index] = aDiffusivity; }
  float getConstDiffusivityNeighbour(int index) const { return mConstDiffusivitiesNeighbours[index]; }
  const std::vector<float>& getConstDiffusivitiesNeighbours() const { return mConstDiffusivitiesNeighbours; }

  // Parent link; setParent also sets both parent weights to 1. A node
  // without parent keeps both parent weights at 0.
  void setParent(CSuperpixel* sp) {
    mParent = sp;
    mDiffusivityParent = 1.0f;
    mConstDiffusivityParent = 1.0f;
  }
  CSuperpixel* getParent() const { return mParent; }
  void setDiffusivityParent(float aDiffusivity) { mDiffusivityParent = aDiffusivity; }
  float getDiffusivityParent() const { return mDiffusivityParent; }
  void setConstDiffusivityParent(float aDiffusivity) { mConstDiffusivityParent = aDiffusivity; }
  float getConstDiffusivityParent() const { return mConstDiffusivityParent; }

  // Child links. addChild appends the child with both weights 1; it does
  // not set the child's parent.
  void addChild(CSuperpixel* sp) {
    mChildren.push_back(sp);
    mDiffusivitiesChildren.push_back(1.0f);
    mConstDiffusivitiesChildren.push_back(1.0f);
  }
  std::vector<CSuperpixel*>& getChildren() { return mChildren; }
  const std::vector<CSuperpixel*>& getChildren() const { return mChildren; }
  void addDiffusivityChildren(float aDiffusivity) { mDiffusivitiesChildren.push_back(aDiffusivity); }
  void setDiffusivityChildren(float aDiffusivity, int index) { mDiffusivitiesChildren[index] = aDiffusivity; }
  float getDiffusivityChildren(int index) const { return mDiffusivitiesChildren[index]; }
  const std::vector<float>& getDiffusivitiesChildren() const { return mDiffusivitiesChildren; }
  void addConstDiffusivityChildren(float aDiffusivity) { mConstDiffusivitiesChildren.push_back(aDiffusivity); }
  void setConstDiffusivityChildren(float aDiffusivity, int index) { mConstDiffusivitiesChildren[index] = aDiffusivity; }
  float getConstDiffusivityChildren(int index) const { return mConstDiffusivitiesChildren[index]; }
  const std::vector<float>& getConstDiffusivitiesChildren() const { return mConstDiffusivitiesChildren; }

  // Position = unweighted mean of the children's positions (single
  // precision, summed in child order). Does nothing without children.
  void computeCoordinates();

  // Leaf operations; a leaf's pixel is (mx, my) truncated to int.
  // fill: every leaf pixel receives aCol in each channel of aResult (only
  // channels that aCol has are written).
  void fill(CTensor<float>& aResult, const CVector<float>& aCol) const;
  // Adds the leaf count to *counter and the sum of aMatrix over the leaves
  // to *mean, in leaf order.
  void getLeafSum(float* mean, int* counter, const CMatrix<float>& aMatrix) const;
  // Every leaf value v of aMatrix becomes (v - 1) / data (double precision,
  // stored as float); with data 0 the leaf values become 0.
  void setLeafValue(float data, CMatrix<float>& aMatrix) const;

  // For label iz: *out = -(sum over all links of weight * linked value),
  // *in = sum of the link weights, in the order neighbours, children,
  // parent; weight = constant diffusivity * varying diffusivity.
  void computeDiffusionFlow(float* out, float* in, int iz) const;

private:
  float mx = 0.0f;
  float my = 0.0f;
  int mLabel = 0;
  CVector<float> mValues;
  CSuperpixel* mParent = nullptr;
  std::vector<CSuperpixel*> mChildren;
  std::vector<CSuperpixel*> mNeighbours;
  std::vector<float> mDistance;
  std::vector<float> mConstDistance;
  std::vector<float> mDiffusivitiesNeighbours;
  std::vector<float> mConstDiffusivitiesNeighbours;
  std::vector<float> mDiffusivitiesChildren;
  std::vector<float> mConstDiffusivitiesChildren;
  float mDiffusivityParent = 0.0f;
  float mConstDiffusivityParent = 0.0f;
};

#endif
