/*
 * Makes PNG and JPEG files in memory as byte strings, damages or extends their headers, and reads
 * palette PNGs back unconverted. The PNG writers hand libpng a string as its output target, and
 * the JPEG ones share encodeJpeg(), which takes a callback for the settings that differ. The
 * with...() functions work on finished files and patch bytes at fixed offsets, without any codec.
 * On errors the two directions differ: the PNG writers abort, while readIndexedPng() jumps back
 * out of libpng and returns false.
 */
#include "TestImages.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace testimages {

namespace {

void appendBytes(png_structp aPng, png_bytep aData, png_size_t aLength) {
  static_cast<std::string*>(png_get_io_ptr(aPng))->append((const char*)aData, aLength);
}

// Must be passed even though a string needs no flushing: with a null function libpng falls back to
// its own flush, which takes the output pointer for a FILE.
void noFlush(png_structp) {}

// Test inputs are made correctly by construction: an error of the library is
// a fault of the test and ends it.
void onError(png_structp, png_const_charp aMessage) {
  fprintf(stderr, "test PNG writer: %s\n", aMessage);
  // libpng requires that an error handler does not return. Ending the process here is also why the
  // writers need no setjmp.
  abort();
}

}  // namespace

std::string pngBytes(const Png& aPng) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, aPng.w, aPng.h, aPng.bitDepth, aPng.kind,
               aPng.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (aPng.kind == kPalette) {
    std::vector<png_color> colours;
    // The bound skips an incomplete triple at the end: 7 bytes give two colours.
    for (size_t i = 0; i + 2 < aPng.palette.size(); i += 3)
      colours.push_back({aPng.palette[i], aPng.palette[i + 1], aPng.palette[i + 2]});
    png_set_PLTE(png, info, colours.data(), (int)colours.size());
    // The list may be shorter than the palette; entries beyond it are opaque.
    if (!aPng.paletteAlpha.empty())
      png_set_tRNS(png, info, aPng.paletteAlpha.data(), (int)aPng.paletteAlpha.size(), nullptr);
  }
  png_write_info(png, info);
  // Rows hold one sample per byte whatever the depth; this makes libpng pack them into 1, 2 or 4
  // bits.
  if (aPng.bitDepth < 8) png_set_packing(png);
  // PNG stores 16-bit samples high byte first, but the rows below are filled low byte first. The
  // swap reconciles the two: 0x1234 is put in as 34 12 and written as 12 34.
  if (aPng.bitDepth == 16) png_set_swap(png);
  const int channels = aPng.kind == kRgb ? 3 : aPng.kind == kGreyAlpha ? 2 : aPng.kind == kRgba ? 4 : 1;
  const int bytes = aPng.bitDepth == 16 ? 2 : 1;
  // samples may hold at most this many values, as the loop below runs over samples and not over
  // rows. Missing ones stay zero.
  std::vector<unsigned char> rows((size_t)aPng.w * aPng.h * channels * bytes);
  for (size_t i = 0; i < aPng.samples.size(); i++) {
    if (bytes == 2) {
      rows[2 * i] = (unsigned char)(aPng.samples[i] & 0xff);
      rows[2 * i + 1] = (unsigned char)(aPng.samples[i] >> 8);
    } else {
      rows[i] = (unsigned char)aPng.samples[i];
    }
  }
  std::vector<png_bytep> pointers;
  for (int y = 0; y < aPng.h; y++) pointers.push_back(rows.data() + (size_t)y * aPng.w * channels * bytes);
  // Takes the whole picture at once because Adam7 goes over the rows several times;
  // png_write_image runs those passes itself.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string pngBomb(unsigned aW, unsigned aH) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, aW, aH, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  // One packed row of zeros, written aH times.
  std::vector<unsigned char> row((aW + 7) / 8, 0);
  // The row is already packed, 10 pixels in 2 bytes for instance, so png_set_packing is not called
  // here. Reusing it keeps the memory needed independent of aH.
  for (unsigned y = 0; y < aH; y++) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// Encodes rows of aChannels interleaved samples in aInSpace as aFileSpace;
// aSetup adjusts the parameters last.
std::string encodeJpeg(int aW, int aH, int aChannels, J_COLOR_SPACE aInSpace, const std::vector<unsigned char>& aSamples,
                       int aQuality, void (*aSetup)(jpeg_compress_struct*, const void*), const void* aSetupData) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  // The error handler must be in place before jpeg_create_compress, which can already report
  // errors. The standard one prints a message and exits the process.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = aW;
  cinfo.image_height = aH;
  cinfo.input_components = aChannels;
  cinfo.in_color_space = aInSpace;
  // Needs in_color_space to be set, and resets the other parameters, so the quality and aSetup
  // have to come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, aQuality, TRUE);
  if (aSetup != nullptr) aSetup(&cinfo, aSetupData);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(aSamples.data()) + (size_t)cinfo.next_scanline * aW * aChannels;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Buffer and size are final only after jpeg_finish_compress, since the library may have moved
  // the buffer while it grew. It is malloc memory that the caller has to free.
  std::string out((const char*)buffer, size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return out;
}

