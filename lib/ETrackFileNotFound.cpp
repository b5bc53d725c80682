#include "ETrackFileNotFound.h"

ETrackFileNotFound::ETrackFileNotFound(const std::string& aFileName)
    : EFileError("Error: cannot open track file " + aFileName) {}
