/*
 * Escapes text for messages and parses numbers strictly, by checking characters, or leniently, by
 * clamping.
 */
#include "NText.h"

#include <cmath>
#include <cstdlib>

namespace NText {

std::string printable(const std::string& aText) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    // Unsigned, so that bytes from 0x80 up (UTF-8 text) do not compare as negative and get
    // escaped.
    const unsigned char u = (unsigned char)c;
    if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int truncatedInt(const char* aText) {
  const double v = strtod(aText, nullptr);
  if (std::isnan(v)) return 0;
  // Clamped before the cast, since converting an out-of-range double to int is undefined.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int)v;
}

bool isDecimalNumber(const std::string& aText, double& aValue) {
  bool digit = false;
  for (const char c : aText) {
    // This filter keeps out "inf", "nan" and "0x10", which strtod would accept.
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  const double v = strtod(aText.c_str(), &end);
  // Refuses leftovers as in "1-2" and overflow as in "1e999"; aValue then stays untouched.
  if (end != aText.c_str() + aText.size() || !std::isfinite(v)) return false;
  aValue = v;
  return true;
}

bool isWholeNumber(const std::string& aText) {
  if (aText.empty()) return false;
  for (const char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace NText
