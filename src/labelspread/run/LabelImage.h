#ifndef LABELSPREAD_LABELIMAGE_H
#define LABELSPREAD_LABELIMAGE_H

#include "RunArguments.h"

// One image from its command line to its pictures, in steps: the files are
// read (image, segmentations, sparse labels, class table) into the record
// the computation needs; once all of them are read and checked the output
// folder is made and the initial labels written; then the labelling is
// computed and its pictures written. Throws when a step fails (nothing is
// written before the reading is done).
void labelImage(const RunArguments& aArguments);

#endif
