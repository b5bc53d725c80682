#include "ExitStatus.h"
#include "TrackRaster.h"

int main(int argc, char** argv) {
  try {
    return NTrackraster::run(argc, argv);
  } catch (...) {
    return reportFailure();
  }
}
