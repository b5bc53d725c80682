#include "labels/LossyStrokes.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace NLossyStrokes {

namespace {

using NStrokeColours::Colour;

// A colour in the planes lossy compression keeps: luma and the two colour
// differences (0 for grey).
struct Ycc {
  double y = 0.0, cb = 0.0, cr = 0.0;
};

Ycc ycc(double aRed, double aGreen, double aBlue) {
  return {0.299 * aRed + 0.587 * aGreen + 0.114 * aBlue, -0.168736 * aRed - 0.331264 * aGreen + 0.5 * aBlue,
          0.5 * aRed - 0.418688 * aGreen - 0.081312 * aBlue};
}

Colour colourOfKey(long long aKey) { return {(int)(aKey >> 16) & 255, (int)(aKey >> 8) & 255, (int)aKey & 255}; }

long long keyOf(const Colour& aColour) { return (long long)aColour.red << 16 | aColour.green << 8 | aColour.blue; }

Ycc yccOfKey(long long aKey) {
  const Colour c = colourOfKey(aKey);
  return ycc(c.red, c.green, c.blue);
}

double clamp(double aValue, double aLow, double aHigh) { return std::min(aHigh, std::max(aLow, aValue)); }

double distance(const Ycc& aFirst, const Ycc& aSecond) {
  const double dy = aFirst.y - aSecond.y, db = aFirst.cb - aSecond.cb, dr = aFirst.cr - aSecond.cr;
  return std::sqrt(dy * dy + db * db + dr * dr);
}

// Distance of aPixel from the shades of aStroke: lightened toward white by
// a share a from 0 to aLightest, its colour difference scaled by b from
// kPaler to 1; with aBlend, b from kPaler * (1 - a) (a blend with white
// keeps 1 - a of the colour, and a part of that where the colour planes
// are halved).
double shadeDistance(const Ycc& aPixel, const Ycc& aStroke, double aLightest, bool aBlend = false) {
  const double span = 255.0 - aStroke.y;
  const double a = span > 0.5 ? clamp((aPixel.y - aStroke.y) / span, 0.0, aLightest) : 0.0;
  const double dy = aPixel.y - (aStroke.y + a * span);
  const double kk = aStroke.cb * aStroke.cb + aStroke.cr * aStroke.cr;
  const double palest = aBlend ? kPaler * (1.0 - a) : kPaler;
  const double b = kk > 1.0 ? clamp((aPixel.cb * aStroke.cb + aPixel.cr * aStroke.cr) / kk, palest, 1.0) : 0.0;
  const double db = aPixel.cb - b * aStroke.cb, dr = aPixel.cr - b * aStroke.cr;
  return std::sqrt(dy * dy + db * db + dr * dr);
}

// Distance from white.
double ink(const Ycc& aColour) { return distance(aColour, Ycc{255.0, 0.0, 0.0}); }

// A pixel of the stroke of aStroke's colour: a shade, at least 1 - kLighter
// of the stroke colour's distance from white (a light stroke colour has
// little room for shades within the tolerance).
bool ofStroke(const Ycc& aPixel, const Ycc& aStroke) {
  return shadeDistance(aPixel, aStroke, kLighter) <= kTolerance && ink(aPixel) >= (1.0 - kLighter) * ink(aStroke);
}

// The same stroke colour wherever it lies.
bool sameStroke(const Ycc& aPixel, const Ycc& aStroke) {
  return shadeDistance(aPixel, aStroke, kSameStroke) <= kTolerance;
}

// Any lighter shade (an edge of the stroke).
bool lighterShade(const Ycc& aPixel, const Ycc& aStroke) {
  return shadeDistance(aPixel, aStroke, 1.0, true) <= kTolerance;
}

// Colours quantised to 32 levels a channel: pixel counts and colour sums.
const int kBins = 1 << 15;

int binOf(long long aKey) {
  return (int)((aKey >> 19) & 31) << 10 | (int)((aKey >> 11) & 31) << 5 | (int)((aKey >> 3) & 31);
}

struct Bins {
  std::vector<long long> count;
  std::vector<double> sum;  // red, green, blue of every bin
  std::vector<Ycc> mean;
};

bool isInk(long long aKey) {
  if (aKey < 0) return false;
  const Colour c = colourOfKey(aKey);
  const double r = 255 - c.red, g = 255 - c.green, b = 255 - c.blue;
  return r * r + g * g + b * b > (double)NStrokeColours::kTolerance * NStrokeColours::kTolerance;
}

// A candidate stroke colour: its colour in both forms.
struct Candidate {
  Ycc ycc;
  double red = 0.0, green = 0.0, blue = 0.0;
};

Candidate candidateOfBin(const Bins& aBins, int aBin) {
  const double n = (double)aBins.count[aBin];
  Candidate c;
  c.red = aBins.sum[3 * aBin] / n;
  c.green = aBins.sum[3 * aBin + 1] / n;
  c.blue = aBins.sum[3 * aBin + 2] / n;
  c.ycc = ycc(c.red, c.green, c.blue);
  return c;
}

Colour rounded(const Candidate& aCandidate) {
  auto channel = [](double v) { return (int)clamp(std::round(v), 0.0, 255.0); };
  return {channel(aCandidate.red), channel(aCandidate.green), channel(aCandidate.blue)};
}

// The dominant colours, commonest bin first: a bin that is no paler
// version of a candidate found before, whose own pixels (those the same
// stroke colour as it and as none found before) are at least aMinPixels,
// is a candidate; it takes the place of candidates that are paler versions
// of it.
std::vector<Candidate> dominantColours(const Bins& aBins, long long aMinPixels, size_t aMost) {
  std::vector<int> order;
  for (int b = 0; b < kBins; b++)
    if (aBins.count[b] >= 2) order.push_back(b);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return aBins.count[a] > aBins.count[b]; });
  std::vector<char> claimed(kBins, 0);
  std::vector<Candidate> found;
  for (int u : order) {
    const Candidate c = candidateOfBin(aBins, u);
    if (std::any_of(found.begin(), found.end(), [&](const Candidate& f) { return sameStroke(c.ycc, f.ycc); }))
      continue;
    long long own = 0;
    std::vector<int> ownBins;
    for (int b = 0; b < kBins; b++)
      if (aBins.count[b] > 0 && !claimed[b] && sameStroke(aBins.mean[b], c.ycc)) {
        own += aBins.count[b];
        ownBins.push_back(b);
      }
    if (own < aMinPixels) continue;
    for (int b : ownBins) claimed[b] = 1;
    // A deeper colour takes the place of its paler versions, unless it may
    // be where strokes of two of them touch (that is for the edges' test).
    bool mix = false;
    for (size_t f = 0; f < found.size() && !mix; f++)
      for (size_t g = f + 1; g < found.size() && !mix; g++)
        mix = NStrokeColours::isMix(rounded(c), rounded(found[f]), rounded(found[g]));
    std::vector<Candidate> kept;
    bool placed = false;
    for (const Candidate& f : found) {
      if (mix || !sameStroke(f.ycc, c.ycc) || ink(f.ycc) >= ink(c.ycc)) {
        kept.push_back(f);
      } else if (!placed) {
        kept.push_back(c);
        placed = true;
      }
    }
    if (!placed) kept.push_back(c);
    found = kept;
    if (found.size() > aMost) break;
  }
  return found;
}

