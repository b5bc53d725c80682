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
  // Opens aFilename; a file that cannot be opened (or is a directory) throws
  // ETrackFileNotFound.
  explicit CTrackFileReader(const char* aFilename);
  ~CTrackFileReader();
  CTrackFileReader(const CTrackFileReader&) = delete;
  CTrackFileReader& operator=(const CTrackFileReader&) = delete;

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
    if (!parseFloat(mToken, value))
      failToken(aWhat(), beyondFloat(mToken) ? "a coordinate within +-3.4e38"
                                             : "a finite number");
    return value;
  }

  // Reads the whole file: the leading length, the track count, then every
  // track. aOnTrack(t, label) is called for track t (numbered from 1) before
  // its points; aOnPoint(x, y, frame) for every point of that track. Both
  // may call fail() to refuse what they are given.
  template <class OnTrack, class OnPoint>
  void readAll(OnTrack aOnTrack, OnPoint aOnPoint) {
    readInt([] { return std::string("the leading length"); });
    const int trackNo = readCount([] { return std::string("the number of tracks"); });
    for (int t = 1; t <= trackNo; t++) {
      aOnTrack(t, readInt([t] { return "the label of track " + std::to_string(t); }));
      const int size = readCount([t] { return "the number of points of track " + std::to_string(t); });
      for (int p = 1; p <= size; p++) {
        auto what = [t, p](const char* aField) {
          return [t, p, aField] {
            return std::string(aField) + " of point " + std::to_string(p) + " of track " + std::to_string(t);
          };
        };
        const float x = readFloat(what("x"));
        const float y = readFloat(what("y"));
        const int frame = readInt(what("the frame"));
        aOnPoint(x, y, frame);
      }
    }
  }

  // Throws EFileError with "track file NAME: " and aWhat.
  [[noreturn]] void fail(const std::string& aWhat) const;

  // Decimal integer: optional sign and digits only, within the range of int.
  static bool parseInt(const std::string& aToken, int& aValue);
  // Decimal floating-point number (digits, sign, point, exponent), finite as
  // a float.
  static bool parseFloat(const std::string& aToken, float& aValue);
  // True for a number in decimal notation too large in magnitude for a float.
  static bool beyondFloat(const std::string& aToken);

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
