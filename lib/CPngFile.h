#ifndef CPNGFILE_H
#define CPNGFILE_H

#include <array>
#include <string>
#include <vector>

class CInputStream;

// PNG files: reading any PNG into 8-bit samples, writing 8-bit RGB and
// 8-bit palette pictures.
class CPngFile {
public:
  // Reads the PNG file aIn, positioned at its first byte; aName names it in
  // messages. Palette and low-depth grey files are expanded to 8 bits, a
  // transparent colour becomes an alpha channel, and 16-bit samples are
  // scaled to 8 bits with rounding. aChannels becomes 1 (grey), 2 (grey,
  // alpha), 3 (RGB) or 4 (RGB, alpha); aSamples holds width * height *
  // aChannels bytes, interleaved, rows from the top. A malformed or truncated
  // file, or a declared size the input cannot hold, throws EFileError before
  // anything of the declared size is allocated.
  static void read(CInputStream& aIn, const std::string& aName, int& aXSize, int& aYSize, int& aChannels,
                   std::vector<unsigned char>& aSamples);

  // Writes width * height interleaved RGB bytes as an 8-bit RGB PNG, through
  // a temporary file renamed into place. Throws EFileError on failure.
  static void writeRGB(const std::string& aFilename, int aXSize, int aYSize, const unsigned char* aRGB);

  // Writes width * height palette indices as an 8-bit palette PNG whose
  // entry k is aPalette[k] (at most 256 entries; every index must have one).
  static void writeIndexed(const std::string& aFilename, int aXSize, int aYSize, const unsigned char* aIndices,
                           const std::vector<std::array<unsigned char, 3>>& aPalette);
};

#endif
