#ifndef CNPYFILE_H
#define CNPYFILE_H

#include <string>
#include <vector>

// Arrays in the NumPy .npy format, version 1.0: the magic, a little-endian
// header length, a text header with the element type, the order and the
// shape, padded with spaces to a multiple of 64 bytes, then the elements.
class CNpyFile {
public:
  // Writes aData as a C-ordered little-endian float32 array of shape aShape
  // (the product of aShape elements); through a temporary file, so a failed
  // write leaves no partial file. Throws EFileError on failure.
  static void writeFloat32(const std::string& aFilename, const std::vector<long long>& aShape, const float* aData);

  // The header (magic to the final line feed) of such an array.
  static std::string header(const char* aDescr, const std::vector<long long>& aShape);
};

#endif
