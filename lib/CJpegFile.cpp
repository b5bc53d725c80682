#include "CJpegFile.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "CImageFile.h"
#include "EFileError.h"
#include "NText.h"

// The decoder reports errors through error_exit, which here does a longjmp
// back to the setjmp of the calling stage. The stages below are plain
// functions that hold no object with a destructor, so the jump skips nothing
// that needs cleaning up; everything with a destructor lives in the callers.

namespace {

// Plain data shared by the stages of one read.
struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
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

bool readHeader(JpegState* aState, FILE* aFile) {
  if (setjmp(aState->jump)) return false;
  jpeg_decompress_struct* cinfo = &aState->cinfo;
  jpeg_create_decompress(cinfo);
  cinfo->client_data = aState;
  aState->created = true;
  jpeg_stdio_src(cinfo, aFile);
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool readRows(JpegState* aState, unsigned char* aSamples) {
  if (setjmp(aState->jump)) return false;
  jpeg_decompress_struct* cinfo = &aState->cinfo;
  jpeg_start_decompress(cinfo);
  const size_t rowBytes = (size_t)cinfo->output_width * cinfo->output_components;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = aSamples + (size_t)cinfo->output_scanline * rowBytes;
    jpeg_read_scanlines(cinfo, &row, 1);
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
    throw EFileError("Error: image file " + NText::printable(mName) + ": " + aWhat);
  }
  [[noreturn]] void failed() const {
    fail("malformed or truncated JPEG file (" + NText::printable(mState.message) + ")");
  }

private:
  JpegState mState;
  std::string mName;
};

}  // namespace

void CJpegFile::read(FILE* aFile, const std::string& aName, long long aFileSize, int& aXSize, int& aYSize,
                     int& aChannels, std::vector<unsigned char>& aSamples) {
  JpegReader reader(aName);
  if (!readHeader(reader.state(), aFile)) reader.failed();
  const jpeg_decompress_struct& cinfo = reader.cinfo();
  const long long width = cinfo.output_width, height = cinfo.output_height;
  const int channels = cinfo.output_components;
  CImageFile::checkSize(aName, width, height, channels);
  if (aFileSize >= 0 && (double)width * (double)height > maxPixels(aFileSize))
    reader.fail("a file of " + std::to_string(aFileSize) + " bytes cannot hold the declared " +
                std::to_string(width) + " x " + std::to_string(height) + " image");
  std::vector<unsigned char> samples((size_t)width * height * channels);
  if (!readRows(reader.state(), samples.data())) reader.failed();
  aSamples.swap(samples);
  aXSize = (int)width;
  aYSize = (int)height;
  aChannels = channels;
}
