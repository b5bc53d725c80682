// libFuzzer target: trackraster's track reader and frame selection on a
// fuzzed track file; a bad file is reported, never read past its arrays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "CTensor.h"
#include "TrackRaster.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::badbit);
  std::cout.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const std::string path = "/tmp/rasterfuzz." + std::to_string(getpid()) + ".dat";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(aData, 1, aSize, f);
  fclose(f);
  const int frame = aSize > 0 ? aData[0] % 4 : 0;
  try {
    NTrackraster::mXSize = 7;
    NTrackraster::mYSize = 5;
    NTrackraster::mZSize = 3;
    if (NTrackraster::readTracks(path.c_str())) {
      CTensor<float> labels(7, 5, NTrackraster::mLabNo, 0.0f);
      NTrackraster::getSegmentation(labels, frame);
      CMatrix<float> conf(7, 5, 0.0f);
      NTrackraster::labelsToConf(labels, conf);
    }
  } catch (...) {
  }
  unlink(path.c_str());
  return 0;
}
