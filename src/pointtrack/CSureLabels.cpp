/*
 * Turns a labelling image and a .npy stack of membership planes into two label maps: one with
 * every pixel's label, and one that keeps the label only where it is sure. A pixel is sure when
 * its colour's plane reaches the minimum membership there and no other colour lies within the
 * border distance. Labels are palette rows picked for each labelling, or numbers from a
 * CLabelNumbers, which remembers colours between calls so that several labellings agree. Input
 * that does not fit ends in an EFileError.
 */
#include "CSureLabels.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "labels/CClassTable.h"
#include "CImageFile.h"
#include "COutputFile.h"
#include "EFileError.h"
#include "InputRules.h"
#include "Palette.h"

namespace {

// The whole number after aKey in a .npy header, read as a shape tuple.
bool parseShape(const std::string& aHeader, std::vector<long long>& aShape) {
  // The key with its opening bracket is 10 characters long, hence the offset below. "(3, 480,
  // 640)" gives 3, 480, 640, and the trailing comma of "(5,)" is skipped as a separator.
  const size_t open = aHeader.find("'shape': (");
  if (open == std::string::npos) return false;
  const size_t close = aHeader.find(')', open);
  if (close == std::string::npos) return false;
  std::string inside = aHeader.substr(open + 10, close - open - 10);
  aShape.clear();
  size_t at = 0;
  while (at < inside.size()) {
    while (at < inside.size() && (inside[at] == ' ' || inside[at] == ',')) at++;
    if (at >= inside.size()) break;
    long long v = 0;
    int digits = 0;
    while (at < inside.size() && inside[at] >= '0' && inside[at] <= '9') {
      // At most nine digits, so a value stays below 10^9 and cannot overflow.
      if (++digits > 9) return false;
      v = v * 10 + (inside[at++] - '0');
    }
    // A character that is neither digit nor separator, such as a minus sign, is refused here;
    // without this the outer loop would never move past it.
    if (digits == 0) return false;
    aShape.push_back(v);
  }
  return true;
}

}  // namespace

void CLabelNumbers::useTable(const CClassTable& aTable) {
  mMode = kTable;
  mColours.clear();
  for (const CClassTable::Entry& e : aTable.entries())
    mColours.emplace_back((unsigned)e.red << 16 | (unsigned)e.green << 8 | (unsigned)e.blue, e.index);
}

namespace {

std::string hexColour(unsigned aColour) {
  char text[8];
  snprintf(text, sizeof(text), "#%06X", aColour & 0xFFFFFFu);
  return text;
}

}  // namespace

// Looks the colour up and, outside table mode, gives an unknown one the next free number: with two
// colours known, a third gets 2. The numbers therefore depend on the order of the calls. In table
// mode an unknown colour is an error, and a class index beyond the palette is reported only once
// its colour is used.
int CLabelNumbers::labelOf(unsigned aColour, const std::string& aSource) {
  for (const auto& c : mColours)
    if (c.first == aColour) {
      if (c.second >= kPaletteSize)
        throw EFileError("class index " + std::to_string(c.second) + " of " + aSource +
                         " is beyond what a track file numbers (0 to " + std::to_string(kPaletteSize - 1) + ")");
      return c.second;
    }
  if (mMode == kTable)
    throw EFileError("the colour " + hexColour(aColour) + " of " + aSource + " is no class of the class table");
  if (mColours.size() == (size_t)kPaletteSize)
    throw EFileError("the labellings hold more than " + std::to_string(kPaletteSize) +
                     " colours, more labels than a track file can tell apart");
  mColours.emplace_back(aColour, (int)mColours.size());
  return mColours.back().second;
}

// One line per colour, for example "2 label2 #FF8000". The commit comes last, after all lines have
// been written.
void CLabelNumbers::write(const std::string& aFilename) const {
  COutputFile out(aFilename, "class table");
  for (const auto& c : mColours)
    if (fprintf(out.file(), "%d label%d %s\n", c.second, c.second, hexColour(c.first).c_str()) < 0) out.fail(errno);
  out.commit();
}

