#ifndef CIMAGEFILE_H
#define CIMAGEFILE_H

#include <string>
#include <vector>

// Byte level of the binary Netpbm files (P6 colour, P5 grey) that both
// programs read and write. Samples are kept interleaved as in the file.
class CImageFile {
public:
  // The formats read, told apart by the file's first bytes.
  enum Format { kNetpbm, kPng, kJpeg };
  // Reading flags.
  enum {
    // The colours must be exact (segmentation files, label pictures): a JPEG
    // file is refused, since lossy compression invents colours.
    kExactColours = 1,
    // A pixel with alpha 0 becomes white (no label in a sparse-label image).
    kTransparentIsWhite = 2,
    // A JPEG file's EXIF orientation is not applied: the pixels as stored.
    kRawOrientation = 4,
    // The alpha channel of a PNG file is kept as the last layer: aZSize
    // becomes 2 (grey, alpha) or 4 (colour, alpha).
    kKeepAlpha = 8
  };

  // Reads a P5 or P6 file, or a PNG or JPEG file. aZSize becomes 1 (grey) or
  // 3 (colour; an alpha channel is dropped) and aSamples holds width * height
  // * aZSize bytes, interleaved, rows from the top (PPM/PGM samples scaled to
  // 0..255 when the maximum value is not 255). A JPEG file is turned to its
  // EXIF orientation, as viewers show it, unless aFlags hold kRawOrientation;
  // aOrientation, when given, receives that orientation (1 to 8; 1 for
  // other formats and upright files). Returns the format. Throws
  // EInvalidFileFormat for an unknown magic or none near the start, and
  // EFileError for a missing, unreadable, truncated or malformed file;
  // nothing is allocated for sizes the file (or what a pipe delivers) cannot
  // hold.
  static Format read(const char* aFilename, int& aXSize, int& aYSize, int& aZSize,
                     std::vector<unsigned char>& aSamples, int aFlags = 0, int* aOrientation = nullptr);

  // Width and height as the header of the regular file aFilename declares
  // them, read without decoding anything: true for a PNG file (its IHDR
  // chunk) or a PPM/PGM file (its header), false for other files and for
  // pipes (the full read then says what is wrong). A picture to be compared
  // with an image is checked this way before it is decoded: a small
  // compressed file can declare a size whose samples do not fit in memory.
  static bool declaredSize(const char* aFilename, long long& aXSize, long long& aYSize);

  // The note a progress line about a JPEG image adds for its EXIF
  // orientation, applied or not: " (EXIF orientation 6: rotated 90 degrees
  // clockwise)"; "" for an upright image.
  static std::string orientationNote(int aOrientation, bool aApplied);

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
