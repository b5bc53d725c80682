#ifndef LABELSPREAD_CQUALITYLABELLER_H
#define LABELSPREAD_CQUALITYLABELLER_H

#include <functional>
#include <vector>

#include "CGridConjugateGradient.h"
#include "CMatrix.h"
#include "CTensor.h"

// The quality mode: per label one random-walker system on the full-resolution
// pixel grid, with a colour model as a data term whose weight is measured on
// the user's own labels, solved by conjugate gradients (CGridConjugateGradient).
//
// It runs in two parts so that an image can be labelled again and again (as
// strokes change) without repeating what the image alone decides:
//
//   CQualityImage prepared(image, {&seg0, &seg1, &seg2});  // once per image
//   CQualityLabeller labeller;
//   labeller.label(prepared, labels, conf, K, soft);       // per set of labels
//   labeller.label(prepared, labels2, conf2, K, soft2, &soft);  // from soft
//
// The one-shot labelspread --quality is the same two calls.

// What the image alone decides: the link weight of every pixel to its right
// and lower neighbour and the colour-histogram cell of every pixel.
//
// Links: exp(-kBeta * d^2 / mean d^2), d the CIELAB distance of the two
// pixels' colours smoothed at kLinkSigma, the mean taken over all links (so
// the weights do not depend on the image's contrast); times, for every
// segmentation, exp(-kSegmentBeta * D^2 / mean D^2), D the CIELAB distance of
// the mean colours of the two pixels' segments (0 inside a segment), the mean
// taken over the links that cross a segment border. A border between
// segments of different colour is held even where the pixels beside it are
// alike (a thin wall, the edge of a texture); a border that only cuts a
// region of one colour into pieces costs little.
class CQualityImage {
public:
  static const float kLinkSigma;
  static const float kBeta;
  static const float kSegmentBeta;
  static const float kModelSigma;
  static const int kBins;
  // Segmentations made from the image when none are given (as segpyramid
  // IMAGE 3 makes them).
  static const int kMadeSegmentations;

  // aImage: 1 or 3 layers, values 0..255, at least 1 x 1. aSegmentations:
  // pictures of the image's width and height, segments told apart by their
  // colour (any number of layers); none: kMadeSegmentations are made.
  // Throws std::invalid_argument for an empty image or a picture of another
  // size.
  CQualityImage(const CTensor<float>& aImage, const std::vector<const CTensor<float>*>& aSegmentations);

  // Colour-histogram cell of every pixel of aImage (as cells() holds them
  // for a prepared image), without the links.
  static std::vector<int> colourCells(const CTensor<float>& aImage);

  int xSize() const { return mXSize; }
  int ySize() const { return mYSize; }
  // Link weight of pixel i = x + xSize * y to pixel i + 1 (right) and i +
  // xSize (down); 0 where there is no such neighbour.
  const std::vector<float>& right() const { return mRight; }
  const std::vector<float>& down() const { return mDown; }
  // Colour-histogram cell of every pixel, 0 .. kBins^3 - 1.
  const std::vector<int>& cells() const { return mCells; }
  // Segment number of every pixel in the finest segmentation (the one with
  // the most segments), and the number of segments: the groups on which the
  // solver finds its start.
  const std::vector<int>& segments() const { return mSegments; }
  int segmentCount() const { return mSegmentCount; }

private:
  int mXSize = 0, mYSize = 0;
  std::vector<float> mRight, mDown;
  std::vector<int> mCells;
  std::vector<int> mSegments;
  int mSegmentCount = 0;
};

// Labelled pixels of other pictures (the labelled frames of a video, say)
// that the colour model learns from besides a labelling's own, gathered by
// colour-histogram cell (CQualityImage::colourCells of their own picture:
// the bin edges are that picture's, so a picture darker or lighter as a
// whole keeps its cells) and label: entry i stands for weights[i] pixels of
// label labels[i] (0 .. K - 1) in cell cells[i].
struct CColourExamples {
  std::vector<int> cells;
  std::vector<int> labels;
  std::vector<double> weights;
  bool empty() const { return labels.empty(); }
};

