#ifndef TRACKRASTER_CPOINT_H
#define TRACKRASTER_CPOINT_H

// One point of a trajectory: image position (column, row) in one frame.
class CPoint {
public:
  CPoint() : mx(0.0f), my(0.0f), mFrame(0) {}
  CPoint(float ax, float ay, int aFrame) : mx(ax), my(ay), mFrame(aFrame) {}

  float mx;
  float my;
  int mFrame;
};

#endif
