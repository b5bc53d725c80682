#include "internal/CInputFile.h"

#include <fcntl.h>
#include <unistd.h>

FILE* CInputFile::open(const char* aFilename) {
  const int fd = ::open(aFilename, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  // Reads block again as usual once the file is open.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}
