/*
 * Relaxes the label values held in a hierarchy of nodes by repeated over-relaxation sweeps.
 * solveSegmentation_SOR packs its arguments into SORParameters, adds the globals mweight and
 * mLabNo, and lets the environment choose between the flat solver and the node-based one. The flat
 * path falls back to the node-based one when its layout cannot be built, so either way the result
 * ends up in the hierarchy's own nodes.
 */
#include "solver/Solver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "solver/CFlatSolver.h"
#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "solver/Globals.h"
#include "solver/internal/SORUpdate.h"

// Only the exact, case-sensitive value "reference" selects the node-based solver; an unset
// variable or another spelling keeps the flat one.
bool referenceSolverSelected() {
  const char* choice = std::getenv("LABELSPREAD_SOLVER");
  return choice != nullptr && std::strcmp(choice, "reference") == 0;
}

void solveSegmentation_SOR(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                           float aOmega, int maxiter) {
  SORParameters parameters;
  parameters.alpha = aAlpha;
  parameters.omega = aOmega;
  parameters.outerIterations = maxiter;
  if (referenceSolverSelected())
    solveSegmentationReference(sLabImg, aConf, aLabels, mweight, mLabNo, parameters);
  else
    solveSegmentationFast(sLabImg, aConf, aLabels, mweight, mLabNo, parameters);
}

void solveSegmentationFast(CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                           const CMatrix<float>& aDataWeight, int aLabelCount, const SORParameters& aParameters) {
  if (aParameters.outerIterations <= 0 || sLabImg.size() <= 0) return;
  CFlatSolver flat;
  if (!flat.build(sLabImg, aConf, aLabels, aDataWeight, aLabelCount, aParameters)) {
    solveSegmentationReference(sLabImg, aConf, aLabels, aDataWeight, aLabelCount, aParameters);
    return;
  }
  flat.solve();
  flat.writeBack(sLabImg);
}

void solveSegmentationReference(CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                                const CMatrix<float>& aDataWeight, int aLabelCount, const SORParameters& aParameters) {
  const int maxiter = aParameters.outerIterations;
  const float aAlpha = aParameters.alpha;
  const float aOmega = aParameters.omega;
  // Must come before getLayer(0) below, which needs at least one layer.
  if (maxiter <= 0 || sLabImg.size() <= 0) return;
  CTensor<float> tmp_4diffusivities(aLabels.xSize(), aLabels.ySize(), aLabels.zSize());
  const int maxInnerIter = kInnerIterations;
  const int layerCount = sLabImg.size();
  const float oneMinusAlpha = 1.0f - aAlpha;
  const float oneMinusOmega = 1.0f - aOmega;
  std::vector<CSuperpixel*>& pixels = sLabImg.getLayer(0)->getSP();

  for (int iter = 1; iter <= maxiter; iter++) {
    // Varying link weights from the current values.
    sLabImg.getLayer(0)->convertToImage(tmp_4diffusivities);
    // These weights then stay fixed for all kInnerIterations sweeps, so the sweeps of one outer
    // iteration solve a linear system.
    sLabImg.getLayer(0)->computeDiffusivitiesNeighbours_fl(tmp_4diffusivities);
    for (int il = 1; il < layerCount; il++) sLabImg.getLayer(il)->computeDiffusivities();

    for (int iter2 = 0; iter2 < maxInnerIter; iter2++) {
      // Values are updated in place, so later nodes see the new values of earlier ones; the order
      // of nodes and layers therefore affects the result.
      for (int iz = 0; iz < aLabelCount; iz++) {
        // Pixel layer, with the data term.
        for (CSuperpixel* node : pixels) {
          const int x = (int)node->getX();
          const int y = (int)node->getY();
          const float u = node->getValue(iz);
          float out, md;
          node->computeDiffusionFlow(&out, &md, iz);
          const float dataWeight = pixelDataWeight(aAlpha, aDataWeight(x, y), aConf(x, y));
          out = out * oneMinusAlpha;
          md = pixelTotalWeight(dataWeight, oneMinusAlpha, md);
          if (md == 0.0f) continue;  // nothing pulls at this node: keep its value
          const float rhs = dataWeight * aLabels(x, y, iz);
          // With omega 1.9 and md 2, the old value's factor is -0.9 and the factor of rhs - out is
          // 0.95.
          node->setValue(relaxedValue(u, oneMinusOmega, aOmega / md, rhs - out), iz);
        }
        // Superpixel layers, bottom up, without data term.
        for (int il = 1; il < layerCount; il++) {
          for (CSuperpixel* node : sLabImg.getLayer(il)->getSP()) {
            const float u = node->getValue(iz);
            // No scaling by 1 - alpha here: without a data term it would cancel between out and
            // md.
            float out, md;
            node->computeDiffusionFlow(&out, &md, iz);
            if (md == 0.0f) continue;
            node->setValue(relaxedValue(u, oneMinusOmega, aOmega / md, 0.0f - out), iz);
          }
        }
      }
      // Runs only after the last label, so that no label's sweep reads values normalized midway.
      for (int il = 0; il < layerCount; il++) sLabImg.getLayer(il)->normalize();
    }
  }
}
