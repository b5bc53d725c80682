#ifndef EFILEERROR_H
#define EFILEERROR_H

#include <stdexcept>
#include <string>

// Thrown when an input file cannot be used or an output file cannot be
// written; the message names the file. The programs print it and end with a
// non-zero status.
class EFileError : public std::runtime_error {
public:
  explicit EFileError(const std::string& aMessage);
};

#endif
