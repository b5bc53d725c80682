#ifndef NDIGEST_H
#define NDIGEST_H

#include <cstddef>
#include <cstdint>
#include <string>

// A content digest for telling whether a file still holds what a result was
// made from: a 64-bit hash of four independent multiply-rotate lanes over
// 32-byte stripes, folded and mixed at the end (several GB/s, no library
// needed). It detects any change of content with near certainty; it is not
// meant to withstand someone who crafts a collision on purpose.
namespace NDigest {

// The digest of aSize bytes at aData.
uint64_t ofBytes(const void* aData, size_t aSize);

// "SIZE:DIGEST" (size in bytes, digest in 16 hex digits) of the content of
// the regular file aPath, read in pieces; "" when it cannot be read.
std::string ofFile(const std::string& aPath);

}  // namespace NDigest

#endif
