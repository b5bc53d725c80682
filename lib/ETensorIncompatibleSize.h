#ifndef ETENSORINCOMPATIBLESIZE_H
#define ETENSORINCOMPATIBLESIZE_H

// Thrown when a matrix does not fit a tensor layer; the constructor reports
// both extents on standard error.
class ETensorIncompatibleSize {
public:
  ETensorIncompatibleSize(int ax, int ay, int ax2, int ay2);
};

#endif
