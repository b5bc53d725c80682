#ifndef EINVALIDFILEFORMAT_H
#define EINVALIDFILEFORMAT_H

// Thrown when a file is not in the expected format; the constructor reports it
// on standard error.
class EInvalidFileFormat {
public:
  explicit EInvalidFileFormat(const char* s);
};

#endif
