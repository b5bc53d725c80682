#ifndef ETENSORINCOMPATIBLESIZE_H
#define ETENSORINCOMPATIBLESIZE_H

#include <stdexcept>

// Thrown when a matrix does not fit a tensor layer; the message gives both
// extents.
class ETensorIncompatibleSize : public std::runtime_error {
public:
  ETensorIncompatibleSize(int ax, int ay, int ax2, int ay2);
};

#endif
