/*
 * Pairs the extents by axis, not by matrix: arguments 4, 5, 6, 7 give "x = 4:6, y = 5:7".
 */
#include "ETensorIncompatibleSize.h"

#include <string>

ETensorIncompatibleSize::ETensorIncompatibleSize(int ax, int ay, int ax2, int ay2)
    : std::runtime_error("Exception ETensorIncompatibleSize: x = " + std::to_string(ax) + ":" + std::to_string(ax2) +
                         ", y = " + std::to_string(ay) + ":" + std::to_string(ay2)) {}
