#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "COutputFile.h"
#include "cli/CFrameBatch.h"
#include "CReporter.h"
#include "ExitStatus.h"
#include "run/LabelImage.h"
#include "cli/ParseCommandLine.h"

namespace {

// One image: reads its inputs, labels every pixel and writes the pictures,
// with the progress lines on standard output and the warnings on standard
// error; with LABELSPREAD_TIMING set (not 0) a line of the phases' times on
// standard error (for benchmarks). Returns the exit status (a failure
// reported).
int runOne(RunArguments& aArguments) {
  try {
    CConsoleReporter reporter;
    const RunSeconds seconds = labelImage(aArguments, reporter);
    const char* timing = std::getenv("LABELSPREAD_TIMING");
    if (timing != nullptr && timing[0] != '\0' && std::string(timing) != "0")
      std::cerr << "timing: hierarchy " << seconds.building << " s, solver " << seconds.solving
                << " s, levels and outputs " << seconds.labellingAndPictures << " s" << std::endl;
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
  // The smaller arrays come and go by the thousand (per level, per label,
  // per solve): the heap keeps a pad at its top when it grows or shrinks, so
  // they reuse its pages instead of having new zeroed pages mapped each time
  // (a video frame at 640 x 480 spent a quarter of its processor time in
  // page faults). Pages of the pad count to the resident memory only once
  // used.
  mallopt(M_TOP_PAD, 64 << 20);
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