void progressive(jpeg_compress_struct* aInfo, const void*) { jpeg_simple_progression(aInfo); }

struct CmykSetup {
  bool ycck, adobeMarker;
};

void cmykSetup(jpeg_compress_struct* aInfo, const void* aData) {
  const CmykSetup* s = static_cast<const CmykSetup*>(aData);
  jpeg_set_colorspace(aInfo, s->ycck ? JCS_YCCK : JCS_CMYK);
  // jpeg_set_colorspace turns the marker on for both four-channel spaces, so the wanted value must
  // be set after that call.
  aInfo->write_Adobe_marker = s->adobeMarker ? TRUE : FALSE;
}

}  // namespace

std::string jpegBytes(int aW, int aH, int aChannels, const std::vector<unsigned char>& aSamples, int aQuality,
                      bool aProgressive) {
  return encodeJpeg(aW, aH, aChannels, aChannels == 1 ? JCS_GRAYSCALE : JCS_RGB, aSamples, aQuality,
                    aProgressive ? progressive : nullptr, nullptr);
}

std::string cmykJpegBytes(int aW, int aH, const std::vector<unsigned char>& aSamples, bool aYcck, bool aAdobeMarker) {
  const CmykSetup setup = {aYcck, aAdobeMarker};
  return encodeJpeg(aW, aH, 4, JCS_CMYK, aSamples, 100, cmykSetup, &setup);
}

std::string withExifOrientation(const std::string& aJpeg, int aOrientation, bool aBigEndian) {
  // TIFF header, a directory of one entry (orientation: tag 0x0112, type 3
  // SHORT, count 1, the value in the first two bytes of the value field),
  // and no next directory.
  auto u16 = [aBigEndian](unsigned v) {
    return aBigEndian ? std::string{(char)(v >> 8), (char)(v & 0xff)} : std::string{(char)(v & 0xff), (char)(v >> 8)};
  };
  auto u32 = [&u16, aBigEndian](unsigned v) {
    return aBigEndian ? u16(v >> 16) + u16(v & 0xffff) : u16(v & 0xffff) + u16(v >> 16);
  };
  // The header takes 2 + 2 + 4 = 8 bytes, so the directory starts at offset 8. The u16(0) after
  // the orientation fills the four-byte value field, and the whole block comes to 8 + 2 + 12 + 4 =
  // 26 bytes.
  const std::string tiff = std::string(aBigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) +
                           u32(1) + u16((unsigned)aOrientation) + u16(0) + u32(0);
  const std::string data = std::string("Exif\0\0", 6) + tiff;
  // A segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34. It is high byte
  // first in any JPEG, whatever byte order the TIFF block uses.
  const unsigned length = (unsigned)data.size() + 2;
  const std::string segment = std::string("\xff\xe1", 2) + (char)(length >> 8) + (char)(length & 0xff) + data;
  return aJpeg.substr(0, 2) + segment + aJpeg.substr(2);
}

