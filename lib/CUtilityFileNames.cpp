#include "CUtility.h"

void CUtility::getEnding(const std::string* aIn, std::string* aEnd) {
  const size_t dot = aIn->rfind('.');
  *aEnd = dot == std::string::npos ? std::string() : aIn->substr(dot);
}

void CUtility::decomposeFileName(const std::string* aIn, std::string* aPath, std::string* aFileName,
                                 std::string* aEnd) {
  const std::string in = *aIn;
  const size_t slash = in.rfind('/');
  *aPath = slash == std::string::npos ? std::string("./") : in.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? in : in.substr(slash + 1);
  // The ending is taken from the last path component only: a path like
  // "a.b/pic" has no ending.
  const size_t dot = base.rfind('.');
  *aEnd = dot == std::string::npos ? std::string() : base.substr(dot);
  *aFileName = dot == std::string::npos ? base : base.substr(0, dot);
}
