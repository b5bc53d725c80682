/*
 * Storage for the process-wide values declared in Globals.h; sizes and counts start at zero.
 */
#include "solver/Globals.h"

bool mShowInit = false;
std::string mInputImg;
std::string mResultName;
std::string mInputDir;
std::string mInputEnd;
std::string mResultDir;
std::string mTrackFile;
int mXSize = 0, mYSize = 0, mZSize = 0;
int mLabNo = 0;
CMatrix<float> mweight;
