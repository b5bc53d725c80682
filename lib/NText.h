#ifndef NTEXT_H
#define NTEXT_H

#include <string>

// Numbers from command-line arguments and text printed in messages.
namespace NText {

// The number at the start of aText (as strtod reads it) truncated toward
// zero and clamped to the int range; NaN and text that is no number give 0.
int truncatedInt(const char* aText);
// True when the whole of aText is one finite decimal number (optional sign,
// digits with an optional fraction, optional exponent; no "inf", "nan",
// hexadecimal or trailing text), then stored in aValue.
bool isDecimalNumber(const std::string& aText, double& aValue);
// True when aText is a whole number written with digits only (0 or more).
bool isWholeNumber(const std::string& aText);
// aText with every control byte (below 0x20, and 0x7f) written as \xNN, so
// that text taken from a file or the command line can be printed on a
// terminal without sending it escape sequences.
std::string printable(const std::string& aText);

}  // namespace NText

#endif