void CSureLabels::readNpy(const std::string& aFilename, std::vector<long long>& aShape, std::vector<float>& aData) {
  std::ifstream in(aFilename, std::ios::binary);
  if (!in) throw EFileError("cannot open memberships " + aFilename + ": " + strerror(errno));
  char head[10];
  if (!in.read(head, 10) || std::memcmp(head, "\x93NUMPY", 6) != 0 || head[6] != 1)
    throw EFileError(aFilename + " is no .npy file of version 1");
  // The header length is two bytes, low byte first: 0x76 0x00 is 118. The casts to unsigned char
  // keep bytes from 0x80 up from turning negative.
  const unsigned length = (unsigned char)head[8] | ((unsigned)(unsigned char)head[9] << 8);
  std::string header(length, ' ');
  if (!in.read(&header[0], length)) throw EFileError(aFilename + " ends inside its header");
  if (header.find("'descr': '<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos ||
      !parseShape(header, aShape) || aShape.size() != 3 || aShape[0] < 1 || aShape[1] < 1 || aShape[2] < 1)
    throw EFileError(aFilename +
                     " is no little-endian float32 array of shape (labels, height, width) in C order");
  // Checked before the sizes are multiplied and memory is taken for them, since they come straight
  // from the file.
  NInputRules::checkImageSize(aFilename, aShape[2], aShape[1], (int)std::min<long long>(aShape[0], 1 << 20));
  const long long count = aShape[0] * aShape[1] * aShape[2];
  aData.resize((size_t)count);
  // The values go into memory as they are, which is why the header must name exactly this type and
  // order. Bytes after the last value are ignored.
  if (!in.read(reinterpret_cast<char*>(aData.data()), count * (long long)sizeof(float)))
    throw EFileError(aFilename + " holds fewer values than its shape says");
}

// An exact palette colour gets its own row. Another colour gets the first row that is not in
// aTaken and whose colour does not occur in the labelling, so it cannot claim a row that a later
// colour matches exactly. Returns -1 when no row is left.
int CSureLabels::paletteRow(unsigned aColour, const std::vector<unsigned>& aColours, std::vector<int>& aTaken) {
  for (int r = 0; r < kPaletteSize; r++)
    if (((unsigned)mR[r] << 16 | (unsigned)mG[r] << 8 | (unsigned)mB[r]) == aColour) return r;
  for (int r = 0; r < kPaletteSize; r++) {
    const unsigned c = (unsigned)mR[r] << 16 | (unsigned)mG[r] << 8 | (unsigned)mB[r];
    if (std::find(aColours.begin(), aColours.end(), c) != aColours.end()) continue;
    if (std::find(aTaken.begin(), aTaken.end(), r) != aTaken.end()) continue;
    aTaken.push_back(r);
    return r;
  }
  return -1;
}

void CSureLabels::build(int aWidth, int aHeight, const std::vector<unsigned char>& aRGB, int aPlanes,
                        const std::vector<float>& aMemberships, double aMinMembership, int aBorderDistance,
                        CLabelNumbers* aNumbers, const std::string& aSource) {
  mWidth = aWidth;
  mHeight = aHeight;
  const size_t n = (size_t)aWidth * aHeight;
  // Colours in raster order of their first pixel; each gets its track label.
  std::vector<unsigned> colours;
  std::map<unsigned, int> index;
  std::vector<int> colourOf(n);
  for (size_t i = 0; i < n; i++) {
    const unsigned c = (unsigned)aRGB[3 * i] << 16 | (unsigned)aRGB[3 * i + 1] << 8 | aRGB[3 * i + 2];
    auto it = index.find(c);
    if (it == index.end()) {
      if (colours.size() == (size_t)kPaletteSize)
        throw EFileError("the labelling holds more than " + std::to_string(kPaletteSize) +
                         " colours, more labels than a track file can tell apart");
      it = index.emplace(c, (int)colours.size()).first;
      colours.push_back(c);
    }
    colourOf[i] = it->second;
  }
  std::vector<int> taken, rowOf(colours.size());
  for (size_t k = 0; k < colours.size(); k++)
    rowOf[k] = aNumbers == nullptr || aNumbers->palette() ? paletteRow(colours[k], colours, taken)
                                                          : aNumbers->labelOf(colours[k], aSource);

  // Plane of every colour: the plane that is largest on most of its pixels.
  std::vector<long long> votes(colours.size() * aPlanes, 0);
  // Planes lie one after another, so pixel i of plane p is at p * n + i. On equal memberships the
  // lower plane wins.
  for (size_t i = 0; i < n; i++) {
    int best = 0;
    for (int p = 1; p < aPlanes; p++)
      if (aMemberships[p * n + i] > aMemberships[best * n + i]) best = p;
    votes[colourOf[i] * aPlanes + best]++;
  }
  // If 70 pixels of a colour vote for plane 2 and 30 for plane 0, it gets plane 2. Nothing stops
  // two colours from sharing a plane.
  std::vector<int> planeOf(colours.size(), -1);
  for (size_t k = 0; k < colours.size(); k++) {
    long long most = 0;
    for (int p = 0; p < aPlanes; p++)
      if (votes[k * aPlanes + p] > most) {
        most = votes[k * aPlanes + p];
        planeOf[k] = p;
      }
  }

  mHard.resize(n);
  mLabel.assign(n, -1);
  const int d = std::max(0, aBorderDistance);
  for (int y = 0; y < aHeight; y++)
    for (int x = 0; x < aWidth; x++) {
      const size_t i = (size_t)y * aWidth + x;
      const int k = colourOf[i];
      mHard[i] = rowOf[k];
      // Written as a negated >= so that a NaN membership counts as unsure.
      if (planeOf[k] < 0 || !(aMemberships[planeOf[k] * n + i] >= aMinMembership)) continue;
      // Distance to the border: every pixel closer than d has the same colour
      // (pixels beyond the image do not count as a border).
      bool inside = true;
      // With d = 2 the offsets run from -1 to 1 and all eight neighbours are tested, as 1 + 1 < 4.
      // With d = 0 or 1 no other pixel is looked at, and membership alone decides.
      for (int dy = -d + 1; dy < d && inside; dy++)
        for (int dx = -d + 1; dx < d; dx++) {
          if (dx * dx + dy * dy >= d * d) continue;
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= aWidth || yy >= aHeight) continue;
          if (colourOf[(size_t)yy * aWidth + xx] != k) {
            inside = false;
            break;
          }
        }
      if (inside) mLabel[i] = rowOf[k];
    }
}

