#include "run/SparseLabels.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "video/CTrackPoints.h"
#include "CUtility.h"
#include "EFileError.h"
#include "InputRules.h"
#include "run/RunInputs.h"
#include "run/SegmentationFiles.h"
#include "labels/LossyStrokes.h"
#include "labels/StrokeColours.h"
#include "NText.h"

namespace {

// More stroke colours than this without a class table are most likely the
// blended edges of antialiased strokes.
const int kManyColours = 32;

long long colourKey(float aRed, float aGreen, float aBlue) {
  return (long long)(int)aRed << 16 | (long long)(int)aGreen << 8 | (long long)(int)aBlue;
}

std::string colourText(long long aKey) {
  char text[8];
  snprintf(text, sizeof(text), "#%02X%02X%02X", (int)(aKey >> 16) & 255, (int)(aKey >> 8) & 255, (int)aKey & 255);
  return text;
}

CVector<int> colourOf(long long aKey) {
  CVector<int> colour(3);
  colour(0) = (int)(aKey >> 16) & 255;
  colour(1) = (int)(aKey >> 8) & 255;
  colour(2) = (int)aKey & 255;
  return colour;
}

// The distinct stroke keys in raster order of their first pixel, with
// their pixel counts.
struct DistinctKeys {
  std::unordered_map<long long, int> position;  // key -> index in keys
  std::vector<long long> keys;
  std::vector<long long> pixels;
};

// Stops (false) once more than aMost keys are found.
bool distinctKeys(const std::vector<long long>& aKeys, DistinctKeys& aDistinct, size_t aMost) {
  for (long long key : aKeys) {
    if (key == Strokes::kNone) continue;
    const auto found = aDistinct.position.emplace(key, (int)aDistinct.keys.size());
    if (found.second) {
      if (aDistinct.keys.size() >= aMost) return false;
      aDistinct.keys.push_back(key);
      aDistinct.pixels.push_back(0);
    }
    aDistinct.pixels[found.first->second]++;
  }
  return true;
}

NStrokeColours::Colour colourOfKey(long long aKey) {
  return {(int)(aKey >> 16) & 255, (int)(aKey >> 8) & 255, (int)aKey & 255};
}

long long keyOfColour(const NStrokeColours::Colour& aColour) {
  return (long long)aColour.red << 16 | aColour.green << 8 | aColour.blue;
}

// Positions in aDistinct, most pixels first (ties in raster order).
std::vector<size_t> mostCommonFirst(const DistinctKeys& aDistinct, const std::vector<size_t>& aAmong) {
  std::vector<size_t> order = aAmong;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return aDistinct.pixels[a] > aDistinct.pixels[b]; });
  return order;
}

// Stroke pixels left out (a colour near none of the stroke colours or near
// two): a warning naming how many and the most common colour.
void warnLeftOut(const DistinctKeys& aDistinct, const std::vector<size_t>& aLeftOut, long long aStrokes,
                 const std::string& aSource, const std::string& aWhy, CReporter& aReporter) {
  if (aLeftOut.empty()) return;
  long long leftOut = 0;
  for (size_t i : aLeftOut) leftOut += aDistinct.pixels[i];
  const size_t common = mostCommonFirst(aDistinct, aLeftOut)[0];
  aReporter.warning(NText::printable(aSource + ": " + std::to_string(leftOut) + " of " + std::to_string(aStrokes) +
                                     " stroke pixels are " + aWhy + ", and carry no label; the most common of them is " +
                                     colourText(aDistinct.keys[common]) + " (" +
                                     std::to_string(aDistinct.pixels[common]) + " pixels)"));
}

// The run's end when no stroke is a class of the table; aCommon is the
// position of the most common stroke colour in aDistinct.
EFileError noClassDrawn(const std::string& aSource, const DistinctKeys& aDistinct, size_t aCommon) {
  return EFileError(aSource + ": no stroke pixel is a class of the table (a class colour, or its " +
                    "blend with white, within " + std::to_string(CClassTable::kSnapDistance) +
                    "): is the class table the one these strokes were drawn with? the most common stroke colour " +
                    "is " + colourText(aDistinct.keys[aCommon]) + " (" + std::to_string(aDistinct.pixels[aCommon]) +
                    " pixels)");
}

// The run's end when the strokes of colour aKey (aPixels of aStrokes stroke
// pixels) are no class of the table.
EFileError classLost(const std::string& aSource, long long aKey, long long aPixels, long long aStrokes,
                     const std::string& aWith) {
  return EFileError(aSource + ": the strokes of colour " + colourText(aKey) + " (" +
                    std::to_string(aPixels) + " of " + std::to_string(aStrokes) + " stroke pixels" + aWith +
                    ") are no class of the table: their colour is within " +
                    std::to_string(CClassTable::kSnapDistance) +
                    " of no class colour, or of two, so the whole class would be lost; add the class to the "
                    "table, or draw it in its class colour");
}

