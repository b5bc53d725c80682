#ifndef LABELSPREAD_SOLVER_H
#define LABELSPREAD_SOLVER_H

#include "CHierarchy.h"
#include "CMatrix.h"
#include "CTensor.h"

// Relaxes the label values of every node of sLabImg by successive
// over-relaxation in Gauss-Seidel order: maxiter outer iterations, each
// recomputing the varying link weights from the current values and then
// running 10 inner iterations (every label: the pixel layer in raster order,
// then each superpixel layer upward; afterwards every layer is projected
// onto the probability simplex). Pixel nodes are pulled toward aLabels where
// aConf is exactly 1, weighted by aAlpha and the process-wide mweight.
// Reads the process-wide mLabNo and mweight. aConf and aLabels have the
// pixel layer's width and height; aLabels has mLabNo layers. A node whose
// link weights (and data weight) sum to 0 keeps its value.
//
// Two implementations give the same result bit for bit: the node-based
// reference sweeps, and the flat-array sweeps (the default). Setting the
// environment variable LABELSPREAD_SOLVER to "reference" selects the former.
void solveSegmentation_SOR(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                           float aOmega, int maxiter);

// The node-based sweeps, walking the nodes and their link lists directly.
void solveSegmentationReference(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                                float aOmega, int maxiter);

// The flat-array sweeps (CFlatSolver), labels split over the threads. Falls
// back to the reference sweeps for a hierarchy that is not in the form the
// builders make.
void solveSegmentationFast(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                           float aOmega, int maxiter);

// True when LABELSPREAD_SOLVER is "reference".
bool referenceSolverSelected();

#endif