// Candidates that are the edge of others: a lighter shade of one, or a mix
// of two larger ones, with at least half of its pixels (those nearest in
// colour to it) within kNear pixels of theirs. Returns the others.
std::vector<Candidate> withoutEdges(const std::vector<long long>& aPixels, int aXSize, int aYSize,
                                    const std::vector<Candidate>& aFound) {
  const size_t n = aFound.size();
  std::vector<int> member(aPixels.size(), -1);
  std::unordered_map<long long, int> nearestOf;
  std::vector<long long> size(n, 0);
  for (size_t i = 0; i < aPixels.size(); i++) {
    const long long key = aPixels[i];
    if (!isInk(key)) continue;
    auto at = nearestOf.find(key);
    if (at == nearestOf.end()) {
      const Ycc p = yccOfKey(key);
      int best = -1;
      double bestDistance = kTolerance;
      for (size_t c = 0; c < n; c++) {
        const double d = distance(p, aFound[c].ycc);
        if (d <= bestDistance) {
          bestDistance = d;
          best = (int)c;
        }
      }
      at = nearestOf.emplace(key, best).first;
    }
    member[i] = at->second;
    if (at->second >= 0) size[at->second]++;
  }
  std::vector<char> lighter(n * n, 0);
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < n; j++) lighter[i * n + j] = i != j && lighterShade(aFound[i].ycc, aFound[j].ycc);
  std::vector<long long> near(n * n, 0), nearDeeper(n, 0);
  for (int y = 0; y < aYSize; y++)
    for (int x = 0; x < aXSize; x++) {
      const int m = member[(size_t)y * aXSize + x];
      if (m < 0) continue;
      int seen[(2 * kNear + 1) * (2 * kNear + 1)], seenCount = 0;
      for (int dy = -kNear; dy <= kNear; dy++)
        for (int dx = -kNear; dx <= kNear; dx++) {
          if (y + dy < 0 || y + dy >= aYSize || x + dx < 0 || x + dx >= aXSize) continue;
          const int t = member[(size_t)(y + dy) * aXSize + x + dx];
          if (t < 0 || t == m || std::find(seen, seen + seenCount, t) != seen + seenCount) continue;
          seen[seenCount++] = t;
        }
      bool deeper = false;
      for (int k = 0; k < seenCount; k++) {
        near[(size_t)m * n + seen[k]]++;
        deeper = deeper || lighter[(size_t)m * n + seen[k]];
      }
      if (deeper) nearDeeper[m]++;
    }
  std::vector<size_t> bySize(n);
  for (size_t i = 0; i < n; i++) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(), [&](size_t a, size_t b) { return size[a] < size[b]; });
  std::vector<char> alive(n, 1);
  auto mostlyNear = [&](size_t i, size_t j) { return 2 * near[i * n + j] >= size[i]; };
  for (size_t i : bySize) {
    bool edge = size[i] > 0 && 2 * nearDeeper[i] >= size[i];
    for (size_t x = 0; x < n && !edge; x++)
      for (size_t y = x + 1; y < n && !edge; y++)
        edge = x != i && y != i && alive[x] && alive[y] && size[x] > size[i] && size[y] > size[i] &&
               mostlyNear(i, x) && mostlyNear(i, y) &&
               NStrokeColours::isMix(rounded(aFound[i]), rounded(aFound[x]), rounded(aFound[y]));
    if (edge) alive[i] = 0;
  }
  std::vector<Candidate> kept;
  for (size_t i = 0; i < n; i++)
    if (alive[i]) kept.push_back(aFound[i]);
  return kept;
}

