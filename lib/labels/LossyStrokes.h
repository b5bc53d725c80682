#ifndef LABELSPREAD_LOSSYSTROKES_H
#define LABELSPREAD_LOSSYSTROKES_H

#include <vector>

#include "labels/StrokeColours.h"

// The strokes of a picture saved with lossy compression (JPEG). Compression
// moves a stroke's colours beyond the blends with white of NStrokeColours:
// the colour planes are kept at half resolution, so a thin stroke, and the
// edge of any stroke, keeps its lightness but loses part of its colour
// toward grey; the blocks ring near edges; flat colours shift by a few
// levels. The rules here work in the same luma and colour-difference planes
// the compression keeps (Y, Cb, Cr):
//
//   - a pixel within NStrokeColours::kTolerance of white is background;
//   - a pixel is a shade of a stroke colour c when it is c lightened
//     toward white by a share a of the way and its colour difference is c's
//     scaled by b, within kTolerance; a pixel of the stroke is a shade with
//     a from 0 to kLighter and b from kPaler to 1, at least 1 - kLighter of
//     c's distance from white (an edge lighter than half-way is background,
//     as for painted strokes);
//   - the stroke colours are the dominant colours of the picture: the
//     commonest colours first, each one a candidate when it is no shade of
//     one found before with a at most kSameStroke (a thin stroke's colour)
//     and at least minPixels pixels are such shades of it and of none found
//     before; a deeper candidate takes the place of such paler ones. A
//     candidate that is a lighter shade of another, or a mix of two larger
//     ones (NStrokeColours::isMix) where strokes touch, with at least half
//     of its pixels within kNear pixels of theirs, is their edge, not a
//     stroke colour; so is a colour that keeps fewer than minPixels pixels,
//     or a mix of two with less than a quarter of the pixels of either;
//   - a pixel of one stroke colour is that stroke's; a pixel of two is the
//     one nearer in colour when it is clearly nearer (by kTolerance / 2),
//     else it carries no label.
namespace NLossyStrokes {

// Distance in Y, Cb, Cr (0..255) within which a colour is a shade.
const double kTolerance = 28.0;
// Largest share of the way to white of a stroke's own pixels.
const double kLighter = 0.5;
// Smallest share of a stroke's colour difference its pixels keep.
const double kPaler = 0.5;
// Shades at most this much lighter are the same stroke colour wherever
// they lie.
const double kSameStroke = 0.3;
// Compression spreads colour this many pixels from where strokes touch.
const int kNear = 3;

struct Reading {
  // The stroke colours, as the picture shows them where they are deepest.
  std::vector<NStrokeColours::Colour> colours;
  // Every pixel's stroke colour (a position in colours), -1 for none.
  std::vector<int> strokeOf;
};

// The position in aColours of the stroke colour a pixel of colour aColour
// is the stroke of, by the last rule above; -1 for none (background, or
// ambiguous). A class table's colours are matched so with the stroke
// colours read.
int strokeOf(const NStrokeColours::Colour& aColour, const std::vector<NStrokeColours::Colour>& aColours);

// The smallest number of pixels a stroke colour claims in a picture with
// aInk pixels that are not background.
long long minPixels(long long aInk);

// Reads the aXSize x aYSize picture aPixels (raster order, each 0xRRGGBB,
// or negative for a pixel known to be background) by the rules above.
// Stops looking for stroke colours beyond aMost candidates, and returns
// then more than aMost colours.
Reading read(const std::vector<long long>& aPixels, int aXSize, int aYSize, size_t aMost);

}  // namespace NLossyStrokes

#endif
