#ifndef LABELSPREAD_SOLVER_H
#define LABELSPREAD_SOLVER_H

#include "CHierarchy.h"
#include "CMatrix.h"
#include "CTensor.h"
#include "solver/SORParameters.h"

// The relaxation of the label values over the hierarchy.
//
// Every node n carries one value u_n(k) per label k. The relaxation solves,
// label by label, the linear system
//
//   (alpha D_n + (1 - alpha) S_n) u_n = alpha D_n f_n + (1 - alpha) sum_m a_nm u_m
//
// where the sum runs over n's links (neighbours in its layer, children in
// the layer below, its parent in the layer above) and, for pixel nodes only,
// D_n = W(x, y) d(x, y) is the data weight: W the per-pixel weight of the
// data term (it grows with the distance to the finest segmentation's
// boundaries), d = 1 where the pixel's label is given (confidence exactly 1)
// and 0 elsewhere, and f_n the given label function. Superpixel nodes have
// no data term (D_n = 0, no factor 1 - alpha). S_n is the sum of the link
// weights a_nm. A link weight is the product of a constant part, fixed when
// the hierarchy is built (from the colour image for pixel links, from colour,
// size and distance for superpixel links), and a varying part recomputed
// from the current values at every outer iteration: for pixel links the
// reciprocal root of the squared label-function gradient across the link,
// for superpixel links the reciprocal root of the squared distance between
// the two nodes' value vectors. The varying parts let the labels spread
// along the regions of one label and stop at the edges between labels.
//
// Successive over-relaxation in Gauss-Seidel order: outerIterations outer
// iterations, each recomputing the varying link weights and then running 10
// inner iterations (every label: the pixel layer in raster order, then each
// superpixel layer upward, every value clamped to [0, 1]; afterwards every
// layer is projected onto the probability simplex). A node whose weights
// sum to 0 (S_n and D_n) keeps its value.
//
// solveSegmentation_SOR reads the process-wide mLabNo and mweight and hands
// them on with its arguments. aConf and aLabels have the pixel layer's width
// and height; aLabels has mLabNo layers. Two implementations give the same
// result bit for bit: the node-based reference sweeps, and the flat-array
// sweeps (the default). Setting the environment variable LABELSPREAD_SOLVER
// to "reference" selects the former.
void solveSegmentation_SOR(CHierarchy& sLabImg, CMatrix<float>& aConf, CTensor<float>& aLabels, float aAlpha,
                           float aOmega, int maxiter);

// The node-based sweeps, walking the nodes and their link lists directly.
// aDataWeight is W over the pixel grid, aLabelCount the values per node.
void solveSegmentationReference(CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                                const CMatrix<float>& aDataWeight, int aLabelCount, const SORParameters& aParameters);

// The flat-array sweeps (CFlatSolver). Falls back to the reference sweeps
// for a hierarchy that is not in the form the builders make.
void solveSegmentationFast(CHierarchy& sLabImg, const CMatrix<float>& aConf, const CTensor<float>& aLabels,
                           const CMatrix<float>& aDataWeight, int aLabelCount, const SORParameters& aParameters);

// True when LABELSPREAD_SOLVER is "reference".
bool referenceSolverSelected();

#endif
