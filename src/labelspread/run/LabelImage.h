#ifndef LABELSPREAD_LABELIMAGE_H
#define LABELSPREAD_LABELIMAGE_H

#include "CReporter.h"
#include "run/RunArguments.h"

// Wall-clock seconds of a run's phases: building the levels (hierarchies,
// or the flat layouts with their data terms) and solving them, summed over
// the runs of this process so far, and this run's labelling with its
// pictures.
struct RunSeconds {
  double building = 0.0;
  double solving = 0.0;
  double labellingAndPictures = 0.0;
};

// One image from its record (the command line's, or one made in memory) to
// its pictures, in steps: the files are read (image, segmentations, sparse
// labels, class table) into the record the computation needs; once all of
// them are read and checked the output folder is made and the initial
// labels written; then the labelling is computed and its pictures written.
// Progress lines and warnings go to aReporter. Throws when a step fails
// (nothing is written before the reading is done).
RunSeconds labelImage(const RunArguments& aArguments, CReporter& aReporter);

#endif
