#ifndef LABELSPREAD_SORUPDATE_H
#define LABELSPREAD_SORUPDATE_H

// What one node's value becomes in a relaxation sweep, written once for the
// node-based sweeps (T = float, one label) and the flat sweeps (T a vector
// of floats, one label per lane, every lane performing the same float
// operations).

// The data weight alpha W d of a pixel: d is 1 where the confidence is
// exactly 1 (the label is given there), else 0.
inline float pixelDataWeight(float aAlpha, float aWeight, float aConfidence) {
  const float d = aConfidence == 1.0f ? 1.0f : 0.0f;
  return aAlpha * aWeight * d;
}

// A pixel's total weight: its data weight plus (1 - alpha) times the sum of
// its link weights. 0 means nothing pulls at the pixel: it keeps its value.
inline float pixelTotalWeight(float aDataWeight, float aOneMinusAlpha, float aLinkWeightSum) {
  return aDataWeight + aOneMinusAlpha * aLinkWeightSum;
}

// aValue clamped to [0, 1] lane by lane (NaN stays), as CProjection::interval
// clamps one value.
template <class T>
inline T clampToUnit(T aValue) {
  const T zero = T();
  const T one = zero + 1.0f;
  return aValue < zero ? zero : (aValue > one ? one : aValue);
}

// The over-relaxed Gauss-Seidel step: (1 - omega) u + aStep * aPull, aStep
// being omega / total weight and aPull the right-hand side minus the flow
// (for pixels alpha W d f - (1 - alpha) flow, for superpixels 0 - flow,
// where flow = -(sum of link weight times linked value)), then clamped to
// [0, 1].
template <class T>
inline T relaxedValue(T aValue, float aOneMinusOmega, float aStep, T aPull) {
  return clampToUnit<T>(aOneMinusOmega * aValue + aStep * aPull);
}

#endif
