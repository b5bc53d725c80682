#ifndef EFILEERROR_H
#define EFILEERROR_H

#include <string>

// Thrown when an input file cannot be used or an output file cannot be
// written. The constructor writes the message (which names the file) to
// standard error; the programs end with a non-zero status.
class EFileError {
public:
  explicit EFileError(const std::string& aMessage);
};

#endif