// The stroke colours of the lossy reading (aDistinct) matched to the
// classes by the lossy reading's rule: the class index of each, as
// snapToClasses gives them, with its errors and warning.
std::vector<long long> lossyToClasses(const DistinctKeys& aDistinct, const CClassTable& aClasses,
                                      const std::string& aSource, CReporter& aReporter) {
  std::vector<long long> classOf(aDistinct.keys.size(), Strokes::kNone);
  std::vector<size_t> leftOut, all;
  long long strokes = 0;
  bool drawn = false;
  for (size_t i = 0; i < aDistinct.keys.size(); i++) {
    all.push_back(i);
    strokes += aDistinct.pixels[i];
    const int entry = NLossyStrokes::strokeOf(colourOfKey(aDistinct.keys[i]), aClasses.colours());
    if (entry >= 0) {
      classOf[i] = aClasses.entries()[entry].index;
      drawn = true;
    } else {
      leftOut.push_back(i);
    }
  }
  if (all.empty()) return classOf;
  if (!drawn) throw noClassDrawn(aSource, aDistinct, mostCommonFirst(aDistinct, all)[0]);
  for (size_t i : leftOut)
    if (100 * aDistinct.pixels[i] >= strokes) throw classLost(aSource, aDistinct.keys[i], aDistinct.pixels[i], strokes, "");
  warnLeftOut(aDistinct, leftOut, strokes, aSource,
              "of a stroke colour that is no class colour (by the reading of JPEG pictures)", aReporter);
  return classOf;
}

// Snaps every distinct colour to its class index (Strokes::kNone for
// background and for colours near no class or two). Stops the run when no
// stroke pixel is a class, or when the strokes of a colour that is no class
// (nor a blend of classes where strokes touch) are lost: one such colour
// with its blended edge holding a hundredth of the stroke pixels or more.
// Other pixels left out give a warning.
std::vector<long long> snapToClasses(const DistinctKeys& aDistinct, const CClassTable& aClasses,
                                     const std::string& aSource, CReporter& aReporter) {
  std::vector<long long> classOf(aDistinct.keys.size(), Strokes::kNone);
  std::vector<long long> drawn(aClasses.entries().size(), 0);
  std::vector<size_t> leftOut, all;
  long long strokes = 0;
  for (size_t i = 0; i < aDistinct.keys.size(); i++) {
    all.push_back(i);
    const NStrokeColours::Colour c = colourOfKey(aDistinct.keys[i]);
    const int entry = aClasses.snap(c.red, c.green, c.blue);
    if (entry == CClassTable::kBackground) continue;
    strokes += aDistinct.pixels[i];
    if (entry >= 0) {
      classOf[i] = aClasses.entries()[entry].index;
      drawn[entry] += aDistinct.pixels[i];
    } else {
      leftOut.push_back(i);
    }
  }
  if (all.empty()) return classOf;
  if (std::all_of(drawn.begin(), drawn.end(), [](long long n) { return n == 0; })) {
    const size_t common = mostCommonFirst(aDistinct, all)[0];
    throw noClassDrawn(aSource, aDistinct, common);
  }
  // The colours left out that are strokes of their own: found after the
  // classes drawn, most common first.
  std::vector<std::pair<long long, int>> byPixels;
  for (size_t e = 0; e < drawn.size(); e++)
    if (drawn[e] > 0) byPixels.push_back({drawn[e], (int)e});
  std::stable_sort(byPixels.begin(), byPixels.end(),
                   [](const std::pair<long long, int>& a, const std::pair<long long, int>& b) { return a.first > b.first; });
  std::vector<NStrokeColours::Colour> known, pixels;
  for (const auto& d : byPixels) known.push_back(aClasses.colours()[d.second]);
  const std::vector<size_t> order = mostCommonFirst(aDistinct, leftOut);
  for (size_t i : order) pixels.push_back(colourOfKey(aDistinct.keys[i]));
  const std::vector<NStrokeColours::Colour> found =
      NStrokeColours::strokeColours(pixels, known, NInputRules::kMaxLabels);
  const std::vector<NStrokeColours::Colour> foreign(found.begin() + known.size(), found.end());
  std::vector<long long> foreignPixels(foreign.size(), 0);
  for (size_t i : leftOut) {
    const int f = NStrokeColours::fit(colourOfKey(aDistinct.keys[i]), foreign);
    if (f >= 0) foreignPixels[f] += aDistinct.pixels[i];
  }
  for (size_t f = 0; f < foreign.size(); f++)
    if (100 * foreignPixels[f] >= strokes)
      throw classLost(aSource, keyOfColour(foreign[f]), foreignPixels[f], strokes, ", with their blended edge");
  warnLeftOut(aDistinct, leftOut, strokes, aSource,
              "within " + std::to_string(CClassTable::kSnapDistance) +
                  " of no class colour (nor its blend with white), or of two",
              aReporter);
  return classOf;
}

