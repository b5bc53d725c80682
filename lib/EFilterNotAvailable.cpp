/*
 * Formats size and order into the what() text only, so handlers cannot query them separately.
 */
#include "EFilterNotAvailable.h"

#include <string>

EFilterNotAvailable::EFilterNotAvailable(int aSize, int aOrder)
    : std::runtime_error("Exception EFilterNotAvailable: no filter of size " + std::to_string(aSize) +
                         " for derivative order " + std::to_string(aOrder)) {}
