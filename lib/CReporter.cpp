/*
 * Keeps progress and warnings on separate streams, so each can be redirected alone.
 */
#include "CReporter.h"

#include <iostream>

void CConsoleReporter::progress(const std::string& aLine) {
  std::cout << aLine << std::endl;
}

void CConsoleReporter::warning(const std::string& aText) {
  std::cerr << "Warning: " << aText << std::endl;
}
