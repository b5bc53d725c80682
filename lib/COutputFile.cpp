#include "COutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "EFileError.h"

COutputFile::COutputFile(const std::string& aFilename) : mName(aFilename), mTemporary(temporaryTemplate(aFilename)) {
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

std::string COutputFile::temporaryTemplate(const std::string& aFilename) {
  const std::string suffix = ".tmpXXXXXX";
  const size_t slash = aFilename.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : aFilename.substr(0, slash + 1);
  const std::string base = aFilename.substr(dir.size());
  long nameMax = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  long keep = (long)base.size();
  if (keep + (long)suffix.size() > nameMax) keep = nameMax - (long)suffix.size();
  if ((long)dir.size() + keep + (long)suffix.size() > PATH_MAX - 1) keep = PATH_MAX - 1 - (long)suffix.size() - (long)dir.size();
  if (keep < 0) keep = 0;
  return dir + base.substr(0, (size_t)keep) + suffix;
}

void COutputFile::reportSizeLimitAsError() { signal(SIGXFSZ, SIG_IGN); }

void COutputFile::createFolder(const std::string& aPath, bool aParents, const std::string& aWhat) {
  // With aParents every folder on the way is made in turn, from the top.
  for (size_t slash = aParents ? aPath.find('/', 1) : std::string::npos; slash != std::string::npos;
       slash = aPath.find('/', slash + 1)) {
    const std::string above = aPath.substr(0, slash);
    if (mkdir(above.c_str(), 0777) != 0 && errno != EEXIST)
      throw EFileError("Error: cannot create " + aWhat + " " + aPath + ": " + above + ": " + strerror(errno));
  }
  if (mkdir(aPath.c_str(), 0777) != 0 && errno != EEXIST)
    throw EFileError("Error: cannot create " + aWhat + " " + aPath + ": " + strerror(errno));
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFileError("Error: " + aWhat + " " + aPath + " is not a directory");
}
