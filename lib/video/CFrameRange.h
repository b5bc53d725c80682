#ifndef CFRAMERANGE_H
#define CFRAMERANGE_H

#include <string>

// The frames FIRST to LAST (both included) of a track file, as the programs'
// --frames option names them: "FIRST:LAST".
class CFrameRange {
public:
  // Reads "FIRST:LAST": two whole decimal numbers (digits only) within the
  // range of int, FIRST not above LAST. False for anything else.
  bool parse(const std::string& aText);

  int first() const { return mFirst; }
  int last() const { return mLast; }
  long long count() const { return (long long)mLast - mFirst + 1; }

  // A whole decimal number of digits only, at most INT_MAX; false otherwise.
  static bool parseWhole(const std::string& aText, int& aValue);

private:
  int mFirst = 0;
  int mLast = -1;
};

#endif
