#ifndef LABELSPREAD_SPARSELABELS_H
#define LABELSPREAD_SPARSELABELS_H

#include <string>
#include <vector>

#include "labels/CClassTable.h"
#include "CImageFile.h"
#include "CMatrix.h"
#include "CReporter.h"
#include "CTensor.h"
#include "CVector.h"
#include "run/RunArguments.h"
#include "run/RunRecord.h"

// The sparse labels of a run at full resolution.
struct SparseLabels {
  // Entry k: red, green, blue of label k.
  std::vector<CVector<int>> mapLabelToColor;
  // Label functions: the image's width and height, one layer per label
  // (the label count); 1 in the layer of a labelled pixel's label, else 0.
  CTensor<float> aLabels;
  // Confidence: the image's width and height; 1 where a label is given, else 0.
  CMatrix<float> aConf;
  // What label k stands for: its colour (0xRRGGBB), its marker value, or
  // with a class table its class index.
  std::vector<long long> keys;
  // With a class table: the result's planes (class indices 0 to the
  // largest) and the colour of every class index (black for an index the
  // table does not have); else 0 and empty.
  int classPlanes = 0;
  std::vector<CVector<int>> classColours;
};

// The strokes of a label picture or a marker array, pixel by pixel.
struct Strokes {
  static constexpr long long kNone = -1;
  int xSize = 0, ySize = 0;
  // Raster order: kNone, or the stroke's colour 0xRRGGBB (keysAreColours),
  // or its marker value.
  std::vector<long long> keys;
  bool keysAreColours = true;
  // The picture had alpha; partly transparent pixels, which carry no label.
  bool hasAlpha = false;
  long long partlyTransparent = 0;
  // Drawn by a tool (not from a track file's palette): many colours there
  // are most likely antialiased edges.
  bool drawnByHand = true;
  // The partly transparent pixels at least half opaque, as (raster
  // position, colour over white): the blended edge of a stroke on a
  // transparent layer, counted by the blend reading only.
  std::vector<std::pair<size_t, long long>> halfOpaque;
};

// How stroke colours become labels without a class table.
enum class StrokeReading {
  kExact,  // every colour a label
  kBlend,  // the blend reading: stroke colours with their blends (--antialiased)
  kAuto,   // the blend reading where it explains a painted picture (PNG), else exact
  kLossy   // the lossy reading: dominant stroke colours in a tolerance (JPEG)
};

// How a stroke picture of aFormat is read without a class table:
// --exact-colours keeps every colour a label; a JPEG picture is read by the
// lossy reading (with --antialiased too: its compression shifts colours
// beyond the blends); --antialiased reads any other by the blend reading;
// without an option a PNG picture is read by the blend reading where it
// explains the picture, and a PPM/PGM picture exactly.
StrokeReading strokeReading(CImageFile::Format aFormat, bool aAntialiased, bool aExactColours);

// The strokes of a label picture of 1 (grey), 2 (grey, alpha), 3 (colour)
// or 4 (colour, alpha) layers, values 0..255. Without alpha a pixel is a
// stroke unless it is white; with alpha, alpha decides: 255 is a stroke
// whatever the colour (white too), 0 none, and any other alpha (the
// blended edge of an antialiased stroke) none either, counted.
void strokesFromPicture(const CTensor<float>& aPicture, Strokes& aStrokes);

// The strokes of an aXSize x aYSize marker array in raster order: 0 no
// label, k > 0 label k. Throws EFileError for a value that is no marker.
void strokesFromMarkers(std::vector<long long>&& aMarkers, int aXSize, int aYSize, Strokes& aStrokes);

// Most distinct colours strokes read by the blend rules (--antialiased or a
// class table) may hold: each stroke colour with its blended edge is a few
// hundred, and the rules take a few microseconds per colour.
const size_t kMaxBlendColours = 1 << 18;

// Turns strokes into labels and fills aSparse (label functions, confidence,
// colours and keys, all of the strokes' width and height); returns the
// label count, 0 when there is no stroke. Labels are numbered by the class
// table aClasses when given (colour strokes snap to it by the blend rules
// of NStrokeColours: a class colour or its blend with white that is at
// least half the class colour is that class, whitish colours background,
// the pixels near no class or two left out with a warning naming how many
// and the most common colour; an error when no pixel is a class, or when
// the strokes of a colour that is no class would be lost); else markers by
// value and colours in raster order of first occurrence. aReading says how
// colours without a table are read: exactly, or by the blend reading (the
// stroke colours are found first, the colours with a 2 x 2 block of
// themselves among them, and every colour is the
// stroke colour whose blended edge it is, by the same rules; a stroke colour
// whose pixels mostly border a stroke at least twice its size, and a colour
// fitting none whose pixels border one stroke only, are that stroke's edge:
// a filter's overshoot), or by the blend reading only where it differs from
// the exact one and leaves at most a quarter of the stroke pixels out, said
// in a progress line; or by the lossy reading (NLossyStrokes: the picture's
// dominant colours; with a class table, each matched to its class by that
// reading's rule), said in a progress line. Over 32 stroke colours read
// exactly give a warning
// (antialiased strokes),
// and so does one colour covering over half of a drawn picture (a black
// background). Warnings go to aReporter. aSource names the strokes in
// messages ("sparse labels marks.png"). Throws EFileError, before any per-label work, for more
// labels than NInputRules::requireLabelCount takes.
int labelsFromStrokes(const Strokes& aStrokes, const CClassTable* aClasses, const std::string& aSource,
                      SparseLabels& aSparse, CReporter& aReporter,
                      StrokeReading aReading = StrokeReading::kExact);

// aOut becomes aLabelPlanes (one layer per label) laid out as the class
// planes of aSparse: the layer of label k at plane keys[k], every class
// without a label all 0.
void toClassPlanes(const SparseLabels& aSparse, const CTensor<float>& aLabelPlanes, CTensor<float>& aOut);

// Path of the sparse-label image aLabelsArg of an image in aInputDir: a
// relative name in aInputDir, an absolute path as given. A relative path
// whose joined form does not exist but that exists from the working
// directory is taken from there; aFromWorkingDirectory says so.
std::string sparseLabelPath(const std::string& aLabelsArg, const std::string& aInputDir,
                            bool& aFromWorkingDirectory);

// Reads the sparse labels aRecord names (the sparse-label image
// aRecord.labelsPath, see strokesFromPicture, or the track file
// aRecord.labelsArg at aArguments.frameNo) for an input image of aXSize x
// aYSize, numbers them by the class table of --classes when given (or by
// the blend rules of --antialiased), fills aSparse and reports the progress
// lines and warnings to aReporter; returns the label count. Throws
// EFileError when the labels cannot be read, do not fit the input image,
// hold no label (or more than --index can number).
int readSparseLabels(const RunArguments& aArguments, const RunRecord& aRecord, int aXSize, int aYSize,
                     SparseLabels& aSparse, CReporter& aReporter);

// Most labels the label-index picture (--index) can number.
const int kMaxIndexLabels = 256;

#endif
