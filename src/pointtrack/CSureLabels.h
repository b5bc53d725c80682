#ifndef POINTTRACK_CSURELABELS_H
#define POINTTRACK_CSURELABELS_H

#include <string>
#include <vector>

// Where one frame's dense labelling is sure enough to label the tracks that
// pass through it: a pixel is sure when the membership of its hard label is
// at least a threshold and no pixel of another label lies closer than a
// border distance. Each sure pixel carries the track label (a palette row)
// of its colour.
class CSureLabels {
public:
  // Reads the hard labelling aLabelling (a picture, every pixel in its
  // label's colour) and the memberships aMemberships (.npy float32 of shape
  // (labels, height, width), as labelspread --soft writes them; plane k
  // belongs to the colour that wins where plane k is the largest). Throws
  // EFileError naming the file for a missing, malformed or mismatched input.
  void read(const std::string& aLabelling, const std::string& aMemberships, double aMinMembership,
            int aBorderDistance);

  // Builds the map from a labelling of colours (aRGB, interleaved) and
  // memberships (aPlanes planes of aWidth * aHeight values).
  void build(int aWidth, int aHeight, const std::vector<unsigned char>& aRGB, int aPlanes,
             const std::vector<float>& aMemberships, double aMinMembership, int aBorderDistance);

  int width() const { return mWidth; }
  int height() const { return mHeight; }
  // Track label of the pixel (aX, aY), or -1 where the labelling is not sure
  // or the pixel lies outside.
  int labelAt(int aX, int aY) const {
    if (aX < 0 || aY < 0 || aX >= mWidth || aY >= mHeight) return -1;
    return mLabel[(size_t)aY * mWidth + aX];
  }
  // The hard label of every pixel as a track label (sure or not).
  const std::vector<int>& hardLabels() const { return mHard; }

  // Track label of a colour: the palette row of that colour, or for a colour
  // outside the palette the first row whose colour is not in aColours.
  static int paletteRow(unsigned aColour, const std::vector<unsigned>& aColours, std::vector<int>& aTaken);

  // Reads a C-ordered little-endian float32 .npy array of three dimensions.
  static void readNpy(const std::string& aFilename, std::vector<long long>& aShape, std::vector<float>& aData);

private:
  int mWidth = 0, mHeight = 0;
  std::vector<int> mLabel;
  std::vector<int> mHard;
};

#endif
