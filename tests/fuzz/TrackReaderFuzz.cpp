// libFuzzer target: labelspread's track reader draws a fuzzed track file
// into a small label picture, or reports the file as bad; it never touches
// memory outside the picture or the palette.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "CTensor.h"
#include "CUtility.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cerr.setstate(std::ios::badbit);
  std::cout.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const std::string path = "/tmp/trackfuzz." + std::to_string(getpid()) + ".dat";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(aData, 1, aSize, f);
  fclose(f);
  // The first byte chooses the frame, so frame selection is explored too.
  const int frame = aSize > 0 ? aData[0] % 4 : 0;
  CTensor<float> picture(7, 5, 3, 255.0f);
  try {
    CUtility::readTracks(path.c_str(), frame, picture);
  } catch (...) {
  }
  unlink(path.c_str());
  return 0;
}
