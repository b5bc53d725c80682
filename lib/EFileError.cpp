#include "EFileError.h"

EFileError::EFileError(const std::string& aMessage) : std::runtime_error(aMessage) {}
