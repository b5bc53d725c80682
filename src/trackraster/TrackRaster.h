#ifndef TRACKRASTER_TRACKRASTER_H
#define TRACKRASTER_TRACKRASTER_H

#include <string>

#include "CMatrix.h"
#include "CSimpleTrack.h"
#include "CTensor.h"
#include "CVector.h"

// The trackraster program: draws the tracks of one frame of a track file into
// a sparse-label image of an input image's size.
namespace NTrackraster {

// Track labels in a file must lie in 0 .. kFileLabels - 1.
const int kFileLabels = 100;

// Process-wide values of the program.
extern CVector<CSimpleTrack> mTracks;   // tracks of the file, in file order
extern CVector<int> mapToProperLabel;   // file label -> label by first appearance (-1: unused)
extern int mLabNo;                      // number of labels
extern int mXSize, mYSize, mZSize;      // extents of the input image
extern std::string mInputImg;           // bare image name (no directory, no ending)
extern std::string mInputDir;           // directory of the image, ending in "/"
extern std::string mInputEnd;           // ending of the image path
extern std::string mTrackFile;          // argument 2

// Reads a track file into mTracks, renumbering the labels 0, 1, ... in the
// order of their first appearance (mapToProperLabel) and setting mLabNo to
// their count (1 for a file without tracks). Returns true once read. A file
// that cannot be opened throws ETrackFileNotFound (an EFileError; the
// program reports it as "File not found." on standard output), a malformed
// file or a label outside 0 .. kFileLabels - 1 EFileError; either changes
// nothing.
bool readTracks(const char* aFilename);

// Renumbers the tracks' labels to their position among the labels that have
// a point on the image at aFrame (in the order of their first appearance in
// the file; mapToProperLabel follows), gives the tracks of the other labels
// the label -1 (never drawn) and sets mLabNo to the count. It reads only the
// tracks, so the count can be checked before a plane per label is allocated.
void keepLabelsAtFrame(int aFrame);

// aLabels holds mLabNo layers of the image's size. Marks in them the point of
// every track at frame aFrame (the point at position aFrame - frame of the
// first point), then keeps one layer per label present, in increasing label
// order, and sets mLabNo to their count. Points outside the image are
// skipped (counted on standard error).
void getSegmentation(CTensor<float>& aLabels, int aFrame);

// aConf(x, y) = 1 where some layer of aLabels is above 0.5, else 0; left as
// it was when mLabNo is 0.
void labelsToConf(CTensor<float>& aLabels, CMatrix<float>& aConf);

// The whole program; returns the exit status (kExitOk written, kExitUsage
// after the usage lines). Failures throw.
int run(int argc, char** argv);

}  // namespace NTrackraster

#endif
