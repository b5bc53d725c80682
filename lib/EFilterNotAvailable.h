#ifndef EFILTERNOTAVAILABLE_H
#define EFILTERNOTAVAILABLE_H

// Thrown when a kernel of the requested size and derivative order does not
// exist; the constructor reports both on standard error.
class EFilterNotAvailable {
public:
  EFilterNotAvailable(int aSize, int aOrder);
};

#endif
