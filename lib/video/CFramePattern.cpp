/*
 * Checks a printf pattern for frame paths in set() and expands it in format(). set() finds the
 * single conversion and compares its position with the last slash and the name's last dot.
 * format() hands the stored pattern to snprintf with one int, so it relies on set() having
 * accepted it.
 */
#include "video/CFramePattern.h"

#include <cstdio>
#include <cstring>
#include <vector>

bool CFramePattern::set(const std::string& aPattern, std::string& aWhy) {
  int conversions = 0;
  size_t at = 0, end = 0;  // the conversion's first and last character
  for (size_t i = 0; i < aPattern.size(); i++) {
    if (aPattern[i] != '%') continue;
    if (i + 1 < aPattern.size() && aPattern[i + 1] == '%') {
      i++;
      continue;
    }
    size_t j = i + 1;
    while (j < aPattern.size() && strchr("-+ #0", aPattern[j]) != nullptr) j++;
    size_t digits = 0;
    while (j < aPattern.size() && aPattern[j] >= '0' && aPattern[j] <= '9') j++, digits++;
    if (digits > 4) {
      aWhy = "its field width has more than 4 digits";
      return false;
    }
    if (j < aPattern.size() && aPattern[j] == '.') {
      j++;
      digits = 0;
      while (j < aPattern.size() && aPattern[j] >= '0' && aPattern[j] <= '9') j++, digits++;
      if (digits > 4) {
        aWhy = "its precision has more than 4 digits";
        return false;
      }
    }
    // A pattern that ends inside its conversion, such as "clip_%04", fails here too; substr()
    // stops at the string's end and the message quotes "%04".
    if (j >= aPattern.size() || strchr("diouxX", aPattern[j]) == nullptr) {
      aWhy = "\"" + aPattern.substr(i, j + 1 - i) + "\" is not an integer conversion such as %d or %05d";
      return false;
    }
    conversions++;
    at = i;
    end = j;
    i = j;
  }
  if (conversions != 1) {
    aWhy = conversions == 0 ? "it holds no integer conversion such as %d or %05d"
                            : "it holds " + std::to_string(conversions) + " conversions, one is needed";
    return false;
  }
  // Nothing is stored before this point, so a refused pattern leaves the former one in force.
  mPattern = aPattern;
  const size_t slash = aPattern.rfind('/');
  mInDirectory = slash != std::string::npos && at < slash;
  // The ending starts at the last "." of the file name; the precision's "."
  // of the conversion is no part of the name.
  size_t dot = aPattern.rfind('.');
  // In "clip%.3d" the last dot is the precision's, so the search continues left of the "%". With
  // the conversion at position 0, at - 1 would wrap round and find the same dot again.
  if (dot != std::string::npos && dot > at && dot < end) dot = at == 0 ? std::string::npos : aPattern.rfind('.', at - 1);
  mInEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash) && at > dot;
  return true;
}

std::string CFramePattern::format(int aFrame) const {
  // The pattern was checked in set(): one integer conversion and nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = snprintf(nullptr, 0, mPattern.c_str(), aFrame);
  if (length < 0) return std::string();
  // One more than the length for the terminating zero, which the returned string leaves out.
  std::vector<char> text((size_t)length + 1);
  snprintf(text.data(), text.size(), mPattern.c_str(), aFrame);
#pragma GCC diagnostic pop
  return std::string(text.data(), (size_t)length);
}
