#ifndef LABELSPREAD_CPRIORFACTORCHOICE_H
#define LABELSPREAD_CPRIORFACTORCHOICE_H

#include <cstddef>
#include <vector>

class CQualityImage;

// The choice of the colour model's factor f in the quality mode: strokes
// in, factor out.
//
// The labelled pixels' strokes (8-connected groups of one label) of every
// label with two or more of them go to two halves in turn; each half is
// labelled from the other with every candidate factor (on the grid of half
// the resolution) and its pixels are scored right or wrong.
//
// Two things keep the score honest:
// - Reach. A held-out stroke lies farther from the remaining strokes than
//   the pixels of the real labelling lie from theirs, and a global colour
//   model reaches far where the links do not. Every held-out pixel is
//   weighed by how common its distance to the nearest training pixel is
//   among the unlabelled pixels' distances to the nearest labelled pixel
//   (shares of distance classes 0, 1, 2-3, 4-7, ..., the held-out share
//   divided into the unlabelled share), so the test asks the question the
//   real labelling asks, at the distances where it asks it.
// - Noise. The strokes are the units of the test (the pixels of one stroke
//   are right or wrong together). The factor taken is the smallest whose
//   weighted score is within kStandardErrors standard errors plus
//   kMarginShare of the held-out weight of the best factor's: the standard
//   error of the difference is sqrt(sum over strokes of the squared
//   per-stroke difference). A tie, a near-tie or a difference carried by
//   one stroke leaves the colour model quiet.
//
// The colour model alone is also put to the test: learnt from each half,
// it labels the other half's held-out pixels by its strongest label
// (weighed as above), and the models of the two halves are compared on the
// unlabelled pixels. A model right on at least kModelAccuracy of the
// held-out weight whose two halves agree on at least kModelAgreement of the
// unlabelled pixels is one that a stroke more or less does not change and
// that the strokes vouch for: its factor is at least kHeldFactor (the
// first candidate from it). Where regions share colours (thin rings in one
// gradient, rooms of one photograph) the halves' models disagree or miss
// the held-out strokes, and the rule above decides alone.
//
// With no label of two strokes there is nothing to hold out:
// kUntestedFactor is taken, which lets the colour model decide only where
// no stroke reaches. It is not among the candidates the held-out test
// tries: between 0 and a tenth of the data term's weight the held-out
// labellings hardly differ, and a solve for it costs a quarter of the
// test. The result is the same for any thread count.
class CPriorFactorChoice {
public:
  static const double kStandardErrors;
  static const double kMarginShare;
  static const double kModelAccuracy;
  static const double kModelAgreement;
  static const float kHeldFactor;
  static const float kUntestedFactor;

  // aFactors: candidate factors, ascending. aGiven: label 0 .. K - 1 of
  // every labelled pixel, -1 elsewhere. aGamma: the data-term weight a
  // factor of 1 stands for at full resolution. aTolerance, aMaxIterations:
  // the solver's. aThreads, when given, becomes the thread count its solves
  // ended on (1 when they found the machine busy), for the next solve.
  static float measure(const CQualityImage& aImage, const std::vector<int>& aGiven, int K, float aGamma,
                       const std::vector<float>& aFactors, float aModelSpread, float aTolerance, int aMaxIterations,
                       int* aThreads = nullptr);

  // The rule alone: aCorrect[u][f] is the weighted count of held-out pixels
  // of stroke u right with factor f, aTotal the weight of all held-out
  // pixels. Returns the index of the factor taken.
  static size_t pick(const std::vector<std::vector<double>>& aCorrect, double aTotal);

  // The colour model's own test: aAccuracy, the held-out weight its
  // strongest label gets right (a share); aAgreement, the share of
  // unlabelled pixels on which the two halves' models agree. True: its
  // factor is at least kHeldFactor.
  static bool modelHolds(double aAccuracy, double aAgreement);

  // Distance (3-4 chamfer, in pixels) of every pixel of a aW x aH grid to
  // the nearest pixel with aGiven >= 0; a large value where there is none.
  static std::vector<float> distanceToLabels(const std::vector<int>& aGiven, int aW, int aH);
};

#endif
