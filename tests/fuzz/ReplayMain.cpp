// Runs a fuzz target once on every file of the given files and folders (the
// seed corpora), without the fuzzing engine: the quick regression test that
// every build gets. A target that crashes or fails a check ends the run
// abnormally; finding no input at all is a failure too.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);

namespace {

void collect(const std::string& aPath, std::vector<std::string>& aFiles) {
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    aFiles.push_back(aPath);
    return;
  }
  DIR* d = opendir(aPath.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(aPath + "/" + e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) collect(n, aFiles);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) collect(argv[i], files);
  if (files.empty()) {
    fprintf(stderr, "no input to replay\n");
    return 1;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fprintf(stderr, "%s\n", f.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  fprintf(stderr, "replayed %zu inputs\n", files.size());
  return 0;
}
