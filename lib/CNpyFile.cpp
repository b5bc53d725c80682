/*
 * Writes a float array as a .npy file: it builds the padded text header for the shape, then sends
 * the elements in blocks of 1024 through a COutputFile, whose commit comes last, so an error
 * before it leaves the final name untouched.
 */
#include "CNpyFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "COutputFile.h"

std::string CNpyFile::header(const char* aDescr, const std::vector<long long>& aShape) {
  std::string dict = std::string("{'descr': '") + aDescr + "', 'fortran_order': False, 'shape': (";
  for (size_t i = 0; i < aShape.size(); i++) {
    if (i > 0) dict += ", ";
    dict += std::to_string(aShape[i]);
  }
  // A one-element shape is written as a tuple: "(5,)".
  dict += aShape.size() == 1 ? ",), }" : "), }";
  const size_t prefix = 10;  // magic, version and header length
  // Rounds up so that the line feed ends the header: for shape (5,) dict has 57 characters, total
  // is 131 / 64 * 64 = 128, and 60 spaces are added.
  const size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
  dict.append(total - prefix - dict.size() - 1, ' ');
  dict += '\n';
  std::string out("\x93NUMPY\x01\x00", 8);
  out += (char)(dict.size() & 0xff);
  out += (char)(dict.size() >> 8);
  return out + dict;
}

void CNpyFile::writeFloat32(const std::string& aFilename, const std::vector<long long>& aShape, const float* aData) {
  // An empty shape keeps the product 1 and writes one element; an extent of 0 leaves only the
  // header.
  long long count = 1;
  for (long long extent : aShape) count *= extent;
  COutputFile out(aFilename);
  const std::string head = header("<f4", aShape);
  if (fwrite(head.data(), 1, head.size(), out.file()) != head.size()) out.fail(errno);
  // Elements in little-endian byte order whatever the machine's order.
  unsigned char buffer[4096];
  long long done = 0;
  while (done < count) {
    const long long n = count - done < 1024 ? count - done : 1024;
    for (long long i = 0; i < n; i++) {
      uint32_t bits;
      memcpy(&bits, &aData[done + i], 4);
      for (int b = 0; b < 4; b++) buffer[i * 4 + b] = (unsigned char)(bits >> (8 * b));
    }
    if (fwrite(buffer, 4, (size_t)n, out.file()) != (size_t)n) out.fail(errno);
    done += n;
  }
  out.commit();
}
