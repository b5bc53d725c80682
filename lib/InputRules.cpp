/*
 * Applies the input limits and words the refusals. checkImageSize and requireLabelCount throw
 * EFileError themselves, while the problem functions return a text and leave the reaction to the
 * caller. sizeProblem and markerProblem test the value and return an empty text when it passes;
 * alphaProblem and rangeProblem only compose words, so the test has to come first, as alphaOk does
 * for alpha.
 */
#include "InputRules.h"

#include <unistd.h>

#include <climits>
#include <cstdint>

#include "EFileError.h"
#include "NText.h"

namespace NInputRules {

const char* const kNegativeFrame = "Frame number must be positive integer";

void checkImageSize(const std::string& aFilename, long long aXSize, long long aYSize, int aChannels) {
  if (aXSize <= 0 || aYSize <= 0)
    throw EFileError("image file " + NText::printable(aFilename) + ": image size " +
                     std::to_string(aXSize) + " x " + std::to_string(aYSize) + " is empty");
  // The sample count is multiplied in double, where it cannot overflow: 30000 x 30000 x 3 is
  // 2.7e9, above INT_MAX, and is refused; 20000 x 20000 x 3 is 1.2e9 and passes.
  if (aXSize > kMaxImageExtent || aYSize > kMaxImageExtent ||
      (double)aXSize * (double)aYSize * aChannels > INT_MAX)
    throw EFileError("image file " + NText::printable(aFilename) + ": image size " +
                     std::to_string(aXSize) + " x " + std::to_string(aYSize) + " is too large");
}

// Both forms are tested because the cast rounds: 0.99999999 becomes 1.0f and is refused, while
// -1e-50 becomes -0.0f, which only the test on the double catches.
bool alphaOk(double aAlpha) { return aAlpha >= 0.0 && (float)aAlpha >= 0.0f && (float)aAlpha < 1.0f; }

std::string alphaProblem(const std::string& aName, const std::string& aGot) {
  return aName + " must be at least 0 and below 1, got " + aGot;
}

std::string rangeProblem(const std::string& aName, long long aLow, long long aHigh, const std::string& aGot) {
  return aName + " must be a whole number from " + std::to_string(aLow) + " to " + std::to_string(aHigh) + ", got " +
         aGot;
}

std::string sizeProblem(const std::string& aWhat, int aXSize, int aYSize, int aImageXSize, int aImageYSize,
                        SizeWording aWording) {
  if (aXSize == aImageXSize && aYSize == aImageYSize) return "";
  auto size = [aWording](int aX, int aY) {
    // An array shape puts rows first, so a picture 640 wide and 480 high reads "(480, 640)".
    if (aWording == SizeWording::kArray) return "(" + std::to_string(aY) + ", " + std::to_string(aX) + ")";
    return std::to_string(aX) + " x " + std::to_string(aY);
  };
  if (aWording == SizeWording::kArray)
    return aWhat + " has shape " + size(aXSize, aYSize) + ", the input image " + size(aImageXSize, aImageYSize);
  return aWhat + " is " + size(aXSize, aYSize) + ", the input image is " + size(aImageXSize, aImageYSize);
}

std::string markerProblem(long long aValue) {
  if (aValue < 0) return "a marker is " + std::to_string(aValue) + "; 0 means no label, k > 0 label k";
  if (aValue > INT32_MAX) return "a marker is " + std::to_string(aValue) + ", above the int32 range of the result";
  return "";
}

// Every label is a full plane in several buffers at once (the label
// functions, their level copies, the labelling and the solver's values); a
// label count that cannot fit in this machine's memory is refused before
// anything of that size is allocated, instead of ending in the kernel's
// out-of-memory kill.
void requireLabelCount(long long aCount, int aXSize, int aYSize, const std::string& aWhat) {
  if (aCount > kMaxLabels)
    throw EFileError(aWhat + ", each one a label: at most " + std::to_string(kMaxLabels) +
                     " labels are supported");
  const double planes = 4.0;
  // For 256 labels of a 4000 x 3000 image this is 4 * 256 * 12e6 * 4 bytes, reported as 49 GB.
  const double bytes = planes * (double)aCount * (double)aXSize * (double)aYSize * sizeof(float);
  const double physical = (double)sysconf(_SC_PHYS_PAGES) * (double)sysconf(_SC_PAGE_SIZE);
  if (physical > 0 && bytes > physical)
    throw EFileError(aWhat + ", each one a label: " + std::to_string((long long)(bytes / 1e9)) +
                     " GB of label values would be needed, more than this machine has");
}

}  // namespace NInputRules
