#ifndef LABELSPREAD_GLOBALS_H
#define LABELSPREAD_GLOBALS_H

#include <string>

#include "CMatrix.h"

// Process-wide values of labelspread; written only by the program's main
// flow, read by the solver (mLabNo, mweight).
extern bool mShowInit;          // output choice 2: the overlay also shows the initial labels
extern std::string mInputImg;   // input image name without directory and ending
extern std::string mInputDir;   // directory of the input image, ending in "/"
extern std::string mInputEnd;   // ending of the input image path (".ppm")
extern std::string mResultDir;  // output folder, ending in "/"
// Start of the result files' names: mInputImg, or the image's whole file
// name when another image of its folder has the same name without ending.
extern std::string mResultName;
extern std::string mTrackFile;  // argument 3: sparse-label image or track file
extern int mXSize, mYSize, mZSize;
extern int mLabNo;              // number of labels
extern CMatrix<float> mweight;  // per-pixel weight of the data term

#endif
