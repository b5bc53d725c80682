/*
 * Turns two element counts into the what() text; extents 4x6 and 6x4 both read 24.
 */
#include "EFilterIncompatibleSize.h"

#include <string>

EFilterIncompatibleSize::EFilterIncompatibleSize(long long aSize1, long long aSize2)
    : std::runtime_error("Exception EFilterIncompatibleSize: Initial container size: " + std::to_string(aSize1) +
                         "  Resulting container size: " + std::to_string(aSize2)) {}
