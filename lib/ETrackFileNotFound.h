#ifndef ETRACKFILENOTFOUND_H
#define ETRACKFILENOTFOUND_H

#include <string>

#include "EFileError.h"

// Thrown when a track file cannot be opened (missing, unreadable or a
// directory). The message is "cannot open track file NAME"; the
// programs' failure report also prints "File not found." on standard output
// for it.
class ETrackFileNotFound : public EFileError {
public:
  explicit ETrackFileNotFound(const std::string& aFileName);
};

#endif
