#ifndef EFILTERINCOMPATIBLESIZE_H
#define EFILTERINCOMPATIBLESIZE_H

// Thrown when the result matrix of a filter does not have the input's
// extents; the constructor reports both element counts on standard error.
class EFilterIncompatibleSize {
public:
  EFilterIncompatibleSize(long long aSize1, long long aSize2);
};

#endif
