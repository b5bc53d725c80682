#include "TestFiles.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testfiles {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lstest.XXXXXX";
  if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
  mPath = tmpl;
}

TempDir::~TempDir() {
  const std::string cmd = "rm -rf '" + mPath + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

std::string readFile(const std::string& aPath) {
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ADD_FAILURE() << "no such file: " << aPath;
    return std::string();
  }
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary);
  out << aBytes;
}

bool exists(const std::string& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& aPath) {
  std::vector<std::string> names;
  if (DIR* d = opendir(aPath.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ppmBytes(int aXSize, int aYSize, const std::vector<unsigned char>& aSamples, int aChannels) {
  std::string s = (aChannels == 1 ? "P5\n" : "P6\n") + std::to_string(aXSize) + " " + std::to_string(aYSize) + "\n255\n";
  s.append(aSamples.begin(), aSamples.end());
  return s;
}

void writePPM(const std::string& aPath, const CTensor<float>& aImage) { aImage.writeToPPM(aPath.c_str()); }

RunResult run(const std::string& aProgram, const std::vector<std::string>& aArgs, const std::string& aWorkDir,
              const std::vector<std::string>& aEnv) {
  char outName[] = "/tmp/lsout.XXXXXX";
  char errName[] = "/tmp/lserr.XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  RunResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (!aWorkDir.empty() && chdir(aWorkDir.c_str()) != 0) _exit(127);
    for (const std::string& e : aEnv) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(aProgram.c_str()));
    for (const std::string& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(aProgram.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(outFd);
  close(errFd);
  result.out = readFile(outName);
  result.err = readFile(errName);
  unlink(outName);
  unlink(errName);
  return result;
}

}  // namespace testfiles
