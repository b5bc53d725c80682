/*
 * Keeps one table that pairs each picture option's name with a function that writes its value as
 * text and one that reads that text back. pictureOptionsText walks the table to build a single
 * line, and setPictureOption searches it by name to change a request. Both directions share the
 * table, so a value's written form and its parser have to be changed together.
 */
#include "run/RunRequest.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace {

std::string ofInt(int aValue) { return std::to_string(aValue); }
std::string ofBool(bool aValue) { return aValue ? "1" : "0"; }

// Accepts a whole decimal number that fits an int and leaves aValue alone otherwise: "12" gives
// 12, while "12x" fails because end stops at the x. Empty text is refused first, since strtol
// would return 0 with end already at the terminator.
bool toInt(const std::string& aText, int& aValue) {
  if (aText.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would reject a
  // good number.
  errno = 0;
  const long value = std::strtol(aText.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) return false;
  aValue = (int)value;
  return true;
}

bool toBool(const std::string& aText, bool& aValue) {
  if (aText != "0" && aText != "1") return false;
  aValue = aText == "1";
  return true;
}

}  // namespace

const std::vector<PictureOption>& pictureOptions() {
  // The order is the completion record's.
  static const std::vector<PictureOption> kOptions = {
      {"alpha", "ALPHA (argument 5)",
       [](const RunRequest& r) {
         std::ostringstream text;
         // Nine significant digits are enough for a float to survive the trip through text: 0.3f
         // is written as 0.300000012 and reads back as the same value.
         text << std::setprecision(9) << r.aAlpha;
         return text.str();
       },
       [](RunRequest& r, const std::string& v) {
         char* end = nullptr;
         const float alpha = std::strtof(v.c_str(), &end);
         // The request is changed only after this check, so text with trailing characters leaves
         // the old alpha in place.
         if (v.empty() || *end != '\0') return false;
         r.aAlpha = alpha;
         return true;
       }},
      {"segmentations", "LEVELS (argument 2)", [](const RunRequest& r) { return ofInt(r.NoSegFiles); },
       [](RunRequest& r, const std::string& v) { return toInt(v, r.NoSegFiles); }},
      {"output", "OUTPUT (argument 6), --overlay, --overlay-strokes",
       [](const RunRequest& r) { return ofInt(r.outputs.outChoice); },
       [](RunRequest& r, const std::string& v) { return toInt(v, r.outputs.outChoice); }},
      {"format", "--format", [](const RunRequest& r) { return std::string(r.outputs.pngPictures ? "png" : "ppm"); },
       [](RunRequest& r, const std::string& v) {
         if (v != "png" && v != "ppm") return false;
         r.outputs.pngPictures = v == "png";
         return true;
       }},
      {"soft", "--soft", [](const RunRequest& r) { return ofBool(r.outputs.softOutput); },
       [](RunRequest& r, const std::string& v) { return toBool(v, r.outputs.softOutput); }},
      {"index", "--index", [](const RunRequest& r) { return ofBool(r.outputs.indexOutput); },
       [](RunRequest& r, const std::string& v) { return toBool(v, r.outputs.indexOutput); }},
      {"quality", "--quality", [](const RunRequest& r) { return ofBool(r.quality); },
       [](RunRequest& r, const std::string& v) { return toBool(v, r.quality); }},
      {"raw-orientation", "--ignore-orientation", [](const RunRequest& r) { return ofBool(r.ignoreOrientation); },
       [](RunRequest& r, const std::string& v) { return toBool(v, r.ignoreOrientation); }},
      {"frame", "FRAME (argument 4), --frames", [](const RunRequest& r) { return ofInt(r.frameNo); },
       [](RunRequest& r, const std::string& v) { return toInt(v, r.frameNo); }},
      {"classes", "--classes", [](const RunRequest& r) { return r.classesFile; },
       [](RunRequest& r, const std::string& v) {
         // Any text is accepted, and an empty one clears the class table.
         r.classesFile = v;
         return true;
       }},
      {"colour-model", "--colour-model", [](const RunRequest& r) { return r.colourModel; },
       [](RunRequest& r, const std::string& v) {
         r.colourModel = v;
         return true;
       },
       true},
  };
  return kOptions;
}

std::string pictureOptionsText(const RunRequest& aRequest) {
  std::string text;
  for (const PictureOption& option : pictureOptions()) {
    const std::string value = option.value(aRequest);
    // With the present table this drops colour-model when it is empty. An empty classes value is
    // still written, as its name and a space.
    if (option.onlyWhenSet && value.empty()) continue;
    text += (text.empty() ? "" : " ") + std::string(option.name) + " " + value;
  }
  return text;
}

bool setPictureOption(RunRequest& aRequest, const std::string& aName, const std::string& aValue) {
  // Returns at the first matching name, so names in the table must be unique; an unknown name
  // leaves the request unchanged.
  for (const PictureOption& option : pictureOptions())
    if (aName == option.name) return option.set(aRequest, aValue);
  return false;
}
