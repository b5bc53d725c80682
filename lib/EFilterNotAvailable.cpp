#include "EFilterNotAvailable.h"

#include <iostream>

EFilterNotAvailable::EFilterNotAvailable(int aSize, int aOrder) {
  std::cerr << "Exception EFilterNotAvailable: no filter of size " << aSize << " for derivative order " << aOrder
            << std::endl;
}
