/*
 * Splits a track file into tokens and converts them strictly to int or float. nextToken() leaves
 * each token in mToken, where the header's read templates parse it and failToken() quotes it, so a
 * message must be built before the next token is read. The parse functions write their result only
 * on success, and all failures while reading end in fail().
 */
#include "video/CTrackFileReader.h"

#include <sys/stat.h>

#include <cctype>
#include <cfloat>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "internal/CInputFile.h"
#include "EFileError.h"
#include "ETrackFileNotFound.h"

namespace {

// A token longer than this is no number of a track file; reading stops there
// instead of collecting an unbounded string.
const size_t kMaxToken = 400;

bool isSpace(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

CTrackFileReader::CTrackFileReader(const char* aFilename) : mName(aFilename), mFile(CInputFile::open(aFilename)) {
  struct stat st;
  // Opening a directory for reading can succeed on POSIX systems, so the type is checked too. The
  // file is closed here because the destructor does not run when a constructor throws.
  if (mFile && (fstat(fileno(mFile), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(mFile);
    mFile = nullptr;
  }
  if (!mFile) throw ETrackFileNotFound(mName);
}

CTrackFileReader::~CTrackFileReader() { fclose(mFile); }

bool CTrackFileReader::nextToken() {
  mToken.clear();
  int c = getc(mFile);
  while (c != EOF && isSpace(c)) c = getc(mFile);
  if (c == EOF) return false;
  while (c != EOF && !isSpace(c)) {
    // The added dots show in the message that the token was cut, and they make both parseInt() and
    // parseFloat() refuse it.
    if (mToken.size() == kMaxToken) {
      mToken += "...";
      break;
    }
    mToken += (char)c;
    c = getc(mFile);
  }
  return true;
}

bool CTrackFileReader::parseInt(const std::string& aToken, int& aValue) {
  size_t i = 0;
  if (i < aToken.size() && (aToken[i] == '+' || aToken[i] == '-')) i++;
  if (i == aToken.size()) return false;
  for (; i < aToken.size(); i++)
    if (!isdigit((unsigned char)aToken[i])) return false;
  errno = 0;
  const long long v = strtoll(aToken.c_str(), nullptr, 10);
  // strtoll reports values outside long long through errno; the comparisons catch those that fit
  // long long but not int, such as 3000000000.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  aValue = (int)v;
  return true;
}

bool CTrackFileReader::parseFloat(const std::string& aToken, float& aValue) {
  // Only the characters of decimal notation: this keeps out "inf", "nan" and
  // hexadecimal numbers, which strtof would accept.
  bool digit = false;
  for (const char c : aToken) {
    if (isdigit((unsigned char)c))
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  const float v = strtof(aToken.c_str(), &end);
  // strtof stops at the first character it cannot use, so "1.5.2" or "1-2" leaves end short of the
  // token's end. A value such as 1e39 becomes infinity and is refused here.
  if (end != aToken.c_str() + aToken.size() || !std::isfinite(v)) return false;
  aValue = v;
  return true;
}

bool CTrackFileReader::beyondFloat(const std::string& aToken) {
  for (const char c : aToken)
    if (!isdigit((unsigned char)c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(aToken.c_str(), &end);
  // A double still holds 1e39, so it can be compared with FLT_MAX; ERANGE covers numbers too large
  // even for a double, such as 1e999.
  return end == aToken.c_str() + aToken.size() && !aToken.empty() && (errno == ERANGE || std::fabs(v) > FLT_MAX);
}

void CTrackFileReader::fail(const std::string& aWhat) const {
  throw EFileError("track file " + mName + ": " + aWhat);
}

void CTrackFileReader::failEnd(const std::string& aWhat) const {
  fail("the file ends where " + aWhat + " is due");
}

void CTrackFileReader::failToken(const std::string& aWhat, const char* aKind) const {
  fail("\"" + mToken + "\" is not " + aKind + " (" + aWhat + " is due)");
}

void CTrackFileReader::failNegative(const std::string& aWhat, int aValue) const {
  fail(aWhat + " is negative (" + std::to_string(aValue) + ")");
}
