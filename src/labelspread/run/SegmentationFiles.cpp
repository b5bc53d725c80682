#include "SegmentationFiles.h"

#include <sys/stat.h>

#include "CSegPyramid.h"

void makeMissingSegmentations(const CTensor<float>& aImage, const std::vector<std::string>& aPaths,
                              CReporter& aReporter) {
  std::vector<bool> missing(aPaths.size());
  bool any = false;
  for (size_t i = 0; i < aPaths.size(); i++) {
    struct stat st;
    missing[i] = stat(aPaths[i].c_str(), &st) != 0;
    any = any || missing[i];
  }
  if (!any) return;
  const int count = (int)aPaths.size();
  CSegPyramid pyramid;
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
