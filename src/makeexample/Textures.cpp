// The textures of makeexample's scenes: the procedural ones (stripes,
// checks, rings and blotches under noise that changes from frame to frame,
// all from integer hashing) and pictures given with --textures.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "CImageFile.h"
#include "ExampleScene.h"

namespace NExample {

namespace {

uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

}  // namespace

uint32_t hash4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return mix(a * 0x9e3779b9U ^ mix(b * 0x85ebca6bU ^ mix(c * 0xc2b2ae35U ^ mix(d + 0x27d4eb2fU))));
}

int noise(uint32_t aHash, int aRange) { return (int)(aHash % (uint32_t)(2 * aRange + 1)) - aRange; }

void colourAt(const Scene& sc, int aX, int aY, int aObject, int aRGB[3]) {
  const double s = sc.s;
  const int x = aX - sc.dx[aObject], y = aY - sc.dy[aObject];
  int base[3];
  int tex = 0;
  switch (aObject) {
    case 1: {  // reddish disc with diagonal stripes
      base[0] = 185; base[1] = 75; base[2] = 60;
      tex = ((int)std::floor((x + y) / (7.0 * s)) % 2 == 0) ? 22 : -22;
      break;
    }
    case 2: {  // green rectangle with a checker pattern
      base[0] = 70; base[1] = 150; base[2] = 80;
      const int cx = (int)std::floor(x / (10.0 * s)), cy = (int)std::floor(y / (10.0 * s));
      tex = ((cx + cy) % 2 == 0) ? 20 : -20;
      break;
    }
    case 3: {  // blue ellipse with rings
      base[0] = 60; base[1] = 85; base[2] = 175;
      const double dx = x - 0.60 * sc.w, dy = y - 0.76 * sc.h;
      const int ring = (int)std::floor(std::sqrt(dx * dx + dy * dy) / (6.0 * s));
      tex = (ring % 2 == 0) ? 18 : -18;
      break;
    }
    default: {  // sandy background, brighter to the right, fine blotches
      base[0] = 150 + (int)(30.0 * x / sc.w);
      base[1] = 135 + (int)(20.0 * y / sc.h);
      base[2] = 105;
      const int bx = (int)std::floor(x / (5.0 * s)), by = (int)std::floor(y / (5.0 * s));
      tex = noise(hash4(bx, by, 0, 7), 12);
      break;
    }
  }
  for (int c = 0; c < 3; c++) {
    const int v = base[c] + tex + noise(hash4(aX, aY, c, 1 + 16 * (uint32_t)sc.frame), 16);
    aRGB[c] = std::min(255, std::max(0, v));
  }
}

void hardColourAt(const HardScene& sc, int aFrame, int aX, int aY, int aObject, int aRGB[3]) {
  double u = aX + 0.5, v = aY + 0.5;
  if (aObject > 0) toObject(sc, aObject, u, v, u, v);
  const std::vector<Picture>& pictures = *sc.pictures;
  int base[3];
  if (!pictures.empty()) {
    // The background shows its picture scaled to cover the frame; an object
    // shows a part of its picture that moves and turns with it.
    const Picture& pic = pictures[aObject % pictures.size()];
    double px, py;
    if (aObject == 0) {
      const double scale = std::min(pic.w / (double)sc.w, pic.h / (double)sc.h);
      px = u * scale;
      py = v * scale;
    } else {
      px = 0.5 * pic.w + u + 37.0 * aObject;
      py = 0.5 * pic.h + v + 23.0 * aObject;
    }
    const int ix = std::min(pic.w - 1, std::max(0, (int)std::floor(px)));
    const int iy = std::min(pic.h - 1, std::max(0, (int)std::floor(py)));
    for (int c = 0; c < 3; c++) base[c] = pic.rgb[3 * ((size_t)iy * pic.w + ix) + c];
  } else {
    Scene flat;
    flat.w = sc.w;
    flat.h = sc.h;
    flat.s = sc.s;
    // The still scene's textures, centred on the object's place in it.
    static const double centre[4][2] = {{0, 0}, {0.25, 0.38}, {0.715, 0.325}, {0.60, 0.76}};
    const int x = (int)std::floor(aObject == 0 ? u : u + centre[aObject][0] * sc.w);
    const int y = (int)std::floor(aObject == 0 ? v : v + centre[aObject][1] * sc.h);
    colourAt(flat, x, y, aObject, base);
  }
  if (sc.motion == kLight) {
    const double t = (aX + 0.5) / sc.w, gain = (1.0 - t) * sc.gain[0] + t * sc.gain[1];
    for (int c = 0; c < 3; c++) base[c] = (int)std::lround(base[c] * gain);
  }
  for (int c = 0; c < 3; c++) {
    const int value = base[c] + noise(hash4(aX, aY, c, 5 + 16 * (uint32_t)aFrame), 6);
    aRGB[c] = std::min(255, std::max(0, value));
  }
}

std::vector<Picture> readPictures(const std::string& aList) {
  std::vector<Picture> pictures;
  size_t start = 0;
  while (start <= aList.size()) {
    const size_t comma = aList.find(',', start);
    const std::string name = aList.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) {
      Picture p;
      int z = 0;
      std::vector<unsigned char> samples;
      CImageFile::read(name.c_str(), p.w, p.h, z, samples);
      p.rgb.resize((size_t)p.w * p.h * 3);
      for (size_t i = 0; i < (size_t)p.w * p.h; i++)
        for (int c = 0; c < 3; c++) p.rgb[3 * i + c] = samples[i * z + (z == 3 ? c : 0)];
      pictures.push_back(std::move(p));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pictures;
}

}  // namespace NExample
