#ifndef NIMAGE_H
#define NIMAGE_H

#include "CTensor.h"

// Whole-image operations beyond the containers' own.
namespace NImage {

// aOut becomes a three-channel copy of aIn: a grey image in all three
// channels (channels aIn lacks repeat its last one; none gives black).
void toThreeChannels(const CTensor<float>& aIn, CTensor<float>& aOut);

}  // namespace NImage

#endif
