#ifndef CIMAGEFILE_H
#define CIMAGEFILE_H

#include <string>
#include <vector>

// Byte level of the binary Netpbm files (P6 colour, P5 grey) that both
// programs read and write. Samples are kept interleaved as in the file.
class CImageFile {
public:
  // Reads a P5 or P6 file. aZSize becomes 1 (grey) or 3 (colour) and aSamples
  // holds width * height * aZSize bytes in file order. Throws EInvalidFileFormat
  // for another magic and EFileError for a missing, unreadable, truncated or
  // malformed file; nothing is allocated for sizes the file cannot hold.
  static void read(const char* aFilename, int& aXSize, int& aYSize, int& aZSize, std::vector<unsigned char>& aSamples);

  // Writes a P6 file from width * height interleaved RGB bytes. The data goes to
  // a temporary file in the same folder that is renamed into place, so a
  // failed write leaves no partial picture. Throws EFileError on failure.
  static void write(const char* aFilename, int aXSize, int aYSize, const unsigned char* aRGB);

  // Sample value as a byte: truncated toward zero, then clamped to 0..255
  // (NaN gives 0).
  static inline unsigned char toByte(double aValue) {
    if (!(aValue > 0.0)) return 0;
    if (aValue >= 255.0) return 255;
    return (unsigned char)(int)aValue;
  }
};

#endif
