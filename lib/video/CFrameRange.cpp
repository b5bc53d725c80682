/*
 * Parses "FIRST:LAST" frame ranges; the members change only once both numbers and their order have
 * been accepted.
 */
#include "video/CFrameRange.h"

#include <climits>

bool CFrameRange::parseWhole(const std::string& aText, int& aValue) {
  if (aText.empty()) return false;
  long long v = 0;
  for (const char c : aText) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checked after every digit, so v stays below ten times INT_MAX plus ten and cannot overflow.
    if (v > INT_MAX) return false;
  }
  aValue = (int)v;
  return true;
}

bool CFrameRange::parse(const std::string& aText) {
  const size_t colon = aText.find(':');
  if (colon == std::string::npos) return false;
  int first = 0, last = 0;
  if (!parseWhole(aText.substr(0, colon), first) || !parseWhole(aText.substr(colon + 1), last) || first > last)
    return false;
  mFirst = first;
  mLast = last;
  return true;
}
