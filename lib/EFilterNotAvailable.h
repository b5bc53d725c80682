#ifndef EFILTERNOTAVAILABLE_H
#define EFILTERNOTAVAILABLE_H

#include <stdexcept>

// Thrown when a kernel of the requested size and derivative order does not
// exist; the message gives both.
class EFilterNotAvailable : public std::runtime_error {
public:
  EFilterNotAvailable(int aSize, int aOrder);
};

#endif
