/*
 * Checks a picture's size from its header before decoding, and fills in segmentation files that
 * are not on disk. A file's position in the path list is also its pyramid level, so the order of
 * the paths decides which level each file gets.
 */
#include "run/SegmentationFiles.h"

#include <sys/stat.h>

#include <climits>

#include "CImageFile.h"
#include "segmentation/CSegPyramid.h"
#include "EFileError.h"

void requireDeclaredSize(const std::string& aPath, int aXSize, int aYSize, const std::string& aDescription) {
  long long xSize = 0, ySize = 0;
  // A header whose size cannot be read passes here without an error, as does a matching size.
  if (!CImageFile::declaredSize(aPath.c_str(), xSize, ySize) || (xSize == aXSize && ySize == aYSize)) return;
  // Sizes beyond any image's are refused by the full read with their own words.
  if (xSize > INT_MAX || ySize > INT_MAX || xSize <= 0 || ySize <= 0) return;
  const std::string problem =
      NInputRules::sizeProblem(aDescription, (int)xSize, (int)ySize, aXSize, aYSize, NInputRules::SizeWording::kFile);
  if (!problem.empty()) throw EFileError(problem);
}

void makeMissingSegmentations(const CTensor<float>& aImage, const std::vector<std::string>& aPaths,
                              CReporter& aReporter) {
  std::vector<bool> missing(aPaths.size());
  bool any = false;
  for (size_t i = 0; i < aPaths.size(); i++) {
    struct stat st;
    // Any stat failure counts as missing, not just an absent file.
    missing[i] = stat(aPaths[i].c_str(), &st) != 0;
    any = any || missing[i];
  }
  // Leaves before the pyramid is built when there is nothing to write.
  if (!any) return;
  const int count = (int)aPaths.size();
  CSegPyramid pyramid;
  // Built with all levels even if one file is missing, so level numbers still match positions in
  // aPaths.
  pyramid.build(aImage, count, CSegPyramid::defaultFinestSegments(aImage.xSize(), aImage.ySize()));
  CTensor<float> picture;
  for (int level = 0; level < count; level++) {
    if (!missing[level]) continue;
    pyramid.paint(level, aImage, picture);
    picture.writeToPPM(aPaths[level].c_str());
    aReporter.progress("write superpixel file:      " + aPaths[level] + " (" + std::to_string(pyramid.segments(level)) +
                       " segments)");
  }
}
