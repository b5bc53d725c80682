#ifndef PIPEFEED_H
#define PIPEFEED_H

// Feeding test input through a pipe, as `cat file | program /dev/stdin`
// does; header-only, for the tests and the fuzz targets alike.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

// Writes aSize bytes into the pipe's write end aFd and closes it; meant for
// a thread of its own. Once the reader has stopped (every read end closed),
// a write fails instead of ending the process with SIGPIPE.
inline void feedPipe(int aFd, const void* aData, size_t aSize) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  const char* bytes = static_cast<const char*>(aData);
  for (size_t done = 0; done < aSize;) {
    const ssize_t n = write(aFd, bytes + done, aSize - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  close(aFd);
}

#endif