// Colours with a 2 x 2 block of themselves (a flat area, which blends of
// an edge never make), most pixels first, after white when a picture with
// alpha has opaque white; in a picture without alpha not
// within the tolerance of white (background), and none within half the
// tolerance of a commoner one (a filter's ringing inside a stroke).
std::vector<NStrokeColours::Colour> flatColours(const std::vector<long long>& aKeys, int aXSize, int aYSize,
                                                const DistinctKeys& aDistinct, bool aHasAlpha) {
  std::vector<char> flat(aDistinct.keys.size(), 0);
  for (int y = 0; y + 1 < aYSize; y++)
    for (int x = 0; x + 1 < aXSize; x++) {
      const size_t i = (size_t)y * aXSize + x;
      const long long key = aKeys[i];
      if (key != Strokes::kNone && aKeys[i + 1] == key && aKeys[i + aXSize] == key && aKeys[i + aXSize + 1] == key)
        flat[aDistinct.position.at(key)] = 1;
    }
  std::vector<size_t> flats;
  for (size_t i = 0; i < flat.size(); i++)
    if (flat[i]) flats.push_back(i);
  std::vector<NStrokeColours::Colour> colours;
  // On a transparent layer opaque white is a stroke colour, however thin.
  if (aHasAlpha && aDistinct.position.count(0xFFFFFF)) colours.push_back({255, 255, 255});
  for (size_t i : mostCommonFirst(aDistinct, flats)) {
    const NStrokeColours::Colour c = colourOfKey(aDistinct.keys[i]);
    if (!aHasAlpha && NStrokeColours::fit(c, {}) == NStrokeColours::kBackground) continue;
    if (std::any_of(colours.begin(), colours.end(), [&](const NStrokeColours::Colour& f) {
          return NStrokeColours::distance(c, f) <= NStrokeColours::kTolerance / 2;
        }))
      continue;
    colours.push_back(c);
  }
  return colours;
}

// Stroke of every pixel: aStrokeOf of its colour, -1 for none.
void strokeMembers(const std::vector<long long>& aKeys, const DistinctKeys& aDistinct,
                   const std::vector<int>& aStrokeOf, std::vector<int>& aMember) {
  aMember.resize(aKeys.size());
  for (size_t i = 0; i < aKeys.size(); i++)
    aMember[i] = aKeys[i] == Strokes::kNone ? -1 : std::max(-1, aStrokeOf[aDistinct.position.at(aKeys[i])]);
}

// Calls aVisit(stroke) for every 8-neighbour of the pixel at aAt that
// belongs to a stroke by aMember.
template <class Visit>
void neighbourStrokes(const std::vector<int>& aMember, int aXSize, int aYSize, size_t aAt, Visit&& aVisit) {
  const int x = (int)(aAt % aXSize), y = (int)(aAt / aXSize);
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      if ((dx == 0 && dy == 0) || x + dx < 0 || x + dx >= aXSize || y + dy < 0 || y + dy >= aYSize) continue;
      const int m = aMember[(size_t)(y + dy) * aXSize + x + dx];
      if (m >= 0) aVisit(m);
    }
}

// Stroke colours that are one stroke's: where at least half of the pixels
// of stroke s border stroke t, s is t's edge when t has at least twice its
// pixels (s beyond the first aFirm, the flat colours), and the lighter of
// the two is the deeper one's when either colour is a blend of the other
// with white (a thin stroke whose core and edge both look like strokes).
// Returns for every stroke the one it belongs to (itself when none).
std::vector<int> strokesOfOneStroke(const std::vector<int>& aMember, int aXSize, int aYSize,
                                    const std::vector<NStrokeColours::Colour>& aColours, size_t aFirm) {
  const size_t strokes = aColours.size();
  std::vector<long long> size(strokes, 0);
  std::unordered_map<long long, long long> borders;  // s * strokes + t -> pixels of s next to t
  for (size_t i = 0; i < aMember.size(); i++) {
    const int s = aMember[i];
    if (s < 0) continue;
    size[s]++;
    int seen[8], seenCount = 0;
    neighbourStrokes(aMember, aXSize, aYSize, i, [&](int t) {
      if (t != s && std::find(seen, seen + seenCount, t) == seen + seenCount) {
        borders[(long long)s * strokes + t]++;
        seen[seenCount++] = t;
      }
    });
  }
  std::vector<int> into(strokes);
  for (size_t s = 0; s < strokes; s++) into[s] = (int)s;
  auto root = [&](int s) {
    while (into[s] != s) s = into[s];
    return s;
  };
  std::vector<size_t> bySize(strokes);
  for (size_t s = 0; s < strokes; s++) bySize[s] = s;
  std::stable_sort(bySize.begin(), bySize.end(), [&](size_t a, size_t b) { return size[a] < size[b]; });
  for (size_t s : bySize)
    for (size_t t = 0; t < strokes; t++) {
      const auto b = borders.find((long long)s * strokes + t);
      if (t == s || b == borders.end() || 2 * b->second < size[s]) continue;
      const int rs = root((int)s), rt = root((int)t);
      if (rs == rt) continue;
      if (s >= aFirm && size[t] >= 2 * size[s]) {
        into[rs] = rt;
      } else if (NStrokeColours::isBlendOf(aColours[s], aColours[t])) {
        into[rs] = rt;
      } else if (NStrokeColours::isBlendOf(aColours[t], aColours[s])) {
        into[rt] = rs;
      }
    }
  for (size_t s = 0; s < strokes; s++) into[s] = root((int)s);
  return into;
}

