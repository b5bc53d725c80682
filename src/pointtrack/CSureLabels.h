#ifndef POINTTRACK_CSURELABELS_H
#define POINTTRACK_CSURELABELS_H

#include <string>
#include <utility>
#include <vector>

class CClassTable;

// How the colours of labellings become track labels: palette rows (the
// default, see CSureLabels::paletteRow), the indices of a class table, or
// numbers 0, 1, ... in the order the colours are first met over the
// labellings read, which write() then saves as a class table.
class CLabelNumbers {
public:
  void useTable(const CClassTable& aTable);
  void numberInOrder() { mMode = kInOrder; }
  bool palette() const { return mMode == kPalette; }
  // The label of colour aColour (0xRRGGBB) of the labelling aSource. Throws
  // EFileError for a colour that is no class of the table, or for more
  // colours than a track file can number.
  int labelOf(unsigned aColour, const std::string& aSource);
  // The class table of the colours met (INDEX NAME #RRGGBB, one a line),
  // written whole or not at all.
  void write(const std::string& aFilename) const;

private:
  enum Mode { kPalette, kTable, kInOrder };
  Mode mMode = kPalette;
  std::vector<std::pair<unsigned, int>> mColours;  // colour, label
};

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
  // aNumbers numbers the colours (palette rows when null).
  void read(const std::string& aLabelling, const std::string& aMemberships, double aMinMembership,
            int aBorderDistance, CLabelNumbers* aNumbers = nullptr);

  // Builds the map from a labelling of colours (aRGB, interleaved) and
  // memberships (aPlanes planes of aWidth * aHeight values).
  void build(int aWidth, int aHeight, const std::vector<unsigned char>& aRGB, int aPlanes,
             const std::vector<float>& aMemberships, double aMinMembership, int aBorderDistance,
             CLabelNumbers* aNumbers = nullptr, const std::string& aSource = "the labelling");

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
