// Where the objects of makeexample's videos are at a frame: the video's
// swing by whole pixels, and the harder videos' paths, turns and light.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ExampleScene.h"

namespace NExample {

namespace {

// aValue folded into [aLow, aHigh] as a point bouncing between the two.
double bounce(double aValue, double aLow, double aHigh) {
  const double span = aHigh - aLow;
  double t = std::fmod(aValue - aLow, 2.0 * span);
  if (t < 0) t += 2.0 * span;
  return aLow + (t <= span ? t : 2.0 * span - t);
}

bool insideObject(const HardScene& sc, int aObject, double aU, double aV) {
  const double W = sc.w, H = sc.h;
  switch (aObject) {
    case 1: return aU * aU + aV * aV <= (0.17 * H) * (0.17 * H);
    case 2: return std::fabs(aU) <= 0.15 * W && std::fabs(aV) <= 0.12 * H;
    case 3: {
      const double a = aU / (0.14 * W), b = aV / (0.09 * H);
      return a * a + b * b <= 1.0;
    }
  }
  return false;
}

}  // namespace

int swing(int aFrame) {
  const int p = aFrame % 16;
  return p <= 4 ? p : p <= 12 ? 8 - p : p - 16;
}

bool parseMotion(const std::string& aName, Motion& aMotion) {
  static const char* const names[] = {"hard", "spin", "enter", "return", "light"};
  for (int k = 0; k < 5; k++)
    if (aName == names[k]) {
      aMotion = (Motion)k;
      return true;
    }
  return false;
}

HardScene makeHardScene(int aW, int aH, int aFrame, const std::vector<Picture>& aPictures, Motion aMotion) {
  HardScene sc;
  sc.motion = aMotion;
  sc.w = aW;
  sc.h = aH;
  sc.s = std::min(aW / 320.0, aH / 240.0);
  sc.pictures = &aPictures;
  const double W = aW, H = aH, f = aFrame, s = sc.s, deg = 3.14159265358979323846 / 180.0;
  sc.pose[0] = {0.0, 0.0, 0.0};
  sc.pose[1] = {bounce(0.22 * W + 5.0 * s * f, 0.2 * W, 0.8 * W), bounce(0.35 * H + 1.5 * s * f, 0.25 * H, 0.7 * H),
                4.0 * deg * f};
  sc.pose[2] = {bounce(0.72 * W - 3.0 * s * f, 0.25 * W, 0.78 * W), bounce(0.32 * H + 2.5 * s * f, 0.25 * H, 0.7 * H),
                3.0 * deg * f};
  sc.pose[3] = {bounce(0.50 * W - 6.5 * s * f, 0.2 * W, 0.8 * W), bounce(0.78 * H - 3.0 * s * f, 0.3 * H, 0.8 * H),
                -2.5 * deg * f};
  switch (aMotion) {
    case kHard: break;
    case kSpin:
      // Slow paths, fast turns: 9 and 7 degrees a frame.
      sc.pose[1] = {bounce(0.25 * W + 1.0 * s * f, 0.2 * W, 0.8 * W), bounce(0.35 * H + 0.5 * s * f, 0.25 * H, 0.7 * H),
                    9.0 * deg * f};
      sc.pose[2] = {bounce(0.72 * W - 0.8 * s * f, 0.25 * W, 0.78 * W), 0.45 * H, -7.0 * deg * f};
      break;
    case kEnter: {
      // Outside the frame on the right until frame 20, then in from there.
      const double x = f < 20 ? 1.4 * W : std::max(0.65 * W, 1.4 * W - 4.0 * s * (f - 20));
      sc.pose[3] = {x, bounce(0.7 * H + 1.0 * s * f, 0.3 * H, 0.8 * H), -2.0 * deg * f};
      break;
    }
    case kReturn: {
      // Out on the left over frames 40 to 100, back in after, every 200 frames.
      const double t = std::fmod(f, 200.0);
      const double x = t < 40 ? 0.6 * W - 0.011 * W * t
                              : (t < 100 ? 0.16 * W - 0.011 * W * (t - 40) : -0.5 * W + 0.011 * W * (t - 100));
      sc.pose[2] = {x, 0.45 * H, 1.5 * deg * f};
      break;
    }
    case kLight: {
      // The light dims to 0.55 and comes back, a band sweeping across.
      const double phase = 2.0 * 3.14159265358979323846 * f / 150.0;
      sc.gain[0] = 0.775 + 0.225 * std::cos(phase);
      sc.gain[1] = 0.775 + 0.225 * std::cos(phase + 2.0);
      break;
    }
  }
  return sc;
}

void toObject(const HardScene& sc, int aObject, double aX, double aY, double& aU, double& aV) {
  const Pose& p = sc.pose[aObject];
  const double dx = aX - p.x, dy = aY - p.y, c = std::cos(p.angle), sn = std::sin(p.angle);
  aU = c * dx + sn * dy;
  aV = -sn * dx + c * dy;
}

int hardObjectAt(const HardScene& sc, int aX, int aY) {
  static const int order[3] = {3, 1, 2};
  for (int k : order) {
    double u, v;
    toObject(sc, k, aX + 0.5, aY + 0.5, u, v);
    if (insideObject(sc, k, u, v)) return k;
  }
  return 0;
}

}  // namespace NExample
