/*
 * Streams a file through the hash in 64 KB pieces, so memory use does not grow with the file.
 */
#include "NDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace NDigest {

std::string ofFile(const std::string& aPath) {
  // Not blocking on a FIFO: only a regular file is read.
  const int fd = open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st;
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
  // The type is checked on the open descriptor, not the path, so it holds for the very file that
  // is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !state || XXH3_64bits_reset(state.get()) != XXH_OK) {
    close(fd);
    return "";
  }
  unsigned long long total = 0;
  unsigned char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any byte came; try again.
      if (errno == EINTR) continue;
      close(fd);
      return "";
    }
    XXH3_64bits_update(state.get(), buffer, (size_t)n);
    total += (unsigned long long)n;
  }
  close(fd);
  char text[48];
  // An empty file gives "0:" and a digest, distinct from the "" of a failure.
  snprintf(text, sizeof(text), "%llu:%016llx", total, (unsigned long long)XXH3_64bits_digest(state.get()));
  return text;
}

}  // namespace NDigest
