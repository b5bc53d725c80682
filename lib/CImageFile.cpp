#include "CImageFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal/CInputFile.h"
#include "internal/CInputStream.h"
#include "CJpegFile.h"
#include "COutputFile.h"
#include "CPngFile.h"
#include "EFileError.h"
#include "EInvalidFileFormat.h"
#include "InputRules.h"
#include "NText.h"

namespace {

// Largest width or height accepted while parsing; the product is checked
// against what the file holds before anything is allocated.
const long long kMaxExtent = NInputRules::kMaxImageExtent;

// Bytes that may precede the magic's 'P'.
const int kMaxLeadingBytes = 1024;

// Pixel data is read in pieces of this many bytes.
const long long kReadChunk = 1 << 20;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};

class HeaderParser {
public:
  HeaderParser(FILE* aFile, const char* aName) : mFile(aFile), mName(aName) {}

  // Next byte of the header; the end of the file is an error here, and so
  // is a header beyond kMaxHeaderBytes (a comment, padding or number that
  // never ends, as a stream can deliver, would otherwise be read forever).
  int next() {
    if (++mRead > kMaxHeaderBytes)
      fail("header longer than " + std::to_string(kMaxHeaderBytes) + " bytes (a comment, padding or number without end)");
    int c = fgetc(mFile);
    if (c == EOF) fail("unexpected end of file in the header");
    return c;
  }

  [[noreturn]] void fail(const std::string& aWhat) const {
    throw EFileError("image file " + mName + ": " + aWhat);
  }

  static bool isDigit(int c) { return c >= '0' && c <= '9'; }
  static bool isSpace(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

  void skipComment() {
    int c;
    do c = next();
    while (c != '\n');
  }

  // Reads the digits of a number whose first digit is c; returns the byte
  // that ends it (consumed).
  long long number(int& c, const char* aWhat) {
    long long value = c - '0';
    for (c = next(); isDigit(c); c = next()) {
      value = value * 10 + (c - '0');
      if (value > kMaxExtent) fail(std::string(aWhat) + " is too large");
    }
    return value;
  }

  // Skips bytes up to the first digit; comments run to the end of their line
  // and a minus sign means a negative number.
  int skipToDigit(const char* aWhat) {
    int c = next();
    while (!isDigit(c)) {
      if (c == '#')
        skipComment();
      else if (c == '-')
        fail(std::string(aWhat) + " is negative");
      c = next();
    }
    return c;
  }

private:
  static constexpr long long kMaxHeaderBytes = 1 << 20;
  FILE* mFile;
  std::string mName;
  long long mRead = 0;
};

// Reports a file that is not a binary PPM or PGM file (aWhy, when not empty,
// says how that was found) and throws EInvalidFileFormat.
[[noreturn]] void notNetpbm(const char* aFilename, const std::string& aWhy) {
  throw EInvalidFileFormat("PPM", "Error: image file " + NText::printable(aFilename) +
                                      " is not a binary PPM (P6) or PGM (P5) file" +
                                      (aWhy.empty() ? "" : " (" + aWhy + ")"));
}

// Samples of a file whose maximum value is not 255 become v * 255 / maximum,
// rounded to the nearest byte; a sample above the maximum counts as the
// maximum.
void scaleSamples(std::vector<unsigned char>& aSamples, int aMaxValue) {
  unsigned char table[256];
  for (int v = 0; v < 256; v++) table[v] = (unsigned char)(v >= aMaxValue ? 255 : (v * 255 + aMaxValue / 2) / aMaxValue);
  for (unsigned char& s : aSamples) s = table[s];
}

// A format that is not read, named by its signature in the first bytes of a
// file (aCount of them): "GIF", "TIFF", "WebP" or "BMP"; nullptr for others.
const char* unreadFormat(const unsigned char* aHead, size_t aCount) {
  if (aCount >= 6 && memcmp(aHead, "GIF8", 4) == 0 && (aHead[4] == '7' || aHead[4] == '9') && aHead[5] == 'a')
    return "GIF";
  if (aCount >= 4 && (memcmp(aHead, "II*\0", 4) == 0 || memcmp(aHead, "MM\0*", 4) == 0)) return "TIFF";
  if (aCount >= 12 && memcmp(aHead, "RIFF", 4) == 0 && memcmp(aHead + 8, "WEBP", 4) == 0) return "WebP";
  // "BM", the file size, then two reserved fields of zeros.
  if (aCount >= 10 && aHead[0] == 'B' && aHead[1] == 'M' && aHead[6] == 0 && aHead[7] == 0 && aHead[8] == 0 &&
      aHead[9] == 0)
    return "BMP";
  return nullptr;
}

// Reads a P5 or P6 header up to its height: the magic (after at most
// kMaxLeadingBytes other bytes), then width and height; aC becomes the byte
// that ends the height.
void netpbmSize(HeaderParser& p, const char* aFilename, int& aLayers, long long& aWidth, long long& aHeight, int& aC) {
  // A few bytes before the first 'P' are ignored; a file without one near its
  // start (an endless device, another format) is not an image of ours.
  int c = p.next();
  for (int skipped = 0; c != 'P'; skipped++) {
    if (skipped == kMaxLeadingBytes)
      notNetpbm(aFilename, "no magic number within its first " + std::to_string(kMaxLeadingBytes) + " bytes");
    c = p.next();
  }
  c = p.next();
  if (c == '5')
    aLayers = 1;
  else if (c == '6')
    aLayers = 3;
  else
    notNetpbm(aFilename, "");
  // Whitespace or a comment may follow the magic directly; other bytes there
  // are skipped up to the next space or line feed.
  c = p.next();
  if (!HeaderParser::isSpace(c) && c != '#') {
    while (c != ' ' && c != '\n') c = p.next();
  }
  // Whitespace and comments before the width, as Netpbm files have them.
  while (!HeaderParser::isDigit(c)) {
    if (c == '#')
      p.skipComment();
    else if (!HeaderParser::isSpace(c))
      p.fail(c == '-' ? "width is negative" : "malformed header (width expected)");
    c = p.next();
  }
  aWidth = p.number(c, "width");
  c = p.skipToDigit("height");
  aHeight = p.number(c, "height");
  aC = c;
}

// Refuses a regular file whose signature names a format that is not read;
// the file is positioned at its start again.
void refuseUnreadFormat(FILE* aFile, const char* aFilename) {
  unsigned char head[12];
  const size_t n = fread(head, 1, sizeof(head), aFile);
  if (fseek(aFile, 0, SEEK_SET) != 0) return;
  if (const char* format = unreadFormat(head, n))
    throw EInvalidFileFormat("PNG, JPEG, PPM or PGM", "Error: image file " + NText::printable(aFilename) + " is a " +
                                                          format + " image; PNG, JPEG, PPM or PGM are read");
}

}  // namespace

