#include "ExitStatus.h"

#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "ETrackFileNotFound.h"
#include "NText.h"

namespace {

// A message of one or more lines with the control bytes of each line
// escaped: the line ends stay line ends.
std::string printableLines(const std::string& aMessage) {
  std::string lines;
  size_t at = 0;
  for (;;) {
    const size_t end = aMessage.find('\n', at);
    lines += NText::printable(aMessage.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return lines;
    lines += '\n';
    at = end + 1;
  }
}

}  // namespace

ExitStatus reportFailure() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory" << std::endl;
  } catch (const ETrackFileNotFound& e) {
    // A track file that cannot be opened has always been announced on
    // standard output as well, after the progress line naming it.
    std::cout << "File not found." << std::endl;
    std::cerr << "Error: " << NText::printable(e.what()) << std::endl;
  } catch (const EFileError& e) {
    // The console's start of a failure, before the library's message.
    std::cerr << (e.printed() == EFileError::kAsWritten ? "" : "Error: ") << printableLines(e.what()) << std::endl;
  } catch (const std::exception& e) {
    // The message may repeat file names and text from the files: control
    // bytes are escaped, so that a file cannot send escape sequences to the
    // terminal.
    std::cerr << printableLines(e.what()) << std::endl;
  } catch (...) {
    std::cerr << "Error: unexpected failure" << std::endl;
  }
  return kExitFailure;
}
