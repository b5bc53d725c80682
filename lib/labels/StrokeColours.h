#ifndef LABELSPREAD_STROKECOLOURS_H
#define LABELSPREAD_STROKECOLOURS_H

#include <cstddef>
#include <vector>

// The colours of strokes as painting tools draw them. An antialiased stroke
// (a smoothing brush, or a picture scaled down with a smooth filter) has a
// core in its own colour c and an edge of blends a * c + (1 - a) * white,
// a from 1 at the core to 0 outside. The rules here say which stroke colour
// a pixel's colour belongs to:
//
//   - a blend with a at least one half, within kTolerance, is that colour's
//     (the pixel was mostly covered by the stroke);
//   - a colour within kTolerance of white, or of a blend with a below one
//     half, is background;
//   - a colour that fits two stroke colours, or none, fits none.
//
// The same rules serve the class table (the table's colours are the stroke
// colours) and strokes without a table (the stroke colours are found first,
// by strokeColours).
namespace NStrokeColours {

struct Colour {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Colour& a) const { return red == a.red && green == a.green && blue == a.blue; }
};

// Distance (Euclidean, 0..255 per channel) within which a colour is a blend,
// white, or (beyond the core) the stroke colour itself: slight colour noise
// and rounding.
const int kTolerance = 40;

// fit() results other than a position in the list of stroke colours.
const int kBackground = -1;
const int kFitsNone = -2;
const int kFitsTwo = -3;

// Which of aColours the pixel colour aPixel belongs to by the rules above:
// its position (a colour equal to one of aColours is that one, whatever else
// it is near), kBackground, kFitsNone or kFitsTwo.
int fit(const Colour& aPixel, const std::vector<Colour>& aColours);

// The position in aColours of the colour whose blends with white of at
// least half of it come nearest to aPixel, within kTolerance; -1 for none.
int nearest(const Colour& aPixel, const std::vector<Colour>& aColours);

// True when aPixel is within kTolerance of a blend of aFirst, aSecond and
// white (where two strokes of different colours touch).
bool isMix(const Colour& aPixel, const Colour& aFirst, const Colour& aSecond);

// Euclidean distance of two colours.
double distance(const Colour& aFirst, const Colour& aSecond);

// True when aLighter is within kTolerance of a blend of aDeeper with white
// (any share of aDeeper) and lies nearer to white than aDeeper.
bool isBlendOf(const Colour& aLighter, const Colour& aDeeper);

// The stroke colours among aPixels (distinct colours, most common first),
// after aKnown (which the result starts with): a colour becomes a stroke
// colour when it is not white or a blend of a stroke colour found before
// with white, and not a mix of two of the first kMixPartners stroke colours
// found before (blends of rarer colours become stroke colours of their own);
// a stroke colour found before that is a lighter blend of a later colour
// (beyond aKnown) is replaced by that colour, so a stroke's colour is its
// deepest one whichever of its colours is the commonest.
// Stops once it has found more than aMost beyond aKnown.
const int kMixPartners = 16;
std::vector<Colour> strokeColours(const std::vector<Colour>& aPixels, const std::vector<Colour>& aKnown,
                                  size_t aMost);

}  // namespace NStrokeColours

#endif
