#include "CJpegFile.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "internal/CInputStream.h"
#include "EFileError.h"
#include "InputRules.h"
#include "NText.h"

// The decoder reports errors through error_exit, which here does a longjmp
// back to the setjmp of the calling stage. The stages below are plain
// functions that hold no object with a destructor, so the jump skips nothing
// that needs cleaning up; everything with a destructor lives in the callers.

namespace {

// Largest number of pixels one byte of a JPEG file is taken to hold: every
// 8 x 8 block of the least sampled component (at most 4 x 4 times coarser
// than the image) needs at least one bit in the file.
const double kPixelsPerByte = 8192.0;

const int kSourceBuffer = 4096;

// The decoder's data source: the bytes of a CInputStream.
struct JpegSource {
  jpeg_source_mgr manager;
  CInputStream* in;
  bool started;
  JOCTET buffer[kSourceBuffer];
};

// Plain data shared by the stages of one read.
struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  JpegSource source;
  jmp_buf jump;
  bool created = false;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr aInfo) {
  JpegState* state = static_cast<JpegState*>(aInfo->client_data);
  (*aInfo->err->format_message)(aInfo, state->message);
  longjmp(state->jump, 1);
}

// Warnings (level -1) are damaged or missing data: the file is refused like
// one with an error. Trace messages (levels 0 and up) are ignored.
void onMessage(j_common_ptr aInfo, int aLevel) {
  if (aLevel < 0) onError(aInfo);
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// As the library's own file source: an empty input is an error, the end of
// a started one a warning (a truncated file).
boolean fillSource(j_decompress_ptr aInfo) {
  JpegSource* source = reinterpret_cast<JpegSource*>(aInfo->src);
  size_t got = source->in->read(source->buffer, kSourceBuffer);
  if (got == 0) {
    if (!source->started) ERREXIT(aInfo, JERR_INPUT_EMPTY);
    WARNMS(aInfo, JWRN_JPEG_EOF);
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->started = true;
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void skipSource(j_decompress_ptr aInfo, long aCount) {
  jpeg_source_mgr* manager = aInfo->src;
  while (aCount > (long)manager->bytes_in_buffer) {
    aCount -= (long)manager->bytes_in_buffer;
    fillSource(aInfo);
  }
  if (aCount > 0) {
    manager->next_input_byte += aCount;
    manager->bytes_in_buffer -= (size_t)aCount;
  }
}

bool readHeader(JpegState* aState, CInputStream* aIn) {
  if (setjmp(aState->jump)) return false;
  jpeg_decompress_struct* cinfo = &aState->cinfo;
  jpeg_create_decompress(cinfo);
  cinfo->client_data = aState;
  aState->created = true;
  JpegSource* source = &aState->source;
  source->in = aIn;
  source->started = false;
  source->manager.init_source = initSource;
  source->manager.fill_input_buffer = fillSource;
  source->manager.skip_input_data = skipSource;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = termSource;
  source->manager.next_input_byte = nullptr;
  source->manager.bytes_in_buffer = 0;
  cinfo->src = &source->manager;
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  // CMYK comes out as CMYK (YCCK converted to it) and is made RGB here.
  const J_COLOR_SPACE space = cinfo->jpeg_color_space;
  cinfo->out_color_space = space == JCS_GRAYSCALE                   ? JCS_GRAYSCALE
                           : space == JCS_CMYK || space == JCS_YCCK ? JCS_CMYK
                                                                    : JCS_RGB;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// Where the decoded rows go: converted to grey or RGB and turned to the
// orientation shown.
struct RowPlacement {
  long long width = 0, height = 0;  // as stored
  int decoded = 3;                  // channels of a decoded row: 1, 3 or 4 (CMYK)
  bool adobeCmyk = false;           // CMYK stored inverted, as Adobe's files have it
  int orientation = 1;              // EXIF orientation to turn to, 1 to 8
  unsigned char* samples = nullptr;  // the output picture
};

// Output pixel index of stored pixel (0, aY) and the step from one stored
// pixel of that row to the next, for the orientation; the output picture is
// height x width for orientations 5 to 8.
void placementOfRow(const RowPlacement& aPlace, long long aY, long long& aStart, long long& aStep) {
  const long long w = aPlace.width, h = aPlace.height;
  switch (aPlace.orientation) {
    case 2: aStart = aY * w + w - 1; aStep = -1; break;
    case 3: aStart = (h - 1 - aY) * w + w - 1; aStep = -1; break;
    case 4: aStart = (h - 1 - aY) * w; aStep = 1; break;
    case 5: aStart = aY; aStep = h; break;
    case 6: aStart = h - 1 - aY; aStep = h; break;
    case 7: aStart = h - 1 - aY + (w - 1) * h; aStep = -h; break;
    case 8: aStart = aY + (w - 1) * h; aStep = -h; break;
    default: aStart = aY * w; aStep = 1; break;
  }
}

// One colour sample from CMYK: the ink's share of white taken away twice.
inline unsigned char fromCmyk(unsigned c, unsigned k, bool aInverted) {
  if (!aInverted) {
    c = 255 - c;
    k = 255 - k;
  }
  return (unsigned char)((c * k + 127) / 255);
}

void placeRow(const RowPlacement& aPlace, long long aY, const unsigned char* aRow) {
  long long at, step;
  placementOfRow(aPlace, aY, at, step);
  const int out = aPlace.decoded == 1 ? 1 : 3;
  for (long long x = 0; x < aPlace.width; x++, at += step, aRow += aPlace.decoded) {
    unsigned char* pixel = aPlace.samples + at * out;
    if (aPlace.decoded == 4) {
      for (int c = 0; c < 3; c++) pixel[c] = fromCmyk(aRow[c], aRow[3], aPlace.adobeCmyk);
    } else {
      for (int c = 0; c < out; c++) pixel[c] = aRow[c];
    }
  }
}

bool readRows(JpegState* aState, const RowPlacement* aPlace, unsigned char* aRow) {
  if (setjmp(aState->jump)) return false;
  jpeg_decompress_struct* cinfo = &aState->cinfo;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    const long long y = cinfo->output_scanline;
    JSAMPROW row = aRow;
    // Without a row the decoder ends with its complaint below.
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    placeRow(*aPlace, y, aRow);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

class JpegReader {
public:
  explicit JpegReader(const std::string& aName) : mState(), mName(aName) {
    mState.cinfo.err = jpeg_std_error(&mState.errors);
    mState.errors.error_exit = onError;
    mState.errors.emit_message = onMessage;
    mState.cinfo.client_data = &mState;
  }
  ~JpegReader() {
    if (mState.created) jpeg_destroy_decompress(&mState.cinfo);
  }
  JpegState* state() { return &mState; }
  jpeg_decompress_struct& cinfo() { return mState.cinfo; }
  [[noreturn]] void fail(const std::string& aWhat) const {
    throw EFileError("image file " + NText::printable(mName) + ": " + aWhat);
  }
  [[noreturn]] void failed() const {
    fail("malformed or truncated JPEG file (" + NText::printable(mState.message) + ")");
  }

private:
  JpegState mState;
  std::string mName;
};

// The orientation in the first EXIF segment the decoder kept.
int savedOrientation(const jpeg_decompress_struct& aInfo) {
  for (jpeg_saved_marker_ptr m = aInfo.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && memcmp(m->data, "Exif\0\0", 6) == 0)
      return CJpegFile::exifOrientation(m->data, m->data_length);
  return 1;
}

}  // namespace

int CJpegFile::exifOrientation(const unsigned char* aData, size_t aSize) {
  // "Exif" and two zero bytes, then a TIFF header: byte order ("II" little,
  // "MM" big endian), 42, the offset of the first directory; a directory is
  // a count and 12-byte entries of tag, type, count and value.
  if (aSize < 6 || memcmp(aData, "Exif\0\0", 6) != 0) return 1;
  const unsigned char* tiff = aData + 6;
  const size_t size = aSize - 6;
  if (size < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [tiff, little](size_t at) {
    return little ? (unsigned)tiff[at] | (unsigned)tiff[at + 1] << 8 : (unsigned)tiff[at] << 8 | tiff[at + 1];
  };
  auto u32 = [&u16, little](size_t at) {
    return little ? u16(at) | (unsigned long)u16(at + 2) << 16 : (unsigned long)u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const unsigned long directory = u32(4);
  if (directory > size - 2) return 1;
  const unsigned entries = u16(directory);
  for (unsigned i = 0; i < entries; i++) {
    const size_t entry = directory + 2 + 12 * (size_t)i;
    if (entry + 12 > size) return 1;
    // Orientation: tag 0x0112, one SHORT (type 3) held in the value field.
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return 1;
    const unsigned value = u16(entry + 8);
    return value >= 1 && value <= 8 ? (int)value : 1;
  }
  return 1;
}

std::string CJpegFile::orientationText(int aOrientation) {
  switch (aOrientation) {
    case 2: return "mirrored left to right";
    case 3: return "rotated 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "rotated 90 degrees clockwise and mirrored left to right";
    case 6: return "rotated 90 degrees clockwise";
    case 7: return "rotated 90 degrees counter-clockwise and mirrored left to right";
    case 8: return "rotated 90 degrees counter-clockwise";
    default: return "";
  }
}

int CJpegFile::read(CInputStream& aIn, const std::string& aName, bool aApplyOrientation, int& aXSize, int& aYSize,
                    int& aChannels, std::vector<unsigned char>& aSamples) {
  JpegReader reader(aName);
  if (!readHeader(reader.state(), &aIn)) reader.failed();
  const jpeg_decompress_struct& cinfo = reader.cinfo();
  RowPlacement place;
  place.width = cinfo.output_width;
  place.height = cinfo.output_height;
  place.decoded = cinfo.output_components;
  place.adobeCmyk = cinfo.saw_Adobe_marker;
  const int orientation = savedOrientation(cinfo);
  place.orientation = aApplyOrientation ? orientation : 1;
  const int channels = place.decoded == 1 ? 1 : 3;
  NInputRules::checkImageSize(aName, place.width, place.height, channels);
  // An input too small to hold the declared image is refused before the
  // image is allocated (a stream once it has ended short of that size).
  if (!aIn.holds((double)place.width * (double)place.height / kPixelsPerByte))
    reader.fail("a file of " + std::to_string(aIn.size()) + " bytes cannot hold the declared " +
                std::to_string(place.width) + " x " + std::to_string(place.height) + " image");
  std::vector<unsigned char> samples((size_t)place.width * place.height * channels);
  std::vector<unsigned char> row((size_t)place.width * place.decoded);
  place.samples = samples.data();
  if (!readRows(reader.state(), &place, row.data())) reader.failed();
  aSamples.swap(samples);
  const bool turned = place.orientation >= 5;
  aXSize = (int)(turned ? place.height : place.width);
  aYSize = (int)(turned ? place.width : place.height);
  aChannels = channels;
  return orientation;
}
