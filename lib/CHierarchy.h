#ifndef CHIERARCHY_H
#define CHIERARCHY_H

#include <stdexcept>
#include <vector>

#include "CSuperpixelLayer.h"
#include "CTensor.h"

// The superpixel hierarchy of one resolution level. Layer 0 holds one node
// per pixel carrying the label functions aImg; layer i >= 1 holds the
// superpixels of segmentation aSegs[i]; aSegs[0] is the level's colour
// image. The constructor builds every node, link and weight.
class CHierarchy {
public:
  // Thrown when too few layers are given; the message gives their number.
  class EMissingLayers : public std::runtime_error {
  public:
    explicit EMissingLayers(int aNumber);
  };

  // Throws EMissingLayers when aSegs is empty, ETensorIncompatibleSize when
  // a tensor of aSegs does not have aImg's width and height.
  CHierarchy(const CTensor<float>& aImg, const std::vector<CTensor<float>>& aSegs);
  ~CHierarchy();
  CHierarchy(const CHierarchy&) = delete;
  CHierarchy& operator=(const CHierarchy&) = delete;

  // Layer index (0 = pixels), unchecked: 0 <= index < size().
  CSuperpixelLayer* getLayer(int index) const { return sLayers[index]; }
  int size() const { return (int)sLayers.size(); }

private:
  std::vector<CSuperpixelLayer*> sLayers;
};

#endif
