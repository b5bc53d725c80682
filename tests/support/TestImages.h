#ifndef TESTIMAGES_H
#define TESTIMAGES_H

#include <string>
#include <vector>

// PNG and JPEG files of every kind the readers take, written here with the
// codec libraries directly (not through the project's writers).
namespace testimages {

// PNG colour types.
enum PngKind { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Png {
  int w = 0, h = 0;
  PngKind kind = kRgb;
  int bitDepth = 8;                     // 1, 2, 4, 8 or 16 as the kind allows
  std::vector<unsigned> samples;        // interleaved as the kind has them (palette: indices)
  std::vector<unsigned char> palette;   // kPalette: RGB triples
  std::vector<unsigned char> paletteAlpha;  // kPalette: tRNS entries (may be empty)
  bool interlaced = false;
};

// The PNG file's bytes.
std::string pngBytes(const Png& aPng);

// A 1-bit grey PNG of aW x aH black pixels: a small file whose decoded
// samples take aW * aH bytes.
std::string pngBomb(unsigned aW, unsigned aH);

// A baseline (or progressive) JPEG of interleaved 8-bit samples, 1 or 3
// channels, at the given quality.
std::string jpegBytes(int aW, int aH, int aChannels, const std::vector<unsigned char>& aSamples, int aQuality = 95,
                      bool aProgressive = false);

// A four-channel JPEG of interleaved C, M, Y, K samples as stored (Adobe's
// files store them inverted, 255 for no ink): colour transform YCCK or none
// (CMYK); with aAdobeMarker the APP14 segment that says which.
std::string cmykJpegBytes(int aW, int aH, const std::vector<unsigned char>& aSamples, bool aYcck, bool aAdobeMarker);

// aJpeg with an EXIF segment (APP1) right after its start marker whose first
// directory holds the orientation aOrientation, in big- or little-endian
// byte order.
std::string withExifOrientation(const std::string& aJpeg, int aOrientation, bool aBigEndian = true);

// aPng (a PNG file's bytes) with the width and height in its header chunk
// replaced, the chunk's checksum made to fit: a file announcing a size its
// data does not hold.
std::string withPngSize(const std::string& aPng, unsigned aW, unsigned aH);
// aJpeg (a baseline JPEG file's bytes) with the width and height in its
// frame header replaced.
std::string withJpegSize(const std::string& aJpeg, unsigned aW, unsigned aH);

// The samples a camera stores for the picture aUpright (aW x aH, aChannels
// interleaved) when it tags it with EXIF orientation aOrientation: the
// picture turned back, aH x aW for orientations 5 to 8.
std::vector<unsigned char> storedForOrientation(const std::vector<unsigned char>& aUpright, int aW, int aH,
                                                int aChannels, int aOrientation);

// Reads an 8-bit palette PNG as it is stored: the indices (width * height)
// and the palette (RGB triples). False when the file is not such a PNG.
bool readIndexedPng(const std::string& aBytes, int& aW, int& aH, std::vector<unsigned char>& aIndices,
                    std::vector<unsigned char>& aPalette);

}  // namespace testimages

#endif
