#ifndef CINPUTFILE_H
#define CINPUTFILE_H

#include <cstdio>

// Opens input files for the readers.
class CInputFile {
public:
  // fopen(aFilename, "r") without waiting for a writer: a named pipe that
  // nobody writes to opens at once and reads as an empty file instead of
  // blocking the program. Returns nullptr when the file cannot be opened.
  static FILE* open(const char* aFilename);
};

#endif