namespace {

// Reads a PNG or JPEG file and keeps the colour (or grey) channels; pixels
// whose alpha is 0 become white when aFlags ask for it. Returns the EXIF
// orientation of a JPEG file (1 for PNG).
int readCompressed(CImageFile::Format aFormat, FILE* aFile, const char* aFilename, long long aFileSize, int aFlags,
                   int& aXSize, int& aYSize, int& aZSize, std::vector<unsigned char>& aSamples) {
  if (aFormat == CImageFile::kJpeg && (aFlags & CImageFile::kExactColours))
    throw EFileError("image file " + NText::printable(aFilename) +
                     " is a JPEG file: its lossy compression invents colours, and here colours identify segments "
                     "and labels; save it as PNG or PPM");
  int channels = 0, orientation = 1;
  std::vector<unsigned char> samples;
  CInputStream in(aFile, aFileSize);
  if (aFormat == CImageFile::kPng)
    CPngFile::read(in, aFilename, aXSize, aYSize, channels, samples);
  else
    orientation = CJpegFile::read(in, aFilename, !(aFlags & CImageFile::kRawOrientation), aXSize, aYSize, channels,
                                  samples);
  const int colours = channels >= 3 ? 3 : 1;
  const size_t pixels = (size_t)aXSize * aYSize;
  if (channels != colours && (aFlags & CImageFile::kKeepAlpha)) {
    aSamples.swap(samples);
    aZSize = channels;
    return orientation;
  }
  if (channels != colours) {
    for (size_t i = 0; i < pixels; i++) {
      const unsigned char* in = &samples[i * channels];
      const bool clear = (aFlags & CImageFile::kTransparentIsWhite) && in[colours] == 0;
      for (int c = 0; c < colours; c++) samples[i * colours + c] = clear ? 255 : in[c];
    }
    samples.resize(pixels * colours);
  }
  aSamples.swap(samples);
  aZSize = colours;
  return orientation;
}

}  // namespace