// The labelling of a prepared image.
//
// Colour model (CColourModel.h): per label a histogram of the colours
// (smoothed at kModelSigma) under its labelled pixels, kBins bins per CIELAB
// channel with bin edges at equal pixel counts of the image; the
// probability p_k of label k at a pixel is label k's share of the histogram
// values in the pixel's cell, smoothed over the image at kModelSpread.
//
// Per label k the values u minimise
//   sum over links  w (u_i - u_j)^2  +  gamma * sum over pixels (u_i - p_k,i)^2
// with the labelled pixels held at their label (1 for their own, 0 for the
// others). gamma = f / reach^2 with reach = kReach * sqrt(width * height),
// and f, the colour model's say, is the one of kPriorFactors that
// CPriorFactorChoice takes from labelling held-out strokes (or its
// kUntestedFactor when no stroke can be held out). The values of all
// labels add up to 1 at every pixel.
//
// The result is the same for any number of threads.
class CQualityLabeller {
public:
  static const float kModelSpread;
  static const float kReach;
  static const std::vector<float> kPriorFactors;
  // Conjugate gradients stop for a label when its residual is below
  // kTolerance times its right-hand side, and after kMaxIterations at most.
  static const float kTolerance;
  static const int kMaxIterations;

  // aLabels: aLabelCount >= 1 layers of the image's width and height, 1 in
  // the layer of a labelled pixel's label; aConf: 1 at labelled pixels. aLab
  // becomes the soft labelling (the image's width and height, aLabelCount
  // layers, each pixel's values adding up to 1). aStart, when given with the
  // image's width, height and aLabelCount layers (the soft labelling of an
  // earlier call, say), is where the solver starts; it changes the result
  // only within the solver's tolerance. aPriorFactor, when given, is the
  // colour model's factor f to use instead of measuring it on held-out
  // strokes (a live view keeps the factor measured for earlier strokes and
  // saves the held-out solves; the one-shot mode always measures). Throws
  // std::invalid_argument when aLabels or aConf differ in size from the
  // image or have too few layers.
  void label(const CQualityImage& aImage, const CTensor<float>& aLabels, const CMatrix<float>& aConf,
             int aLabelCount, CTensor<float>& aLab, const CTensor<float>* aStart = nullptr,
             const float* aPriorFactor = nullptr);

  // The same from the label of every pixel (0 .. aLabelCount - 1 at
  // labelled pixels, -1 elsewhere; givenLabels), for a caller that does not
  // keep the layers while the labelling runs. Throws std::invalid_argument
  // when aGiven differs in size from the image.
  void label(const CQualityImage& aImage, const std::vector<int>& aGiven, int aLabelCount, CTensor<float>& aLab,
             const CTensor<float>* aStart = nullptr, const float* aPriorFactor = nullptr);

  // The label of every labelled pixel of aLabels and aConf (its layer among
  // the first aLabelCount holding 1 where aConf is 1), -1 elsewhere.
  static std::vector<int> givenLabels(const CTensor<float>& aLabels, const CMatrix<float>& aConf, int aLabelCount);

  // Options of the later label() calls, for a live view. stop: asked before
  // the solver's iterations, those of the held-out solves that measure the
  // factor included (CGridConjugateGradient::StopScope); when it answers
  // true, label() throws CGridConjugateGradient::Stopped and leaves aLab as
  // it was. tolerance: the final solve's instead of kTolerance when above 0
  // (a quick first answer); the held-out solves keep kTolerance.
  // preconditioner: of the final solve's conjugate gradients (the held-out
  // solves keep the diagonal). examples: labelled pixels of other pictures
  // the final solve's colour model learns from besides aLabels (the
  // held-out solves do not see them); a label with no labelled pixel in
  // the image competes through them wherever its colours are.
  struct Options {
    std::function<bool()> stop;
    float tolerance = 0.0f;
    CGridConjugateGradient::Preconditioner preconditioner = CGridConjugateGradient::Preconditioner::kJacobi;
    const CColourExamples* examples = nullptr;
  };
  void setOptions(const Options& aOptions) { mOptions = aOptions; }

  // Conjugate-gradient iterations of the last label() call's final solve,
  // and the colour model's factor f it chose.
  int iterations() const { return mIterations; }
  float priorFactor() const { return mPriorFactor; }

private:
  Options mOptions;
  int mIterations = 0;
  float mPriorFactor = 0.0f;
};

#endif
