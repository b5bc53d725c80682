// libFuzzer target: any byte string given to the image reader (PPM, PGM, PNG
// or JPEG, told apart by the first bytes) either loads or ends in the
// reader's own error, without touching memory outside its arrays. A loaded
// image must be consistent with the bytes it came from.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CTensor.h"
#include "EFileError.h"
#include "EInvalidFileFormat.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzFile::silenceStreams();
  return 0;
}

// True when the bytes plainly start with a P5 or P6 header without comments
// whose maximum value is 255, so the samples are the file's bytes unscaled.
// Anything less plain answers false and is not checked byte for byte.
static bool plainFullRangeHeader(const std::string& aText) {
  if (aText.size() < 2 || aText[0] != 'P' || (aText[1] != '5' && aText[1] != '6')) return false;
  size_t at = 2;
  std::string field;
  for (int i = 0; i < 3; i++) {
    if (at >= aText.size() || !isspace((unsigned char)aText[at])) return false;
    while (at < aText.size() && isspace((unsigned char)aText[at])) at++;
    field.clear();
    while (at < aText.size() && isdigit((unsigned char)aText[at])) field += aText[at++];
    if (field.empty()) return false;
  }
  return field == "255";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const FuzzFile file(".ppm", aData, aSize);
  CTensor<float> img;
  CImageFile::Format format;
  try {
    // Odd sizes are read as sparse labels are (transparent pixels made white).
    format = img.readFromPPM(file.path(), aSize % 2 ? CImageFile::kTransparentIsWhite : 0);
  } catch (const EFileError&) {
    return 0;
  } catch (const EInvalidFileFormat&) {
    return 0;
  }
  // Extents: not empty, one or three channels, every sample a byte value.
  FUZZ_CHECK(img.xSize() > 0 && img.ySize() > 0);
  FUZZ_CHECK(img.zSize() == 1 || img.zSize() == 3);
  FUZZ_CHECK(img.size() == (long long)img.xSize() * img.ySize() * img.zSize());
  const long long pixels = (long long)img.xSize() * img.ySize();
  std::string samples((size_t)img.size(), '\0');
  for (long long i = 0; i < pixels; i++)
    for (int z = 0; z < img.zSize(); z++) {
      const float v = img.data()[i + z * pixels];
      FUZZ_CHECK(v >= 0.0f && v <= 255.0f && v == (float)(int)v);
      samples[(size_t)(i * img.zSize() + z)] = (char)(unsigned char)v;
    }
  if (format != CImageFile::kNetpbm) return 0;
  // A PPM or PGM file holds its width and height as text and the samples,
  // in file order, as bytes one after the other.
  FUZZ_CHECK(img.size() <= (long long)aSize);
  const std::string text(reinterpret_cast<const char*>(aData), aSize);
  FUZZ_CHECK(text.find(std::to_string(img.xSize())) != std::string::npos);
  FUZZ_CHECK(text.find(std::to_string(img.ySize())) != std::string::npos);
  // Samples are scaled from a maximum value below 255, so only full-range
  // files hold them unchanged.
  if (plainFullRangeHeader(text)) FUZZ_CHECK(text.find(samples) != std::string::npos);
  return 0;
}
