#ifndef CINPUTSTREAM_H
#define CINPUTSTREAM_H

#include <cstdio>
#include <vector>

// The bytes of an open input file as a decoder reads them. A regular file's
// size is known before anything is read; a pipe's is not, and its bytes are
// counted as they arrive. holds() asks both the same question, so a decoder
// sizes nothing by what a header announces until the input has shown that
// it holds enough bytes for it.
class CInputStream {
public:
  // aFile is positioned at the first byte of the image; aFileSize is its
  // size in bytes, or -1 when unknown (a pipe, a terminal, a device).
  CInputStream(FILE* aFile, long long aFileSize) : mFile(aFile), mFileSize(aFileSize) {}

  // Reads up to aCount bytes into aBuffer, those read ahead by holds()
  // first. Returns the number of bytes read; fewer than aCount only at the
  // end of the input (or on a read error).
  size_t read(unsigned char* aBuffer, size_t aCount);

  // True when the input holds at least aBytes bytes from its first byte on.
  // A file's size answers at once. From a stream of unknown size the bytes
  // are read ahead, and kept for read(), until that many have arrived or the
  // stream ends: memory follows what the stream delivers.
  bool holds(double aBytes);

  // The file's size, or for a stream the bytes that have arrived so far.
  long long size() const { return mFileSize >= 0 ? mFileSize : mArrived; }

private:
  FILE* mFile;
  long long mFileSize;
  long long mArrived = 0;              // bytes taken from mFile so far
  std::vector<unsigned char> mAhead;   // read ahead by holds(), not yet by read()
  size_t mAheadAt = 0;                 // first byte of mAhead not yet read
};

#endif
