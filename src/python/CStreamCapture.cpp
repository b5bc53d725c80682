#include "CStreamCapture.h"

CStreamCapture::CStreamCapture() {
  std::cout.flush();
  std::cerr.flush();
  mOldOut = std::cout.rdbuf(mOut.rdbuf());
  mOldErr = std::cerr.rdbuf(mErr.rdbuf());
}

CStreamCapture::~CStreamCapture() {
  std::cout.rdbuf(mOldOut);
  std::cerr.rdbuf(mOldErr);
}

std::string CStreamCapture::lastError() const {
  const std::string text = mErr.str();
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  size_t begin = text.find_last_of('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end - begin + 1);
}
