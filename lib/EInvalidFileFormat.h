#ifndef EINVALIDFILEFORMAT_H
#define EINVALIDFILEFORMAT_H

#include <stdexcept>
#include <string>

// Thrown when a file is not in the expected format s. The second form adds a
// line aDetail (which file, what was expected) after the standard one.
class EInvalidFileFormat : public std::runtime_error {
public:
  explicit EInvalidFileFormat(const char* s);
  EInvalidFileFormat(const char* s, const std::string& aDetail);
};

#endif
