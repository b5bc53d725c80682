#include "COutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "EFileError.h"

COutputFile::COutputFile(const std::string& aFilename) : mName(aFilename), mTemporary(aFilename + ".tmpXXXXXX") {
  const int fd = mkstemp(&mTemporary[0]);
  if (fd < 0) throw EFileError("Error: cannot create file " + mName + ": " + strerror(errno));
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  mFile = fdopen(fd, "wb");
  if (mFile == nullptr) {
    const int err = errno;
    close(fd);
    unlink(mTemporary.c_str());
    mDone = true;
    throw EFileError("Error: cannot create file " + mName + ": " + strerror(err));
  }
}

COutputFile::~COutputFile() {
  if (mDone) return;
  if (mFile != nullptr) fclose(mFile);
  unlink(mTemporary.c_str());
}

void COutputFile::fail(int aErrno) {
  if (mFile != nullptr) fclose(mFile);
  mFile = nullptr;
  unlink(mTemporary.c_str());
  mDone = true;
  throw EFileError("Error: cannot write file " + mName + ": " + strerror(aErrno));
}

void COutputFile::commit() {
  int err = 0;
  if (ferror(mFile) || fflush(mFile) != 0) err = errno != 0 ? errno : EIO;
  if (fclose(mFile) != 0 && err == 0) err = errno;
  mFile = nullptr;
  if (err == 0 && rename(mTemporary.c_str(), mName.c_str()) != 0) err = errno;
  if (err != 0) fail(err);
  mDone = true;
}