// Each colour becomes the mean of the picture's colours near it.
void refine(const Bins& aBins, std::vector<Candidate>& aColours) {
  for (Candidate& c : aColours) {
    double n = 0.0, r = 0.0, g = 0.0, b = 0.0;
    for (int bin = 0; bin < kBins; bin++)
      if (aBins.count[bin] > 0 && distance(aBins.mean[bin], c.ycc) <= kTolerance / 3) {
        n += (double)aBins.count[bin];
        r += aBins.sum[3 * bin];
        g += aBins.sum[3 * bin + 1];
        b += aBins.sum[3 * bin + 2];
      }
    if (n == 0.0) continue;
    c.red = r / n;
    c.green = g / n;
    c.blue = b / n;
    c.ycc = ycc(c.red, c.green, c.blue);
  }
}

// The stroke colour of a pixel colour: the one it is a pixel of, or of two
// the one clearly nearer in colour; -1 for none.
int strokeOfColour(const Ycc& aPixel, const std::vector<Candidate>& aColours) {
  int best = -1;
  double bestDistance = 0.0, second = 0.0;
  int fits = 0;
  for (size_t c = 0; c < aColours.size(); c++) {
    if (!ofStroke(aPixel, aColours[c].ycc)) continue;
    const double d = distance(aPixel, aColours[c].ycc);
    if (fits == 0 || d < bestDistance) {
      second = bestDistance;
      bestDistance = d;
      best = (int)c;
    } else if (fits == 1 || d < second) {
      second = d;
    }
    fits++;
  }
  if (fits >= 2 && second - bestDistance < kTolerance / 2) return -1;
  return best;
}

