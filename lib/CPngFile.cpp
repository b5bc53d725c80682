#include "CPngFile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "internal/CInputStream.h"
#include "COutputFile.h"
#include "EFileError.h"
#include "InputRules.h"
#include "NText.h"

// libpng reports errors by a longjmp back to the setjmp of the calling
// stage. The stages below are plain functions that hold no object with a
// destructor, so the jump skips nothing that needs cleaning up; everything
// with a destructor lives in the callers, outside the jump.

namespace {

// Plain data shared by the stages of one read or write.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = "";
};

void onError(png_structp aPng, png_const_charp aMessage) {
  PngState* state = static_cast<PngState*>(png_get_error_ptr(aPng));
  snprintf(state->message, sizeof(state->message), "%s", aMessage);
  png_longjmp(aPng, 1);
}

// Warnings concern ancillary data the programs do not use.
void onWarning(png_structp, png_const_charp) {}

void readFromStream(png_structp aPng, png_bytep aData, png_size_t aLength) {
  CInputStream* in = static_cast<CInputStream*>(png_get_io_ptr(aPng));
  if (in->read(aData, aLength) != aLength) png_error(aPng, "Read Error");
}

// What the header declares and the layout of the expanded rows.
struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int fileBitsPerPixel = 0;  // as stored, before expansion
  int channels = 0;          // after expansion: 1 to 4
  int bitDepth = 0;          // after expansion: 8 or 16
  size_t rowBytes = 0;
};

bool readHeader(PngState* aState, CInputStream* aIn, PngHeader* aHeader) {
  if (setjmp(png_jmpbuf(aState->png))) return false;
  png_structp png = aState->png;
  png_infop info = aState->info;
  png_set_read_fn(png, aIn, readFromStream);
  png_read_info(png, info);
  aHeader->width = png_get_image_width(png, info);
  aHeader->height = png_get_image_height(png, info);
  aHeader->fileBitsPerPixel = png_get_bit_depth(png, info) * png_get_channels(png, info);
  const int colourType = png_get_color_type(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  aHeader->channels = png_get_channels(png, info);
  aHeader->bitDepth = png_get_bit_depth(png, info);
  aHeader->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRows(PngState* aState, png_bytep* aRows) {
  if (setjmp(png_jmpbuf(aState->png))) return false;
  png_read_image(aState->png, aRows);
  png_read_end(aState->png, nullptr);
  return true;
}

// Writes a whole 8-bit picture: aColourType RGB with aChannels 3, or palette
// with aChannels 1 and aPalette/aPaletteSize.
bool writeRows(PngState* aState, FILE* aFile, png_uint_32 aXSize, png_uint_32 aYSize, int aColourType,
               const png_color* aPalette, int aPaletteSize, png_bytep* aRows) {
  if (setjmp(png_jmpbuf(aState->png))) return false;
  png_structp png = aState->png;
  png_infop info = aState->info;
  png_init_io(png, aFile);
  png_set_IHDR(png, info, aXSize, aYSize, 8, aColourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (aColourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, aPalette, aPaletteSize);
  png_write_info(png, info);
  png_write_image(png, aRows);
  png_write_end(png, nullptr);
  return true;
}

class PngReader {
public:
  explicit PngReader(const std::string& aName) : mName(aName) {
    mState.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &mState, onError, onWarning);
    if (mState.png != nullptr) mState.info = png_create_info_struct(mState.png);
    if (mState.info == nullptr) {
      png_destroy_read_struct(&mState.png, nullptr, nullptr);
      fail("out of memory");
    }
  }
  ~PngReader() { png_destroy_read_struct(&mState.png, &mState.info, nullptr); }
  PngState* state() { return &mState; }
  [[noreturn]] void fail(const std::string& aWhat) const {
    throw EFileError("image file " + NText::printable(mName) + ": " + aWhat);
  }
  [[noreturn]] void failed() const {
    fail("malformed or truncated PNG file (" + NText::printable(mState.message) + ")");
  }

private:
  PngState mState;
  std::string mName;
};

class PngWriter {
public:
  PngWriter() {
    mState.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &mState, onError, onWarning);
    if (mState.png != nullptr) mState.info = png_create_info_struct(mState.png);
  }
  ~PngWriter() { png_destroy_write_struct(&mState.png, &mState.info); }
  PngState* state() { return mState.info != nullptr ? &mState : nullptr; }

private:
  PngState mState;
};

void write(const std::string& aFilename, int aXSize, int aYSize, int aChannels, const unsigned char* aData,
           int aColourType, const std::vector<std::array<unsigned char, 3>>& aPalette) {
  COutputFile out(aFilename);
  std::vector<png_bytep> rows((size_t)aYSize);
  for (int y = 0; y < aYSize; y++)
    rows[y] = const_cast<png_bytep>(aData + (size_t)y * aXSize * aChannels);
  std::vector<png_color> palette;
  for (const auto& c : aPalette) palette.push_back({c[0], c[1], c[2]});
  PngWriter writer;
  PngState* state = writer.state();
  if (state == nullptr) out.fail(ENOMEM);
  if (!writeRows(state, out.file(), (png_uint_32)aXSize, (png_uint_32)aYSize, aColourType, palette.data(),
                 (int)palette.size(), rows.data())) {
    const int err = errno;
    out.fail(err != 0 ? err : EIO);
  }
  out.commit();
}

}  // namespace

void CPngFile::read(CInputStream& aIn, const std::string& aName, int& aXSize, int& aYSize, int& aChannels,
                    std::vector<unsigned char>& aSamples) {
  PngReader reader(aName);
  PngHeader header;
  if (!readHeader(reader.state(), &aIn, &header)) reader.failed();
  NInputRules::checkImageSize(aName, header.width, header.height, header.channels);
  // Deflate expands its input at most 1032 times: an input too small to hold
  // the declared image is refused before the image is allocated (a stream
  // once it has ended short of that size).
  const double storedBytes = (double)header.height * (((double)header.width * header.fileBitsPerPixel + 7) / 8);
  if (!aIn.holds(storedBytes / 1032.0))
    reader.fail("a file of " + std::to_string(aIn.size()) + " bytes cannot hold the declared " +
                std::to_string(header.width) + " x " + std::to_string(header.height) + " image");

  std::vector<unsigned char> raw(header.rowBytes * header.height);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; y++) rows[y] = raw.data() + y * header.rowBytes;
  if (!readRows(reader.state(), rows.data())) reader.failed();

  const size_t count = (size_t)header.width * header.height * header.channels;
  if (header.bitDepth == 16) {
    // Big-endian 16-bit samples, rounded to the nearest 8-bit value v / 257.
    aSamples.resize(count);
    for (size_t i = 0; i < count; i++) {
      const unsigned v = ((unsigned)raw[2 * i] << 8) | raw[2 * i + 1];
      aSamples[i] = (unsigned char)((v + 128) / 257);
    }
  } else {
    raw.resize(count);
    aSamples.swap(raw);
  }
  aXSize = (int)header.width;
  aYSize = (int)header.height;
  aChannels = header.channels;
}

void CPngFile::writeRGB(const std::string& aFilename, int aXSize, int aYSize, const unsigned char* aRGB) {
  write(aFilename, aXSize, aYSize, 3, aRGB, PNG_COLOR_TYPE_RGB, {});
}

void CPngFile::writeIndexed(const std::string& aFilename, int aXSize, int aYSize, const unsigned char* aIndices,
                            const std::vector<std::array<unsigned char, 3>>& aPalette) {
  write(aFilename, aXSize, aYSize, 1, aIndices, PNG_COLOR_TYPE_PALETTE, aPalette);
}
