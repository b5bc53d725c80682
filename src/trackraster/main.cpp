#include <iostream>
#include <new>

#include "TrackRaster.h"

int main(int argc, char** argv) {
  try {
    return NTrackraster::run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
  } catch (...) {
    // The exception's constructor has already reported what went wrong.
  }
  return 2;
}
