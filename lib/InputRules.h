#ifndef INPUTRULES_H
#define INPUTRULES_H

#include <string>

// The limits and checks every entry applies to its inputs, with their
// messages: the programs and the Python module call these, so that a value
// refused by one is refused by the other with the same words. Names in the
// messages are the caller's ("alpha (argument 5)" on the command line,
// "alpha" in Python).
namespace NInputRules {

// Most labels a run takes. Every label is a colour of the pictures and a
// number that fits one byte (a palette picture holds 256 entries); the work
// and memory of a run grow with the label count, so a picture in which far
// more pixels differ (a photograph given as sparse labels) is refused before
// any per-label work.
const int kMaxLabels = 256;

// segpyramid: most segmentations, and most segments in the finest one.
const int kMaxSegmentations = 100;
const int kMaxFinestSegments = 1000000;

// Longest side an image file may declare; a header claiming more is refused
// before any sample is allocated.
const long long kMaxImageExtent = 1LL << 28;

// Throws EFileError unless an image of aXSize x aYSize with aChannels samples
// per pixel, declared by file aFilename, is non-empty and fits the readers'
// limits ("image file NAME: image size W x H is empty / is too large").
void checkImageSize(const std::string& aFilename, long long aXSize, long long aYSize, int aChannels);

// The frame of a track file must be 0 or more.
extern const char* const kNegativeFrame;

// True when aAlpha, as the float the computation uses, is at least 0 and
// below 1 (NaN is not).
bool alphaOk(double aAlpha);
// "NAME must be at least 0 and below 1, got GOT".
std::string alphaProblem(const std::string& aName, const std::string& aGot);

// "NAME must be a whole number from LOW to HIGH, got GOT".
std::string rangeProblem(const std::string& aName, long long aLow, long long aHigh, const std::string& aGot);

// How a size appears in a message: "W x H" for files, the array shape
// "(H, W)" for numpy arrays.
enum class SizeWording { kFile, kArray };
// Empty when a picture of aXSize x aYSize fits the input image's
// aImageXSize x aImageYSize, else "WHAT is SIZE, the input image is SIZE".
std::string sizeProblem(const std::string& aWhat, int aXSize, int aYSize, int aImageXSize, int aImageYSize,
                        SizeWording aWording);

// Empty when aValue is a marker (0 no label, k > 0 label k, within the
// int32 range of the results), else what is wrong with it.
std::string markerProblem(long long aValue);

// Throws EFileError unless aCount labels of an aXSize x aYSize image are
// taken: at most kMaxLabels, and few enough that their planes fit in this
// machine's memory. aWhat says what holds them ("sparse labels NAME hold 7
// distinct colours"). Called before any per-label work.
void requireLabelCount(long long aCount, int aXSize, int aYSize, const std::string& aWhat);

}  // namespace NInputRules

#endif
