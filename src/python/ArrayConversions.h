#ifndef ARRAYCONVERSIONS_H
#define ARRAYCONVERSIONS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "CImageFile.h"
#include "CTensor.h"

// What the module's functions make of the Python objects they are given:
// numpy arrays, PIL images and file paths as the tensors and numbers the
// shared code takes.

namespace py = pybind11;

// A Python whole number (int, numpy integer) as a long long; values beyond
// its range are clamped (every check that follows refuses them).
long long wholeNumber(const py::handle& aObject, const std::string& aName);

py::array asArray(const py::handle& aObject, const std::string& aName);

// An H x W x L (or H x W) uint8 array as a tensor of width W, height H and
// L (or 1) layers, values 0..255; the shape is the caller's to check.
CTensor<float> pictureFromArray(const py::array& a, const std::string& aName);

// The input image: H x W, H x W x 3 or H x W x 4 (alpha dropped), uint8 or
// floats from 0 to 1 (rounded to 0..255), at least one pixel, at most
// INT_MAX pixels (the containers index pixels with int).
CTensor<float> imageFromArray(const py::handle& aObject);

// Either kind of labels or segmentation: a picture or an array of numbers.
struct Layer {
  bool isPicture = false;
  // The picture's file format (a JPEG file or PIL image is read by the
  // lossy reading, a PPM/PGM one exactly); an array counts as PNG.
  CImageFile::Format format = CImageFile::kPng;
  CTensor<float> picture;       // H x W x 3 (or 4, with alpha) picture as the programs read it
  std::vector<long long> ids;   // H x W numbers in raster order
};

// aAlpha: an H x W x 4 picture (colour and alpha) is taken too.
Layer layerFromArray(const py::handle& aObject, const CTensor<float>& aImage, const std::string& aName,
                     const char* aNumbers, bool aAlpha);

// A segmentation given by segment ids, painted as segpyramid paints its
// files: ids numbered in raster order of their first pixel, each segment
// in its own colour close to its mean colour in the image.
CTensor<float> paintSegments(const std::vector<long long>& aIds, const CTensor<float>& aImage);

// The file path aObject stands for (str, bytes or os.PathLike), or false.
bool filePath(const py::handle& aObject, std::string& aPath);

// The picture at aPath as the programs read it (aFlags of CImageFile);
// FileNotFoundError when it does not exist, ValueError when it cannot be
// read.
CTensor<float> readPicture(const std::string& aPath, int aFlags, CImageFile::Format* aFormat = nullptr);

// A PIL image as a uint8 array: with aKeepAlpha H x W x 4 when it has
// transparency, else H x W x 3 (or H x W for a grey image); none when
// aObject is no PIL image.
py::object arrayOfPilImage(const py::handle& aObject, const std::string& aName, bool aKeepAlpha);

// True for a PIL image opened from a JPEG file.
bool isJpegImage(const py::handle& aObject);

// The input image: an array (see imageFromArray), a PIL image, or the path
// of an image file read as the programs read it.
CTensor<float> imageFromObject(const py::handle& aObject);

// The labels: an array (see layerFromArray), a PIL image, or the path of a
// sparse-label image read as labelspread reads one (exact colours, alpha
// kept for its rule), of aImage's size.
Layer labelsFromObject(const py::handle& aObject, const CTensor<float>& aImage);

#endif
