// libFuzzer target: trackraster's track reader and frame selection on a
// fuzzed track file; a bad file is reported, never read past its arrays.
#include <cstdint>

#include "CTensor.h"
#include "EFileError.h"
#include "FuzzFile.h"
#include "TrackRaster.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzFile::silenceStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const FuzzFile file(".dat", aData, aSize);
  const int frame = aSize > 0 ? aData[0] % 4 : 0;
  try {
    NTrackraster::mXSize = 7;
    NTrackraster::mYSize = 5;
    NTrackraster::mZSize = 3;
    if (NTrackraster::readTracks(file.path())) {
      CTensor<float> labels(7, 5, NTrackraster::mLabNo, 0.0f);
      NTrackraster::getSegmentation(labels, frame);
      CMatrix<float> conf(7, 5, 0.0f);
      NTrackraster::labelsToConf(labels, conf);
    }
  } catch (const EFileError&) {
    // a bad file, reported
  }
  return 0;
}
