#ifndef EFILTERINCOMPATIBLESIZE_H
#define EFILTERINCOMPATIBLESIZE_H

#include <stdexcept>

// Thrown when the result matrix of a filter does not have the input's
// extents; the message gives both element counts.
class EFilterIncompatibleSize : public std::runtime_error {
public:
  EFilterIncompatibleSize(long long aSize1, long long aSize2);
};

#endif
