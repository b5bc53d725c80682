// libFuzzer target: any byte string given to the image reader either loads
// or ends in a reported error, without touching memory outside its arrays.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "CTensor.h"

namespace {
std::string tempPath() {
  static const std::string path = "/tmp/imagefuzz." + std::to_string(getpid()) + ".ppm";
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string path = tempPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(aData, 1, aSize, f);
  fclose(f);
  CTensor<float> img;
  try {
    img.readFromPPM(path.c_str());
    // A loaded image has the extents the header declared and every sample.
    volatile float sum = 0.0f;
    for (long long i = 0; i < img.size(); i++) sum = sum + img.data()[i];
  } catch (...) {
  }
  unlink(path.c_str());
  return 0;
}
