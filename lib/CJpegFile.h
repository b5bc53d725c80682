#ifndef CJPEGFILE_H
#define CJPEGFILE_H

#include <cstdio>
#include <string>
#include <vector>

// Reading JPEG files into 8-bit samples.
class CJpegFile {
public:
  // Reads the JPEG file aFile, positioned at its first byte; aName names it
  // in messages and aFileSize is its size in bytes (-1 when unknown, as for a
  // pipe). Grey files give aChannels 1, all others are converted to RGB
  // (aChannels 3); aSamples holds width * height * aChannels bytes,
  // interleaved, rows from the top. A malformed or truncated file (every
  // complaint of the decoder counts, warnings included), or a declared size
  // the file cannot hold, throws EFileError before anything of the declared
  // size is allocated.
  static void read(FILE* aFile, const std::string& aName, long long aFileSize, int& aXSize, int& aYSize,
                   int& aChannels, std::vector<unsigned char>& aSamples);

  // Largest number of pixels a JPEG file of aFileSize bytes is taken to hold:
  // every 8 x 8 block of the least sampled component (at most 4 x 4 times
  // coarser than the image) needs at least one bit in the file.
  static double maxPixels(long long aFileSize) { return 8192.0 * (double)aFileSize; }
};

#endif
