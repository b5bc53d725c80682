#ifndef CTRACKFILEREADER_H
#define CTRACKFILEREADER_H

#include <cstdio>
#include <string>

// Reads the numbers of a track file one by one: white-space separated decimal
// integers and floating-point numbers. Every failure (the file ends early, a
// token is not a number of the kind due, a count is negative) throws
// EFileError with a message that names the file and what was due. Callers
// describe what is due with a function that returns the text; it is called
// only when something goes wrong.
class CTrackFileReader {
public:
  explicit CTrackFileReader(const char* aFilename);
  ~CTrackFileReader();
  CTrackFileReader(const CTrackFileReader&) = delete;
  CTrackFileReader& operator=(const CTrackFileReader&) = delete;

  // False when the file could not be opened (or is a directory).
  bool isOpen() const { return mFile != nullptr; }
  const std::string& name() const { return mName; }

  template <class What>
  int readInt(What aWhat) {
    int value;
    if (!nextToken()) failEnd(aWhat());
    if (!parseInt(mToken, value)) failToken(aWhat(), "an integer");
    return value;
  }

  // An integer that must not be negative.
  template <class What>
  int readCount(What aWhat) {
    const int value = readInt(aWhat);
    if (value < 0) failNegative(aWhat(), value);
    return value;
  }

  template <class What>
  float readFloat(What aWhat) {
    float value;
    if (!nextToken()) failEnd(aWhat());
    if (!parseFloat(mToken, value)) failToken(aWhat(), "a finite number");
    return value;
  }

  // Throws EFileError with "Error: track file NAME: " and aWhat.
  [[noreturn]] void fail(const std::string& aWhat) const;

  // Decimal integer: optional sign and digits only, within the range of int.
  static bool parseInt(const std::string& aToken, int& aValue);
  // Decimal floating-point number (digits, sign, point, exponent), finite as
  // a float.
  static bool parseFloat(const std::string& aToken, float& aValue);

private:
  // Next white-space separated token into mToken; false at the end of the file.
  bool nextToken();
  [[noreturn]] void failEnd(const std::string& aWhat) const;
  [[noreturn]] void failToken(const std::string& aWhat, const char* aKind) const;
  [[noreturn]] void failNegative(const std::string& aWhat, int aValue) const;

  std::string mName;
  FILE* mFile;
  std::string mToken;
};

#endif
