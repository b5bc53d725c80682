#include "labels/StrokeColours.h"

#include <algorithm>
#include <cmath>

namespace NStrokeColours {

namespace {

const double kTolerance2 = (double)kTolerance * kTolerance;

struct Point {
  double v[3];
};

Point point(const Colour& c) { return {{(double)c.red, (double)c.green, (double)c.blue}}; }

const Point kWhite = {{255.0, 255.0, 255.0}};

double dot(const Point& a, const Point& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }

Point minus(const Point& a, const Point& b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2]}}; }

// Point a + t * (b - a).
Point between(const Point& a, const Point& b, double t) {
  return {{a.v[0] + t * (b.v[0] - a.v[0]), a.v[1] + t * (b.v[1] - a.v[1]), a.v[2] + t * (b.v[2] - a.v[2])}};
}

double distance2(const Point& a, const Point& b) {
  const Point d = minus(a, b);
  return dot(d, d);
}

// Squared distance of p from the segment from a to b.
double segmentDistance2(const Point& p, const Point& a, const Point& b) {
  const Point d = minus(b, a);
  const double length2 = dot(d, d);
  double t = length2 > 0.0 ? dot(minus(p, a), d) / length2 : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  return distance2(p, between(a, b, t));
}

// The blends of c with white with a from aFrom to aTo.
double blendDistance2(const Point& p, const Point& c, double aFrom, double aTo) {
  return segmentDistance2(p, between(kWhite, c, aFrom), between(kWhite, c, aTo));
}

// Within kTolerance of white or of any blend of one of aColours with white.
bool whiteOrBlend(const Point& p, const std::vector<Colour>& aColours) {
  if (distance2(p, kWhite) <= kTolerance2) return true;
  for (const Colour& c : aColours)
    if (blendDistance2(p, point(c), 0.0, 1.0) <= kTolerance2) return true;
  return false;
}

}  // namespace

int fit(const Colour& aPixel, const std::vector<Colour>& aColours) {
  for (size_t i = 0; i < aColours.size(); i++)
    if (aColours[i] == aPixel) return (int)i;
  const Point p = point(aPixel);
  int found = kFitsNone;
  for (size_t i = 0; i < aColours.size(); i++)
    if (blendDistance2(p, point(aColours[i]), 0.5, 1.0) <= kTolerance2) {
      if (found != kFitsNone) return kFitsTwo;
      found = (int)i;
    }
  if (found != kFitsNone) return found;
  return whiteOrBlend(p, aColours) ? kBackground : kFitsNone;
}

int nearest(const Colour& aPixel, const std::vector<Colour>& aColours) {
  const Point p = point(aPixel);
  int found = -1;
  double best = kTolerance2;
  for (size_t i = 0; i < aColours.size(); i++) {
    const double d = blendDistance2(p, point(aColours[i]), 0.5, 1.0);
    if (d <= best) {
      best = d;
      found = (int)i;
    }
  }
  return found;
}

double distance(const Colour& aFirst, const Colour& aSecond) {
  return std::sqrt(distance2(point(aFirst), point(aSecond)));
}

bool isBlendOf(const Colour& aLighter, const Colour& aDeeper) {
  const Point lighter = point(aLighter), deeper = point(aDeeper);
  return distance2(lighter, kWhite) < distance2(deeper, kWhite) &&
         blendDistance2(lighter, deeper, 0.0, 1.0) <= kTolerance2;
}

bool isMix(const Colour& aPixel, const Colour& aFirst, const Colour& aSecond) {
  // p - white = s * (first - white) + t * (second - white), s, t >= 0,
  // s + t <= 1: the least-squares s and t inside the triangle, else the
  // nearest of its edges.
  const Point p = minus(point(aPixel), kWhite), u = minus(point(aFirst), kWhite), v = minus(point(aSecond), kWhite);
  const double uu = dot(u, u), uv = dot(u, v), vv = dot(v, v), pu = dot(p, u), pv = dot(p, v);
  const double det = uu * vv - uv * uv;
  if (det > 1e-9) {
    const double s = (pu * vv - pv * uv) / det, t = (pv * uu - pu * uv) / det;
    if (s >= 0.0 && t >= 0.0 && s + t <= 1.0) {
      const Point q = {{s * u.v[0] + t * v.v[0], s * u.v[1] + t * v.v[1], s * u.v[2] + t * v.v[2]}};
      return distance2(p, q) <= kTolerance2;
    }
  }
  const Point origin = {{0.0, 0.0, 0.0}};
  return segmentDistance2(p, origin, u) <= kTolerance2 || segmentDistance2(p, origin, v) <= kTolerance2 ||
         segmentDistance2(p, u, v) <= kTolerance2;
}

std::vector<Colour> strokeColours(const std::vector<Colour>& aPixels, const std::vector<Colour>& aKnown,
                                  size_t aMost) {
  std::vector<Colour> colours = aKnown;
  for (const Colour& c : aPixels) {
    if (whiteOrBlend(point(c), colours)) continue;
    const size_t partners = std::min(colours.size(), (size_t)kMixPartners);
    bool mix = false;
    for (size_t i = 0; i < partners && !mix; i++)
      for (size_t j = i + 1; j < partners && !mix; j++) mix = isMix(c, colours[i], colours[j]);
    if (mix) continue;
    // A colour found before that is a lighter blend of this one (the
    // commonest colour of a thin stroke is often its edge) gives way to it.
    bool deeper = false;
    for (size_t i = aKnown.size(); i < colours.size() && !deeper; i++)
      if (isBlendOf(colours[i], c)) {
        colours[i] = c;
        deeper = true;
      }
    if (deeper) continue;
    colours.push_back(c);
    if (colours.size() > aKnown.size() + aMost) break;
  }
  return colours;
}

}  // namespace NStrokeColours