void CSureLabels::read(const std::string& aLabelling, const std::string& aMemberships, double aMinMembership,
                       int aBorderDistance, CLabelNumbers* aNumbers) {
  int w = 0, h = 0, z = 0;
  std::vector<unsigned char> samples;
  CImageFile::read(aLabelling.c_str(), w, h, z, samples, CImageFile::kExactColours);
  if (z != 3) {
    std::vector<unsigned char> grey;
    grey.swap(samples);
    samples.resize(grey.size() * 3);
    // A grey value of 7 becomes the colour 7, 7, 7, as build() reads three bytes per pixel.
    for (size_t i = 0; i < grey.size(); i++) samples[3 * i] = samples[3 * i + 1] = samples[3 * i + 2] = grey[i];
  }
  std::vector<long long> shape;
  std::vector<float> memberships;
  readNpy(aMemberships, shape, memberships);
  // The shape is (labels, height, width). Both sizes must match because build() indexes the planes
  // with the labelling's pixel count.
  if (shape[1] != h || shape[2] != w)
    throw EFileError("memberships " + aMemberships + " are " + std::to_string(shape[2]) + " x " +
                     std::to_string(shape[1]) + ", the labelling " + aLabelling + " is " + std::to_string(w) +
                     " x " + std::to_string(h));
  build(w, h, samples, (int)shape[0], memberships, aMinMembership, aBorderDistance, aNumbers, aLabelling);
}
