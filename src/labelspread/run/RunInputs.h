#ifndef LABELSPREAD_RUNINPUTS_H
#define LABELSPREAD_RUNINPUTS_H

#include <string>
#include <vector>

#include "CReporter.h"
#include "CTensor.h"
#include "quality/CQualityLabeller.h"
#include "run/RunRequest.h"
#include "run/RunRecord.h"

// What the computation of one labelling needs, read from the files the
// command line names or handed over in memory (the Python module).
struct RunInputs {
  CTensor<float> aIImage; // input image, 1 or 3 channels, values 0..255
  // Element 0 stands for the input image (it is aIImage; loadInputs leaves
  // this element empty); elements 1..NoSegFiles are the segmentation images
  // in file order.
  std::vector<CTensor<float>> aSegs;
  int NoSegFiles = 0;     // number of segmentation files
  float aAlpha = 0.3f;    // weight of the data term, in [0, 1)
  // The quality mode's labelling (CQualityLabeller) instead of the
  // resolution levels.
  bool quality = false;
  // Labelled pixels of other frames the quality mode's colour model learns
  // from (--colour-model); empty: none.
  CColourExamples colourExamples;
  // The image and segmentation files read, in that order.
  std::vector<std::string> files;
};

// Throws EFileError unless aImage, read from the file aDescription
// names, is aXSize x aYSize (the input image's width and height).
void requireImageSize(const CTensor<float>& aImage, int aXSize, int aYSize, const std::string& aDescription);

// Reads the input image aRecord names and the segmentation files beside it
// into aInputs, after making the missing ones with --make-segmentations.
// Throws when a file cannot be used; a missing segmentation file is
// reported with the ways to make it. The progress lines go to aReporter.
void loadInputs(const RunRequest& aRequest, const RunRecord& aRecord, RunInputs& aInputs, CReporter& aReporter);

#endif
