#ifndef PALETTE_H
#define PALETTE_H

// Label colours that the programs assign themselves (tracks, track pictures):
// row k of mR, mG, mB is the red, green and blue of label k. The colours are
// pairwise different and none is white, so every row is read back as a label.
const int kPaletteSize = 40;
extern const int mR[kPaletteSize];
extern const int mG[kPaletteSize];
extern const int mB[kPaletteSize];

#endif
