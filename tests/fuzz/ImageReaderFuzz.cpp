// libFuzzer target: any byte string given to the image reader either loads
// or ends in a reported error, without touching memory outside its arrays.
#include <cstdint>

#include "CTensor.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzFile::silenceStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const FuzzFile file(".ppm", aData, aSize);
  CTensor<float> img;
  try {
    img.readFromPPM(file.path());
    // A loaded image has the extents the header declared and every sample.
    volatile float sum = 0.0f;
    for (long long i = 0; i < img.size(); i++) sum = sum + img.data()[i];
  } catch (...) {
  }
  return 0;
}