std::string withPngSize(const std::string& aPng, unsigned aW, unsigned aH) {
  // Signature (8 bytes), then the header chunk: length, "IHDR", width and
  // height (big endian) among 13 data bytes, CRC-32 of type and data.
  std::string s = aPng;
  auto put32 = [&s](size_t aAt, unsigned aValue) {
    for (int k = 0; k < 4; k++) s[aAt + k] = (char)(aValue >> (24 - 8 * k));
  };
  put32(16, aW);
  put32(20, aH);
  unsigned crc = 0xffffffffu;
  // Covers the type and the 13 data bytes, offsets 12 to 28. The new sizes must already be in
  // place, or the checksum would fit the old ones.
  for (size_t i = 12; i < 29; i++) {
    crc ^= (unsigned char)s[i];
    // One step of the bitwise CRC, lowest bit first: 0u - 1u is a mask of all ones, so the
    // polynomial is applied just when the bit shifted out is 1.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put32(29, crc ^ 0xffffffffu);
  return s;
}

std::string withJpegSize(const std::string& aJpeg, unsigned aW, unsigned aH) {
  // The baseline frame header: marker, length, precision, height, width.
  std::string s = aJpeg;
  // A progressive file has the marker FF C2 instead and normally ends in the abort below.
  const size_t sof = s.find("\xff\xc0");
  if (sof == std::string::npos) abort();
  // Height comes before width, each in 16 bits, so sizes above 65535 lose their upper part. JPEG
  // has no checksum to adjust.
  s[sof + 5] = (char)(aH >> 8);
  s[sof + 6] = (char)(aH & 0xff);
  s[sof + 7] = (char)(aW >> 8);
  s[sof + 8] = (char)(aW & 0xff);
  return s;
}

std::vector<unsigned char> storedForOrientation(const std::vector<unsigned char>& aUpright, int aW, int aH,
                                                int aChannels, int aOrientation) {
  const bool turned = aOrientation >= 5;
  const int sw = turned ? aH : aW, sh = turned ? aW : aH;
  std::vector<unsigned char> stored;
  for (int y = 0; y < sh; y++)
    for (int x = 0; x < sw; x++) {
      // Where the tag says stored pixel (x, y) is shown: where row 0 and
      // column 0 of the stored picture go.
      int ux, uy;
      switch (aOrientation) {
        case 2: ux = sw - 1 - x, uy = y; break;           // row 0 top, column 0 right
        case 3: ux = sw - 1 - x, uy = sh - 1 - y; break;  // row 0 bottom, column 0 right
        case 4: ux = x, uy = sh - 1 - y; break;           // row 0 bottom, column 0 left
        case 5: ux = y, uy = x; break;                    // row 0 left, column 0 top
        case 6: ux = sh - 1 - y, uy = x; break;           // row 0 right, column 0 top
        case 7: ux = sh - 1 - y, uy = sw - 1 - x; break;  // row 0 right, column 0 bottom
        case 8: ux = y, uy = sw - 1 - x; break;           // row 0 left, column 0 bottom
        default: ux = x, uy = y; break;                   // row 0 top, column 0 left
      }
      // The step from row to row is the upright width aW, not sw. For a 3 x 2 picture with
      // orientation 6, sw = 2 and sh = 3, and stored pixel (0, 0) comes from upright (2, 0), the
      // top right corner.
      const size_t at = ((size_t)uy * aW + ux) * aChannels;
      stored.insert(stored.end(), aUpright.begin() + (long)at, aUpright.begin() + (long)(at + aChannels));
    }
  return stored;
}

namespace {

struct ByteSource {
  const std::string* bytes;
  size_t at;
};

void readBytes(png_structp aPng, png_bytep aData, png_size_t aLength) {
  ByteSource* source = static_cast<ByteSource*>(png_get_io_ptr(aPng));
  // png_error does not return, so the copy below is not reached when too few bytes are left.
  if (source->at + aLength > source->bytes->size()) png_error(aPng, "end of data");
  memcpy(aData, source->bytes->data() + source->at, aLength);
  source->at += aLength;
}

// The reading stage: no object with a destructor, so the longjmp of an
// error skips nothing.
bool readIndexedRows(png_structp aPng, png_infop aInfo, ByteSource* aSource, int* aW, int* aH,
                     std::vector<unsigned char>* aIndices, std::vector<unsigned char>* aPalette) {
  // An error inside the libpng calls below comes back here as a second, nonzero return of setjmp.
  // The output arguments may be partly filled by then.
  if (setjmp(png_jmpbuf(aPng))) return false;
  png_set_read_fn(aPng, aSource, readBytes);
  png_read_info(aPng, aInfo);
  if (png_get_color_type(aPng, aInfo) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(aPng, aInfo) != 8) return false;
  *aW = (int)png_get_image_width(aPng, aInfo);
  *aH = (int)png_get_image_height(aPng, aInfo);
  png_colorp colours = nullptr;
  int count = 0;
  // colours points into memory owned by aInfo, so the entries are copied out before the caller
  // destroys it.
  png_get_PLTE(aPng, aInfo, &colours, &count);
  aPalette->resize((size_t)count * 3);
  for (int i = 0; i < count; i++) {
    (*aPalette)[3 * i] = colours[i].red;
    (*aPalette)[3 * i + 1] = colours[i].green;
    (*aPalette)[3 * i + 2] = colours[i].blue;
  }
  aIndices->resize((size_t)*aW * *aH);
  for (int y = 0; y < *aH; y++) png_read_row(aPng, aIndices->data() + (size_t)y * *aW, nullptr);
  png_read_end(aPng, nullptr);
  return true;
}

// Jumps to the point set in readIndexedRows() without printing anything, since a file that cannot
// be read is an ordinary result here.
void onReadError(png_structp aPng, png_const_charp) { png_longjmp(aPng, 1); }

}  // namespace

bool readIndexedPng(const std::string& aBytes, int& aW, int& aH, std::vector<unsigned char>& aIndices,
                    std::vector<unsigned char>& aPalette) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onReadError, nullptr);
  png_infop info = png_create_info_struct(png);
  ByteSource source = {&aBytes, 0};
  const bool ok = readIndexedRows(png, info, &source, &aW, &aH, &aIndices, &aPalette);
  // Runs after success and failure alike, because readIndexedRows() returns normally in both
  // cases.
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace testimages
