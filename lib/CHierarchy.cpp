/*
 * Builds the layer stack from the bottom up and owns it: pixels first, then one superpixel layer
 * per further segmentation, each derived from the finished layer beneath it. Within a layer the
 * nodes come first, then the neighbour links, then the diffusivities. Layer pointers live in
 * sLayers and are deleted by the destructor or, after a failed build, by the constructor.
 */
#include "CHierarchy.h"

#include <string>

#include "ETensorIncompatibleSize.h"

CHierarchy::EMissingLayers::EMissingLayers(int aNumber)
    : std::runtime_error("Exception EMissingLayers: " + std::to_string(aNumber) + " is too less layers") {}

CHierarchy::CHierarchy(const CTensor<float>& aImg, const std::vector<CTensor<float>>& aSegs) {
  const int n = (int)aSegs.size();
  // Checked before the build because layer 0 reads aSegs[0] unconditionally.
  if (n == 0) throw EMissingLayers(n);
  const int w = aImg.xSize();
  const int h = aImg.ySize();
  for (const CTensor<float>& seg : aSegs)
    if (seg.xSize() != w || seg.ySize() != h) throw ETensorIncompatibleSize(seg.xSize(), seg.ySize(), w, h);

  // The destructor does not run when construction fails: release the
  // layers built so far before passing the failure on.
  try {
    sLayers.reserve(n);  // the appends below then cannot fail
    CSuperpixelLayer* pixels = new CSuperpixelLayer(w, h);
    // Stored before it is filled, so a throw from the calls below still leaves it where the
    // handler deletes it.
    sLayers.push_back(pixels);
    pixels->createSP_fl(aImg);
    pixels->setSPNeighbours_fl(aSegs[0]);
    pixels->computeConstDiffusivitiesNeighbours_fl(aSegs[0]);
    pixels->computeDiffusivitiesNeighbours_fl(aImg);

    for (int i = 1; i < n; i++) {
      CSuperpixelLayer* below = sLayers[i - 1];
      CSuperpixelLayer* layer = new CSuperpixelLayer(w, h);
      sLayers.push_back(layer);
      layer->createSPLayer(*below, aSegs[i], aImg);
      layer->setSPNeighbours(*below);
      layer->addNonLocalSPNeighbours();
      layer->computeConstDiffusivitiesNeighbours(aSegs[i]);
      layer->computeConstDiffusivitiesChildren(aSegs[i], aSegs[i - 1]);
      layer->computeDiffusivitiesNeighbours();
      layer->computeDiffusivitiesChildren();
    }
  } catch (...) {
    for (CSuperpixelLayer* layer : sLayers) delete layer;
    sLayers.clear();
    throw;
  }
}

CHierarchy::~CHierarchy() {
  for (CSuperpixelLayer* layer : sLayers) delete layer;
  sLayers.clear();
}
