#include "ETensorIncompatibleSize.h"

#include <iostream>

ETensorIncompatibleSize::ETensorIncompatibleSize(int ax, int ay, int ax2, int ay2) {
  std::cerr << "Exception ETensorIncompatibleSize: x = " << ax << ":" << ax2 << ", y = " << ay << ":" << ay2
            << std::endl;
}
