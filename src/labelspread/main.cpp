#include <malloc.h>

#include "COutputFile.h"
#include "CFrameBatch.h"
#include "ExitStatus.h"
#include "LabelImage.h"
#include "RunArguments.h"

namespace {

// One image: reads its inputs, labels every pixel and writes the pictures;
// returns the exit status (a failure reported).
int runOne(RunArguments& aArguments) {
  try {
    labelImage(aArguments);
    return kExitOk;
  } catch (...) {
    return reportFailure();
  }
}

}  // namespace

int main(int argc, char** argv) {
  COutputFile::setUpProcess();
  // Arrays of a quarter mebibyte and more get pages of their own and give
  // them back when freed. Left to itself the allocator raises this limit
  // after the first large array is freed and keeps the later ones in its
  // heap, where a level's freed arrays still count to the resident memory
  // while the next level's arrays are made.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    RunArguments arguments;
    const int status = parseCommandLine(argc, argv, arguments);
    if (status >= 0) return status;
    if (arguments.hasFrames) return CFrameBatch(arguments, runOne).run();
    return runOne(arguments);
  } catch (...) {
    return reportFailure();
  }
}
