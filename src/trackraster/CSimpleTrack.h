#ifndef TRACKRASTER_CSIMPLETRACK_H
#define TRACKRASTER_CSIMPLETRACK_H

#include "CPoint.h"
#include "CVector.h"

// One labelled trajectory: its points in file order, one per frame from the
// frame of the first point on.
class CSimpleTrack {
public:
  CSimpleTrack() : mLabel(0) {}

  int mLabel;
  CVector<CPoint> mPoints;
};

#endif
