#ifndef CJPEGFILE_H
#define CJPEGFILE_H

#include <string>
#include <vector>

class CInputStream;

// Reading JPEG files into 8-bit samples.
class CJpegFile {
public:
  // Reads the JPEG file aIn, positioned at its first byte; aName names it in
  // messages. Grey files give aChannels 1, all others (CMYK and YCCK
  // included) are converted to RGB (aChannels 3); aSamples holds width *
  // height * aChannels bytes, interleaved, rows from the top. With
  // aApplyOrientation the picture is turned to its EXIF orientation, as
  // viewers show it (aXSize and aYSize are then the sizes shown). Returns the
  // EXIF orientation, 1 to 8 (1 when the file has none or an invalid one). A
  // malformed or truncated file (every complaint of the decoder counts,
  // warnings included), or a declared size the input cannot hold, throws
  // EFileError before anything of the declared size is allocated.
  static int read(CInputStream& aIn, const std::string& aName, bool aApplyOrientation, int& aXSize, int& aYSize,
                  int& aChannels, std::vector<unsigned char>& aSamples);

  // The EXIF orientation value of an APP1 segment's data (from "Exif" on),
  // 1 to 8; 1 when the data holds none or an invalid one.
  static int exifOrientation(const unsigned char* aData, size_t aSize);

  // What turning a picture to EXIF orientation aOrientation does to it, for
  // the progress lines ("rotated 90 degrees clockwise"); "" for 1.
  static std::string orientationText(int aOrientation);
};

#endif