// Every pixel's stroke colour; aCount receives each colour's pixels.
std::vector<int> assign(const std::vector<long long>& aPixels, const std::vector<Candidate>& aColours,
                        std::vector<long long>& aCount) {
  std::vector<int> strokeOf(aPixels.size(), -1);
  std::unordered_map<long long, int> ofKey;
  aCount.assign(aColours.size(), 0);
  for (size_t i = 0; i < aPixels.size(); i++) {
    const long long key = aPixels[i];
    if (!isInk(key)) continue;
    auto at = ofKey.find(key);
    if (at == ofKey.end()) at = ofKey.emplace(key, strokeOfColour(yccOfKey(key), aColours)).first;
    strokeOf[i] = at->second;
    if (at->second >= 0) aCount[at->second]++;
  }
  return strokeOf;
}

}  // namespace

// A mix of two stroke colours with less than a share of 1 / kSmallMix of
// the pixels of either is where they touch.
const long long kSmallMix = 4;

int strokeOf(const Colour& aColour, const std::vector<Colour>& aColours) {
  std::vector<Candidate> colours;
  for (const Colour& c : aColours) {
    Candidate candidate;
    candidate.red = c.red;
    candidate.green = c.green;
    candidate.blue = c.blue;
    candidate.ycc = ycc(c.red, c.green, c.blue);
    colours.push_back(candidate);
  }
  return isInk(keyOf(aColour)) ? strokeOfColour(ycc(aColour.red, aColour.green, aColour.blue), colours) : -1;
}

long long minPixels(long long aInk) { return std::max(12LL, aInk / 2000); }

Reading read(const std::vector<long long>& aPixels, int aXSize, int aYSize, size_t aMost) {
  Bins bins;
  bins.count.assign(kBins, 0);
  bins.sum.assign(3 * (size_t)kBins, 0.0);
  long long ink = 0;
  for (long long key : aPixels) {
    if (!isInk(key)) continue;
    const Colour c = colourOfKey(key);
    const int b = binOf(key);
    bins.count[b]++;
    bins.sum[3 * b] += c.red;
    bins.sum[3 * b + 1] += c.green;
    bins.sum[3 * b + 2] += c.blue;
    ink++;
  }
  bins.mean.resize(kBins);
  for (int b = 0; b < kBins; b++)
    if (bins.count[b] > 0) bins.mean[b] = candidateOfBin(bins, b).ycc;
  const long long least = minPixels(ink);
  Reading reading;
  std::vector<Candidate> colours = dominantColours(bins, least, aMost);
  if (colours.size() > aMost) {
    for (const Candidate& c : colours) reading.colours.push_back(rounded(c));
    return reading;
  }
  colours = withoutEdges(aPixels, aXSize, aYSize, colours);
  refine(bins, colours);
  std::vector<long long> count;
  reading.strokeOf = assign(aPixels, colours, count);
  // A colour that keeps too few pixels of its own is no stroke colour, nor
  // is a mix of two others with a small share of the pixels of either
  // (where they touch, its pixels too far apart for the edges' test).
  std::vector<Candidate> kept;
  for (size_t c = 0; c < colours.size(); c++) {
    bool mix = false;
    for (size_t f = 0; f < colours.size() && !mix; f++)
      for (size_t g = f + 1; g < colours.size() && !mix; g++)
        mix = f != c && g != c && kSmallMix * count[c] < std::min(count[f], count[g]) &&
              NStrokeColours::isMix(rounded(colours[c]), rounded(colours[f]), rounded(colours[g]));
    if (count[c] >= least && !mix) kept.push_back(colours[c]);
  }
  if (kept.size() < colours.size()) {
    colours = kept;
    reading.strokeOf = assign(aPixels, colours, count);
  }
  for (const Candidate& c : colours) reading.colours.push_back(rounded(c));
  return reading;
}

}  // namespace NLossyStrokes
