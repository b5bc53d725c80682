/*
 * Redirects std::cout and std::cerr by swapping their stream buffers until the object is
 * destroyed.
 */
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
