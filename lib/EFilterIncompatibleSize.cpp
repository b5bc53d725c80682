#include "EFilterIncompatibleSize.h"

#include <iostream>

EFilterIncompatibleSize::EFilterIncompatibleSize(long long aSize1, long long aSize2) {
  std::cerr << "Exception EFilterIncompatibleSize: Initial container size: " << aSize1
            << "  Resulting container size: " << aSize2 << std::endl;
}
