#include "EFileError.h"

#include <iostream>

EFileError::EFileError(const std::string& aMessage) { std::cerr << aMessage << std::endl; }
