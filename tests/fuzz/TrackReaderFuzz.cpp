// libFuzzer target: labelspread's track reader draws a fuzzed track file
// into a small label picture, or reports the file as bad; it never touches
// memory outside the picture or the palette.
#include <cstdint>

#include "CTensor.h"
#include "CUtility.h"
#include "EFileError.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzFile::silenceStreams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const FuzzFile file(".dat", aData, aSize);
  // The first byte chooses the frame, so frame selection is explored too.
  const int frame = aSize > 0 ? aData[0] % 4 : 0;
  CTensor<float> picture(7, 5, 3, 255.0f);
  try {
    CConsoleReporter reporter;
    CUtility::readTracks(file.path(), frame, picture, reporter);
  } catch (const EFileError&) {
    // a bad file, reported
  }
  return 0;
}
