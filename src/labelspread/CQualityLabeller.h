#ifndef LABELSPREAD_CQUALITYLABELLER_H
#define LABELSPREAD_CQUALITYLABELLER_H

#include "CMatrix.h"
#include "CTensor.h"

// The labelling of the quality mode: per label one random-walker system on
// the full-resolution pixel grid with a colour model as a weak data term,
// solved by preconditioned conjugate gradients.
//
// Links: every pixel is linked to its four neighbours with the weight
// exp(-kBeta * d^2 / mean d^2), d the CIELAB distance of the two pixels'
// colours smoothed at kLinkSigma; the mean is taken over all links, so the
// weights do not depend on the image's contrast.
//
// Colour model: per label a histogram of the colours (smoothed at
// kModelSigma) under its labelled pixels, kBins bins per CIELAB channel with
// bin edges at equal pixel counts of the image; the probability of label k at
// a pixel is label k's share of the histogram values in the pixel's cell,
// smoothed over the image at kModelSpread.
//
// Per label k the values u minimise
//   sum over links  w (u_i - u_j)^2  +  gamma * sum over pixels (u_i - p_k,i)^2
// with the labelled pixels held at their label (1 for their own, 0 for the
// others). gamma = 1 / reach^2 with reach = kReach * sqrt(width * height): a
// stroke's influence fades over about that many pixels of uniform colour,
// beyond it the colour model decides, and the balance is the same for an
// image at any resolution. The values of all labels add up to 1 at every
// pixel. The segmentation files are not used.
//
// The result is the same for any number of threads: every sum over pixels is
// formed in fixed blocks of rows, added in block order.
class CQualityLabeller {
public:
  static const float kLinkSigma;
  static const float kBeta;
  static const float kModelSigma;
  static const int kBins;
  static const float kModelSpread;
  static const float kReach;
  // Conjugate gradients stop for a label when its residual is below
  // kTolerance times its right-hand side, and after kMaxIterations at most.
  static const float kTolerance;
  static const int kMaxIterations;

  // aImage: 1 or 3 layers, values 0..255. aLabels: aLabelCount >= 1 layers of
  // aImage's width and height, 1 in the layer of a labelled pixel's label;
  // aConf: 1 at labelled pixels. aLab becomes the soft labelling (aImage's
  // width and height, aLabelCount layers, each pixel's values adding up to 1).
  void label(const CTensor<float>& aImage, const CTensor<float>& aLabels, const CMatrix<float>& aConf,
             int aLabelCount, CTensor<float>& aLab);

  // Conjugate-gradient iterations of the last label() call.
  int iterations() const { return mIterations; }

private:
  int mIterations = 0;
};

#endif
