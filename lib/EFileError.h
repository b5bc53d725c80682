#ifndef EFILEERROR_H
#define EFILEERROR_H

#include <stdexcept>
#include <string>

// Thrown when an input file cannot be used or an output file cannot be
// written; the message names the file. The programs print it and end with a
// non-zero status: after "Error: " (the console's start of a failure, which
// the message itself does not hold), or as it is written for the few
// messages the programs have always printed without it ("File not found:
// ..."). The Python module raises the message as it is.
class EFileError : public std::runtime_error {
public:
  enum Printed { kAfterErrorStart, kAsWritten };
  explicit EFileError(const std::string& aMessage, Printed aPrinted = kAfterErrorStart);
  Printed printed() const { return mPrinted; }

private:
  Printed mPrinted;
};

#endif
