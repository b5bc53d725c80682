#ifndef LABELSPREAD_SEGMENTATIONFILES_H
#define LABELSPREAD_SEGMENTATIONFILES_H

#include <string>
#include <vector>

#include "CReporter.h"
#include "CTensor.h"
#include "InputRules.h"

// Most segmentation files --make-segmentations makes for one image (as many
// as segpyramid makes).
const int kMaxMadeSegmentations = NInputRules::kMaxSegmentations;

// When one of the files aPaths (NAME_seg0 ... NAME_seg<n-1> of the image
// aImage, finest first) does not exist, builds the n nested segmentations of
// aImage as segpyramid IMAGE n does and writes the missing files with the
// bytes segpyramid writes, one "write superpixel file:" line each to
// aReporter. Files that
// exist are left as they are. Throws EFileError when a file cannot be
// written.
void makeMissingSegmentations(const CTensor<float>& aImage, const std::vector<std::string>& aPaths,
                              CReporter& aReporter);

// Throws EFileError, as requireImageSize does after reading, when the header
// of the file aPath (a segmentation file or sparse-label picture, named by
// aDescription) declares another size than the input image's, aXSize x
// aYSize: checked before the picture is decoded.
void requireDeclaredSize(const std::string& aPath, int aXSize, int aYSize, const std::string& aDescription);

#endif
