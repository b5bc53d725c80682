/*
 * Computes the soft label values stored in a CHierarchy by over-relaxation with the factor aOmega.
 * solveSegmentation_SOR chooses between a fast path, which builds a CFlatSolver from the
 * hierarchy, solves and writes back, and a reference path, which updates the CSuperpixel nodes in
 * place. Both leave their result in sLabImg and do nothing without iterations or layers.
 */
#include "Solver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CFlatSolver.h"
#include "CProjection.h"
#include "CSuperpixel.h"
#include "CSuperpixelLayer.h"
#include "Globals.h"

// Only the exact word "reference" selects it; an unset variable or another spelling means the fast
// path. The environment is read on each call.
bool referenceSolverSelected() {
  const char* choice = std::getenv("LABELSPREAD_SOLVER");
  return choice != nullptr && std::strcmp(choice, "reference") == 0;
}

void solveSegmentation_SOR(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                           float aOmega, int maxiter) {
  if (referenceSolverSelected())
    solveSegmentationReference(sLabImg, aConf, aLabels, aAlpha, aOmega, maxiter);
  else
    solveSegmentationFast(sLabImg, aConf, aLabels, aAlpha, aOmega, maxiter);
}

void solveSegmentationFast(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                           float aOmega, int maxiter) {
  if (maxiter <= 0 || sLabImg.size() <= 0) return;
  CFlatSolver flat;
  // If the flat form cannot be built, the reference path does the whole solve on the same
  // arguments.
  if (!flat.build(sLabImg, aConf, aLabels, aAlpha)) {
    solveSegmentationReference(sLabImg, aConf, aLabels, aAlpha, aOmega, maxiter);
    return;
  }
  flat.solve(aOmega, maxiter);
  flat.writeBack(sLabImg);
}

void solveSegmentationReference(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                                float aOmega, int maxiter) {
  if (maxiter <= 0 || sLabImg.size() <= 0) return;
  CTensor<float> tmp_4diffusivities(aLabels.xSize(), aLabels.ySize(), aLabels.zSize());
  const int maxInnerIter = 10;
  const int layerCount = sLabImg.size();
  const float oneMinusAlpha = 1.0f - aAlpha;
  const float oneMinusOmega = 1.0f - aOmega;
  std::vector<CSuperpixel*>& pixels = sLabImg.getLayer(0)->getSP();

  for (int iter = 1; iter <= maxiter; iter++) {
    // Varying link weights from the current values.
    sLabImg.getLayer(0)->convertToImage(tmp_4diffusivities);
    sLabImg.getLayer(0)->computeDiffusivitiesNeighbours_fl(tmp_4diffusivities);
    for (int il = 1; il < layerCount; il++) sLabImg.getLayer(il)->computeDiffusivities();

    // The link weights stay fixed during these sweeps and are renewed only by the next outer
    // iteration, so there are 10 * maxiter sweeps in all.
    for (int iter2 = 0; iter2 < maxInnerIter; iter2++) {
      for (int iz = 0; iz < mLabNo; iz++) {
        // Pixel layer, with the data term.
        for (CSuperpixel* node : pixels) {
          const int x = (int)node->getX();
          const int y = (int)node->getY();
          const float u = node->getValue(iz);
          float out, md;
          node->computeDiffusionFlow(&out, &md, iz);
          const float d = aConf(x, y) == 1.0f ? 1.0f : 0.0f;
          const float W = mweight(x, y);
          out = out * oneMinusAlpha;
          md = aAlpha * W * d + oneMinusAlpha * md;
          if (md == 0.0f) continue;  // nothing pulls at this node: keep its value
          const float rhs = aAlpha * W * d * aLabels(x, y, iz);
          // With aOmega 1, alpha 0.3, weight 1, label value 1 and a node flow of -1.2 with
          // diagonal 4: out = -0.84, md = 0.3 + 2.8 = 3.1, rhs = 0.3, and the new value is 1.14 /
          // 3.1, about 0.37.
          float tmp = oneMinusOmega * u + (aOmega / md) * (rhs - out);
          CProjection::interval(&tmp, 0.0f, 1.0f);
          node->setValue(tmp, iz);
        }
        // Superpixel layers, bottom up, without data term.
        for (int il = 1; il < layerCount; il++) {
          for (CSuperpixel* node : sLabImg.getLayer(il)->getSP()) {
            const float u = node->getValue(iz);
            float out, md;
            node->computeDiffusionFlow(&out, &md, iz);
            // Avoids a division by zero; such a node keeps its value.
            if (md == 0.0f) continue;
            float tmp = oneMinusOmega * u + (aOmega / md) * (0.0f - out);
            CProjection::interval(&tmp, 0.0f, 1.0f);
            node->setValue(tmp, iz);
          }
        }
      }
      // Comes after the loop over the labels, because each label is relaxed and clamped on its
      // own.
      for (int il = 0; il < layerCount; il++) sLabImg.getLayer(il)->normalize();
    }
  }
}
