/*
 * The name goes in unescaped; reportFailure() escapes it when printing.
 */
#include "ETrackFileNotFound.h"

ETrackFileNotFound::ETrackFileNotFound(const std::string& aFileName)
    : EFileError("cannot open track file " + aFileName) {}
