#ifndef NDIGEST_H
#define NDIGEST_H

#include <string>

// A content digest for telling whether a file still holds what a result was
// made from: the file's size and its 64-bit XXH3 hash (libxxhash, several
// GB/s). It detects any change of content with near certainty; it is not
// meant to withstand someone who crafts a collision on purpose.
namespace NDigest {

// "SIZE:DIGEST" (size in bytes, digest in 16 hex digits) of the content of
// the regular file aPath, read in pieces; "" when it cannot be read.
std::string ofFile(const std::string& aPath);

}  // namespace NDigest

#endif
