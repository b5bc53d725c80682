/*
 * Runs trackraster and lets reportFailure supply the exit status after an exception.
 */
#include "COutputFile.h"
#include "ExitStatus.h"
#include "TrackRaster.h"

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  try {
    return NTrackraster::run(argc, argv);
  } catch (...) {
    return reportFailure();
  }
}
