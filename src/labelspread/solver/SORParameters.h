#ifndef LABELSPREAD_SORPARAMETERS_H
#define LABELSPREAD_SORPARAMETERS_H

// The settings of one relaxation: alpha weighs the data term against the
// links (in [0, 1)), omega is the over-relaxation factor, outerIterations
// the number of outer iterations (each recomputing the varying link weights
// and then running the inner sweeps).
// Inner iterations (sweeps of all labels and layers, then the projection)
// per outer iteration.
constexpr int kInnerIterations = 10;

struct SORParameters {
  float alpha = 0.3f;
  float omega = 1.9f;
  int outerIterations = 0;
};

#endif