// Colours that fit no stroke colour, or two, and whose pixels border one
// stroke only are that stroke's (a fringe, two pixels wide at most).
void gatherFringes(const std::vector<long long>& aKeys, int aXSize, int aYSize, const DistinctKeys& aDistinct,
                   size_t aStrokes, std::vector<int>& aStrokeOf) {
  std::vector<int> member;
  for (int pass = 0; pass < 2; pass++) {
    strokeMembers(aKeys, aDistinct, aStrokeOf, member);
    std::unordered_map<long long, long long> votes;  // colour * aStrokes + stroke -> neighbours
    std::vector<long long> all(aDistinct.keys.size(), 0);
    for (size_t i = 0; i < member.size(); i++) {
      if (aKeys[i] == Strokes::kNone) continue;
      const size_t d = aDistinct.position.at(aKeys[i]);
      if (aStrokeOf[d] != NStrokeColours::kFitsNone && aStrokeOf[d] != NStrokeColours::kFitsTwo) continue;
      neighbourStrokes(member, aXSize, aYSize, i, [&](int t) {
        votes[(long long)d * aStrokes + t]++;
        all[d]++;
      });
    }
    bool changed = false;
    for (const auto& v : votes) {
      const size_t d = (size_t)(v.first / (long long)aStrokes);
      if (v.second == all[d]) {
        aStrokeOf[d] = (int)(v.first % (long long)aStrokes);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

// The blend reading: the stroke colour (its key) that every distinct colour
// of aKeys belongs to, Strokes::kNone for background and for colours that
// fit none or two (blends where strokes of two colours touch); aLeftOut
// receives the positions of the latter.
std::vector<long long> blendReading(const std::vector<long long>& aKeys, const Strokes& aStrokes,
                                    const DistinctKeys& aDistinct, std::vector<size_t>& aLeftOut) {
  const int xSize = aStrokes.xSize, ySize = aStrokes.ySize;
  std::vector<size_t> all(aDistinct.keys.size());
  for (size_t i = 0; i < all.size(); i++) all[i] = i;
  std::vector<NStrokeColours::Colour> pixels;
  for (size_t i : mostCommonFirst(aDistinct, all)) pixels.push_back(colourOfKey(aDistinct.keys[i]));
  const std::vector<NStrokeColours::Colour> firm = flatColours(aKeys, xSize, ySize, aDistinct, aStrokes.hasAlpha);
  std::vector<NStrokeColours::Colour> colours = NStrokeColours::strokeColours(pixels, firm, NInputRules::kMaxLabels);
  std::vector<int> strokeOf(aDistinct.keys.size());
  auto fitAll = [&]() {
    for (size_t i : all) strokeOf[i] = NStrokeColours::fit(colourOfKey(aDistinct.keys[i]), colours);
  };
  fitAll();
  // Stroke colours that are another's edge leave the list; their colours
  // are then fitted anew, or gathered as a fringe.
  // Colours between two stroke colours count as the nearer one's here.
  std::vector<int> nearer = strokeOf;
  for (size_t i : all)
    if (nearer[i] == NStrokeColours::kFitsTwo) nearer[i] = NStrokeColours::nearest(colourOfKey(aDistinct.keys[i]), colours);
  std::vector<int> member;
  strokeMembers(aKeys, aDistinct, nearer, member);
  const std::vector<int> into = strokesOfOneStroke(member, xSize, ySize, colours, firm.size());
  std::vector<NStrokeColours::Colour> kept;
  for (size_t s = 0; s < colours.size(); s++)
    if (into[s] == (int)s) kept.push_back(colours[s]);
  if (kept.size() < colours.size()) {
    colours = kept;
    fitAll();
  }
  gatherFringes(aKeys, xSize, ySize, aDistinct, colours.size(), strokeOf);
  std::vector<long long> standsFor(aDistinct.keys.size(), Strokes::kNone);
  aLeftOut.clear();
  for (size_t i : all) {
    if (strokeOf[i] >= 0)
      standsFor[i] = keyOfColour(colours[strokeOf[i]]);
    else if (strokeOf[i] != NStrokeColours::kBackground)
      aLeftOut.push_back(i);
  }
  return standsFor;
}

// A colour that covers more than half of a drawn picture is most likely
// its background: a warning.
void warnCoveringColour(const DistinctKeys& aDistinct, const Strokes& aStrokes, const std::string& aSource,
                        CReporter& aReporter) {
  const long long image = (long long)aStrokes.xSize * aStrokes.ySize;
  for (size_t i = 0; i < aDistinct.keys.size(); i++)
    if (2 * aDistinct.pixels[i] > image)
      aReporter.warning(NText::printable(aSource + ": stroke colour " + colourText(aDistinct.keys[i]) + " covers " +
                                         std::to_string(100 * aDistinct.pixels[i] / image) + " % of the image (" +
                                         std::to_string(aDistinct.pixels[i]) + " of " + std::to_string(image) +
                                         " pixels): is the background black? strokes go on white or on a "
                                         "transparent layer"));
}

// The lossy reading of a stroke picture: every pixel's stroke colour
// (0xRRGGBB), Strokes::kNone for none.
std::vector<long long> lossyStrokes(const Strokes& aStrokes, const std::string& aSource) {
  const NLossyStrokes::Reading reading =
      NLossyStrokes::read(aStrokes.keys, aStrokes.xSize, aStrokes.ySize, NInputRules::kMaxLabels);
  if (reading.colours.size() > (size_t)NInputRules::kMaxLabels)
    throw EFileError(aSource + " hold more than " + std::to_string(NInputRules::kMaxLabels) +
                     " dominant colours, more than strokes have: are they strokes on white? (a photograph is "
                     "the IMAGE, the strokes a picture of a few colours on white)");
  std::vector<long long> keys(aStrokes.keys.size(), Strokes::kNone);
  for (size_t i = 0; i < keys.size(); i++)
    if (reading.strokeOf[i] >= 0) keys[i] = keyOfColour(reading.colours[reading.strokeOf[i]]);
  return keys;
}

}  // namespace

StrokeReading strokeReading(CImageFile::Format aFormat, bool aAntialiased, bool aExactColours) {
  if (aExactColours) return StrokeReading::kExact;
  if (aFormat == CImageFile::kJpeg) return StrokeReading::kLossy;
  if (aAntialiased) return StrokeReading::kBlend;
  return aFormat == CImageFile::kNetpbm ? StrokeReading::kExact : StrokeReading::kAuto;
}

void strokesFromPicture(const CTensor<float>& aPicture, Strokes& aStrokes) {
  const int xSize = aPicture.xSize(), ySize = aPicture.ySize(), layers = aPicture.zSize();
  const bool hasAlpha = layers == 2 || layers == 4;
  const int colours = hasAlpha ? layers - 1 : layers;
  aStrokes.xSize = xSize;
  aStrokes.ySize = ySize;
  aStrokes.keysAreColours = true;
  aStrokes.hasAlpha = hasAlpha;
  aStrokes.partlyTransparent = 0;
  aStrokes.halfOpaque.clear();
  aStrokes.keys.assign((size_t)xSize * ySize, Strokes::kNone);
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      const float r = aPicture(x, y, 0);
      const float g = colours == 3 ? aPicture(x, y, 1) : r;
      const float b = colours == 3 ? aPicture(x, y, 2) : r;
      if (hasAlpha) {
        const float alpha = aPicture(x, y, layers - 1);
        if (alpha != 255.0f) {
          if (alpha != 0.0f) aStrokes.partlyTransparent++;
          if (2.0f * alpha >= 255.0f) {
            const float a = alpha / 255.0f;
            auto over = [&](float v) { return std::round(a * v + (1.0f - a) * 255.0f); };
            aStrokes.halfOpaque.push_back({(size_t)y * xSize + x, colourKey(over(r), over(g), over(b))});
          }
          continue;
        }
      } else if (r == 255.0f && g == 255.0f && b == 255.0f) {
        continue;
      }
      aStrokes.keys[(size_t)y * xSize + x] = colourKey(r, g, b);
    }
}

void strokesFromMarkers(std::vector<long long>&& aMarkers, int aXSize, int aYSize, Strokes& aStrokes) {
  for (long long& v : aMarkers) {
    const std::string problem = NInputRules::markerProblem(v);
    if (!problem.empty()) throw EFileError("labels: " + problem);
    if (v == 0) v = Strokes::kNone;
  }
  aStrokes.xSize = aXSize;
  aStrokes.ySize = aYSize;
  aStrokes.keysAreColours = false;
  aStrokes.partlyTransparent = 0;
  aStrokes.keys = std::move(aMarkers);
}

int labelsFromStrokes(const Strokes& aStrokes, const CClassTable* aClasses, const std::string& aSource,
                      SparseLabels& aSparse, CReporter& aReporter, StrokeReading aReading) {
  if (aClasses != nullptr && !aStrokes.keysAreColours)
    throw EFileError("a class table numbers stroke colours; " + aSource + " are marker values, numbers already");
  // The blend rules take time for every distinct colour: a picture of
  // more colours than strokes have (a photograph, noise) is refused before
  // they run, and before its colours are all gathered.
  const bool colours = aClasses == nullptr && aStrokes.keysAreColours;
  const bool blends = aClasses != nullptr || (colours && aReading != StrokeReading::kExact);
  const size_t most = blends ? kMaxBlendColours : (size_t)-1;
  const auto tooMany = [&]() {
    return EFileError(aSource + " hold more than " + std::to_string(kMaxBlendColours) +
                      " distinct colours, more than strokes have (each stroke colour with its blended edge is a few "
                      "hundred): are they strokes on white or on a transparent layer?");
  };
  DistinctKeys exact;
  if (!distinctKeys(aStrokes.keys, exact, most)) throw tooMany();
  if (aStrokes.keysAreColours && aStrokes.drawnByHand) warnCoveringColour(exact, aStrokes, aSource, aReporter);
  // The blend reading, on the picture with its half-opaque edge pixels.
  std::vector<long long> withEdges;
  DistinctKeys blendDistinct;
  std::vector<long long> blend;
  bool gather = false;
  if (colours && aReading != StrokeReading::kExact && aReading != StrokeReading::kLossy) {
    withEdges = aStrokes.keys;
    for (const auto& p : aStrokes.halfOpaque) withEdges[p.first] = p.second;
    if (!distinctKeys(withEdges, blendDistinct, most)) throw tooMany();
    std::vector<size_t> leftOut;
    blend = blendReading(withEdges, aStrokes, blendDistinct, leftOut);
    long long strokePixels = 0, leftOutPixels = 0;
    for (size_t i = 0; i < blend.size(); i++)
      if (blend[i] != Strokes::kNone) strokePixels += blendDistinct.pixels[i];
    for (size_t i : leftOut) leftOutPixels += blendDistinct.pixels[i];
    strokePixels += leftOutPixels;
    // Where it reads the picture as the exact reading does, the exact
    // reading stands.
    bool differs = false;
    for (size_t i = 0; i < blend.size() && !differs; i++) {
      const bool edge = exact.position.count(blendDistinct.keys[i]) == 0;
      differs = edge ? blend[i] != Strokes::kNone : blend[i] != blendDistinct.keys[i];
    }
    gather = aReading == StrokeReading::kBlend || (differs && 4 * leftOutPixels <= strokePixels);
    if (gather)
      warnLeftOut(blendDistinct, leftOut, strokePixels, aSource, "blends of two stroke colours (where strokes touch)",
                  aReporter);
  }
  // The lossy reading: every pixel becomes its stroke colour, or none.
  const bool lossy = aStrokes.keysAreColours && aReading == StrokeReading::kLossy;
  if (lossy) {
    withEdges = lossyStrokes(aStrokes, aSource);
    if (!distinctKeys(withEdges, blendDistinct, most)) throw tooMany();
  }
  const DistinctKeys& distinct = gather || lossy ? blendDistinct : exact;
  const std::vector<long long>& keys = gather || lossy ? withEdges : aStrokes.keys;
  // What each distinct key stands for: itself, its class, or the stroke
  // colour whose blended edge it is.
  std::vector<long long> standsFor =
      aClasses != nullptr ? (lossy ? lossyToClasses(distinct, *aClasses, aSource, aReporter)
                                   : snapToClasses(distinct, *aClasses, aSource, aReporter))
      : gather            ? blend
                          : distinct.keys;
  std::vector<long long> labels;
  for (long long key : standsFor)
    if (key != Strokes::kNone) labels.push_back(key);
  // Colours without a table keep the order of their first pixel; classes
  // and markers are numbered by value.
  if (aClasses != nullptr || !aStrokes.keysAreColours) {
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  } else if (gather) {
    std::vector<long long> firsts;
    for (long long key : labels)
      if (std::find(firsts.begin(), firsts.end(), key) == firsts.end()) firsts.push_back(key);
    labels = firsts;
  }
  if (gather && aReading == StrokeReading::kAuto)
    aReporter.progress("stroke colours:    " + std::to_string(distinct.keys.size()) + " colours read as " +
                       std::to_string(labels.size()) +
                       " stroke colours with their blended edges (painted or scaled strokes; --exact-colours "
                       "keeps every colour a label)");
  if (lossy)
    aReporter.progress("stroke colours:    " + std::to_string(exact.keys.size()) + " colours read as " +
                       std::to_string(labels.size()) +
                       " stroke colours (a JPEG picture: its compression shifts colours; pixels of no clear stroke "
                       "colour carry no label; --exact-colours keeps every colour a label)");
  const std::string what = aSource + " hold " + std::to_string(labels.size()) + " distinct " +
                           (aStrokes.keysAreColours ? "colours" : "marker values");
  if (colours && !gather && (long long)labels.size() > NInputRules::kMaxLabels)
    throw EFileError(what + ", each one a label: at most " + std::to_string(NInputRules::kMaxLabels) +
                     " labels are supported; so many colours usually come from antialiased strokes (a smoothing "
                     "brush, or strokes scaled on export): read them by their stroke colours with labelspread "
                     "--antialiased (antialiased=True in Python), or give the classes as a class table (labelspread "
                     "--classes FILE, or classes= in Python)");
  NInputRules::requireLabelCount((long long)labels.size(), aStrokes.xSize, aStrokes.ySize, what);
  const int count = (int)labels.size();
  if (colours && !gather && aStrokes.drawnByHand && count > kManyColours)
    aReporter.warning(NText::printable(aSource) + " hold " + std::to_string(count) +
                      " stroke colours, each one a label: so many usually come from antialiased strokes (a "
                      "smoothing brush, or strokes scaled down), whose blended edge pixels become labels of their "
                      "own; gather each stroke colour's edge with labelspread --antialiased (antialiased=True in "
                      "Python), or give the classes as a class table (labelspread --classes FILE, or classes= in "
                      "Python)");

  // Label of every distinct key, then of every pixel.
  std::unordered_map<long long, int> labelOf;
  for (int k = 0; k < count; k++) labelOf.emplace(labels[k], k);
  std::vector<int> keyLabel(distinct.keys.size(), -1);
  for (size_t i = 0; i < distinct.keys.size(); i++)
    if (standsFor[i] != Strokes::kNone) keyLabel[i] = labelOf.at(standsFor[i]);

  const int xSize = aStrokes.xSize, ySize = aStrokes.ySize;
  const std::unordered_map<long long, int>& position = distinct.position;
  aSparse.keys = labels;
  aSparse.mapLabelToColor.clear();
  aSparse.classPlanes = 0;
  aSparse.classColours.clear();
  if (aClasses != nullptr) {
    aSparse.classPlanes = aClasses->planes();
    aSparse.classColours.assign(aClasses->planes(), colourOf(0));
    for (const CClassTable::Entry& e : aClasses->entries())
      aSparse.classColours[e.index] = colourOf((long long)e.red << 16 | e.green << 8 | e.blue);
    for (long long index : labels) aSparse.mapLabelToColor.push_back(aSparse.classColours[index]);
  } else if (aStrokes.keysAreColours) {
    for (long long key : labels) aSparse.mapLabelToColor.push_back(colourOf(key));
  }
  aSparse.aLabels.setSize(xSize, ySize, count);
  aSparse.aConf.setSize(xSize, ySize);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      for (int k = 0; k < count; k++) aSparse.aLabels(x, y, k) = 0.0f;
      const long long key = keys[(size_t)y * xSize + x];
      const int k = key == Strokes::kNone ? -1 : keyLabel[position.at(key)];
      if (k >= 0) aSparse.aLabels(x, y, k) = 1.0f;
      aSparse.aConf(x, y) = k >= 0 ? 1.0f : 0.0f;
    }
  return count;
}

void toClassPlanes(const SparseLabels& aSparse, const CTensor<float>& aLabelPlanes, CTensor<float>& aOut) {
  const int xSize = aLabelPlanes.xSize(), ySize = aLabelPlanes.ySize();
  const size_t plane = (size_t)xSize * ySize;
  aOut.setSize(xSize, ySize, aSparse.classPlanes);
  aOut.fill(0.0f);
  for (size_t k = 0; k < aSparse.keys.size(); k++)
    std::copy(aLabelPlanes.data() + k * plane, aLabelPlanes.data() + (k + 1) * plane,
              aOut.data() + (size_t)aSparse.keys[k] * plane);
}

std::string sparseLabelPath(const std::string& aLabelsArg, const std::string& aInputDir,
                            bool& aFromWorkingDirectory) {
  aFromWorkingDirectory = false;
  if (!aLabelsArg.empty() && aLabelsArg[0] == '/') return aLabelsArg;
  const std::string joined = aInputDir + aLabelsArg;
  struct stat st;
  if (stat(joined.c_str(), &st) != 0 && stat(aLabelsArg.c_str(), &st) == 0) {
    aFromWorkingDirectory = true;
    return aLabelsArg;
  }
  return joined;
}

int readSparseLabels(const RunArguments& aArguments, const RunRecord& aRecord, int aXSize, int aYSize,
                     SparseLabels& aSparse, CReporter& aReporter) {
  CClassTable table;
  if (!aArguments.classesFile.empty()) table = CClassTable::read(aArguments.classesFile);
  const CClassTable* classes = aArguments.classesFile.empty() ? nullptr : &table;

  Strokes strokes;
  StrokeReading reading = aArguments.antialiased ? StrokeReading::kBlend : StrokeReading::kExact;
  std::string where;  // the sparse-label image, for messages
  if (aArguments.frameNo == -1) {
    where = aRecord.labelsPath;
    aReporter.progress("read sparse label file:     " + NText::printable(aRecord.labelsArg) +
                       (aRecord.labelsFromWorkingDirectory ? " (not in the image's folder as " +
                                                                NText::printable(aRecord.imageDir + aRecord.labelsArg) +
                                                   ": read from the working directory)"
                                             : std::string()));
    CTensor<float> image;
    requireDeclaredSize(where, aXSize, aYSize, "sparse-label image " + where);
    // A JPEG picture is read too (by the lossy reading), turned as the image is.
    const CImageFile::Format format = image.readFromPPM(
        where.c_str(), CImageFile::kKeepAlpha | (aArguments.ignoreOrientation ? CImageFile::kRawOrientation : 0));
    requireImageSize(image, aXSize, aYSize, "sparse-label image " + where);
    strokesFromPicture(image, strokes);
    reading = strokeReading(format, aArguments.antialiased, aArguments.exactColours);
  } else {
    aReporter.progress("read sparse label file:     " + NText::printable(aRecord.labelsArg));
    CTensor<float> drawn(aXSize, aYSize, 3, 255.0f);
    // With a class table a track's label is its class index, drawn in the
    // class colour (which snaps back to that class below).
    std::vector<long long> classColours;
    if (classes != nullptr)
      for (const CClassTable::Entry& e : table.entries()) {
        if ((size_t)e.index >= classColours.size()) classColours.resize((size_t)e.index + 1, -1);
        classColours[(size_t)e.index] = (long long)e.red << 16 | e.green << 8 | e.blue;
      }
    const std::vector<long long>* colours = classes != nullptr ? &classColours : nullptr;
    if (aArguments.tracks != nullptr)
      aArguments.tracks->drawFrame(aArguments.frameNo, drawn, aReporter, colours);
    else
      CUtility::readTracks(aRecord.labelsArg.c_str(), aArguments.frameNo, drawn, aReporter, colours);
    strokesFromPicture(drawn, strokes);
    strokes.drawnByHand = false;
  }
  const int labels =
      labelsFromStrokes(strokes, classes, "sparse labels " + aRecord.labelsArg, aSparse, aReporter, reading);
  aReporter.progress("number of labels:  " + std::to_string(labels));
  if (classes != nullptr)
    aReporter.progress("class table:       " + NText::printable(aArguments.classesFile) + " (" +
                       std::to_string(table.entries().size()) + " classes, " + std::to_string(labels) + " drawn)");
  if (labels == 0) {
    if (aArguments.frameNo != -1)
      throw EFileError("track file " + aRecord.labelsArg + " has no point of frame " +
                       std::to_string(aArguments.frameNo) + " on the image, so there is no label");
    if (strokes.partlyTransparent > 0)
      throw EFileError("sparse-label image " + where + " holds no label: no pixel is fully opaque, and " +
                       std::to_string(strokes.partlyTransparent) +
                       " are partly transparent (only fully opaque pixels are labels, and those at least half "
                       "opaque where the blend reading takes their colour over white)");
    if (reading == StrokeReading::kLossy)
      throw EFileError("sparse-label image " + where + " holds no label: no colour of this JPEG picture " +
                       "is clearly a stroke colour of at least " + std::to_string(NLossyStrokes::minPixels(0)) +
                       " pixels (compression smears dots and thin lines); save the strokes as PNG");
    throw EFileError("sparse-label image " + where + " holds no label (every pixel is " +
                     (strokes.hasAlpha ? "fully transparent)" : "white)"));
  }
  const int planes = classes != nullptr ? aSparse.classPlanes : labels;
  if (aArguments.outputs.indexOutput && planes > kMaxIndexLabels)
    throw EFileError("--index writes label numbers as 8-bit palette indices, at most " +
                     std::to_string(kMaxIndexLabels) + " labels; the sparse labels " + aRecord.labelsArg + " hold " +
                     std::to_string(planes));
  return labels;
}
