/*
 * Composes the whole message at construction and hands it to std::runtime_error; s must be a
 * non-null string.
 */
#include "EInvalidFileFormat.h"

EInvalidFileFormat::EInvalidFileFormat(const char* s)
    : std::runtime_error(std::string("Exception EInvalidFileFormat: File is not in ") + s + " format") {}

EInvalidFileFormat::EInvalidFileFormat(const char* s, const std::string& aDetail)
    : std::runtime_error(std::string("Exception EInvalidFileFormat: File is not in ") + s + " format\n" + aDetail) {}
