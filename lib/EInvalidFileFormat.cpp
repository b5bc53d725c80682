#include "EInvalidFileFormat.h"

#include <iostream>

EInvalidFileFormat::EInvalidFileFormat(const char* s) {
  std::cerr << "Exception EInvalidFileFormat: File is not in " << s << " format" << std::endl;
}