CImageFile::Format CImageFile::read(const char* aFilename, int& aXSize, int& aYSize, int& aZSize,
                                    std::vector<unsigned char>& aSamples, int aFlags, int* aOrientation) {
  if (aOrientation != nullptr) *aOrientation = 1;
  std::unique_ptr<FILE, FileCloser> file(CInputFile::open(aFilename));
  if (!file) throw EFileError(std::string("File not found: ") + aFilename, EFileError::kAsWritten);
  FILE* f = file.get();
  HeaderParser p(f, aFilename);
  struct stat st;
  if (fstat(fileno(f), &st) != 0) p.fail(strerror(errno));
  if (S_ISDIR(st.st_mode)) p.fail("is a directory");
  if (S_ISREG(st.st_mode)) refuseUnreadFormat(f, aFilename);

  // The first byte tells the format: 0x89 starts the PNG signature, 0xFF the
  // JPEG start marker; the decoders read the byte again.
  const int first = fgetc(f);
  if (first != EOF) ungetc(first, f);
  if (first == 0x89 || first == 0xFF) {
    const Format format = first == 0x89 ? kPng : kJpeg;
    const int orientation = readCompressed(format, f, aFilename, S_ISREG(st.st_mode) ? (long long)st.st_size : -1,
                                           aFlags, aXSize, aYSize, aZSize, aSamples);
    if (aOrientation != nullptr) *aOrientation = orientation;
    return format;
  }

  int c = 0, layers = 0;
  long long width = 0, height = 0;
  netpbmSize(p, aFilename, layers, width, height, c);
  if (c == '#')
    p.skipComment();
  else if (!HeaderParser::isSpace(c)) {
    do c = p.next();
    while (c != ' ' && c != '\n');
  }
  c = p.skipToDigit("maximum value");
  const long long maxValue = p.number(c, "maximum value");
  if (maxValue == 0 || maxValue > 255)
    p.fail("maximum value " + std::to_string(maxValue) + " is not supported (only 8-bit samples, 1 to 255)");
  if (width == 0 || height == 0)
    p.fail("image size " + std::to_string(width) + " x " + std::to_string(height) + " is empty");
  const long long count = width * height * layers;
  if (count > INT_MAX) p.fail("image size " + std::to_string(width) + " x " + std::to_string(height) + " is too large");
  // The pixel data starts after the one whitespace byte that ends the maximum
  // value. A carriage return and line feed count as one line end, unless the
  // file holds exactly the pixel data after the carriage return. Any other
  // byte there starts text that runs to the end of its line.
  if (c == '\r') {
    const long long offset = ftell(f);
    const bool exact = S_ISREG(st.st_mode) && offset >= 0 && st.st_size - offset == count;
    c = exact ? EOF : fgetc(f);
    if (c != '\n' && c != EOF) ungetc(c, f);
  } else if (!HeaderParser::isSpace(c)) {
    while (c != '\n') c = p.next();
  }
  aSamples.clear();
  if (S_ISREG(st.st_mode)) {
    const long long offset = ftell(f);
    if (offset < 0 || st.st_size - offset < count)
      p.fail("unexpected end of file: " + std::to_string(width) + " x " + std::to_string(height) +
             " image needs " + std::to_string(count) + " bytes of pixel data, the file holds " +
             std::to_string(offset < 0 ? 0 : (long long)st.st_size - offset));
    aSamples.reserve(count);
  }
  // Read in chunks: the size of a pipe's data is not known ahead, so memory
  // grows only with the bytes that actually arrive.
  while ((long long)aSamples.size() < count) {
    const size_t have = aSamples.size();
    const size_t want = (size_t)std::min<long long>(kReadChunk, count - (long long)have);
    aSamples.resize(have + want);
    if (fread(aSamples.data() + have, 1, want, f) != want) p.fail("unexpected end of file in the pixel data");
  }
  if (maxValue != 255) scaleSamples(aSamples, (int)maxValue);
  aXSize = (int)width;
  aYSize = (int)height;
  aZSize = layers;
  return kNetpbm;
}

bool CImageFile::declaredSize(const char* aFilename, long long& aXSize, long long& aYSize) {
  struct stat st;
  if (stat(aFilename, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<FILE, FileCloser> file(fopen(aFilename, "rb"));
  if (!file) return false;
  unsigned char head[24];
  const size_t n = fread(head, 1, sizeof(head), file.get());
  // PNG: the signature, then the IHDR chunk (length 13) with the width and
  // height as 4-byte big-endian numbers.
  static const unsigned char kPngStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (n == sizeof(head) && memcmp(head, kPngStart, sizeof(kPngStart)) == 0) {
    auto be32 = [&head](int at) {
      return ((long long)head[at] << 24) | ((long long)head[at + 1] << 16) | ((long long)head[at + 2] << 8) | head[at + 3];
    };
    aXSize = be32(16);
    aYSize = be32(20);
    return true;
  }
  // PPM or PGM (the formats the full read takes for any other first byte
  // than PNG's and JPEG's, unless their signature names another): the
  // header as the full read parses it.
  if (n == 0 || head[0] == 0x89 || head[0] == 0xFF || unreadFormat(head, n) != nullptr) return false;
  if (fseek(file.get(), 0, SEEK_SET) != 0) return false;
  HeaderParser p(file.get(), aFilename);
  try {
    int layers = 0, c = 0;
    netpbmSize(p, aFilename, layers, aXSize, aYSize, c);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string CImageFile::orientationNote(int aOrientation, bool aApplied) {
  const std::string turn = CJpegFile::orientationText(aOrientation);
  if (turn.empty()) return "";
  const std::string value = "EXIF orientation " + std::to_string(aOrientation);
  return aApplied ? " (" + value + ": " + turn + ")" : " (" + value + " not applied: --ignore-orientation)";
}

void CImageFile::write(const char* aFilename, int aXSize, int aYSize, const unsigned char* aRGB) {
  COutputFile out(aFilename, "image file");
  const size_t n = (size_t)aXSize * (size_t)aYSize * 3;
  if (fprintf(out.file(), "P6 \n%d %d \n255\n", aXSize, aYSize) < 0 || fwrite(aRGB, 1, n, out.file()) != n)
    out.fail(errno != 0 ? errno : EIO);
  out.commit();
}
