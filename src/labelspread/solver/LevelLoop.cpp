#include "LevelLoop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "CFlatSolver.h"
#include "CHierarchy.h"
#include "CNpyFile.h"
#include "CPngFile.h"
#include "CProjection.h"
#include "CUtility.h"
#include "CQualityLabeller.h"
#include "Globals.h"
#include "RunOutputs.h"
#include "Solver.h"
#include "NImage.h"

namespace {

const int maxGrid = 3;
// Outer iterations per level, coarsest first. The coarse levels have 1/64
// and 1/16 of the pixels, so their iterations are cheap, and they do the
// long-range work: a stroke's label has to travel across the whole picture,
// a few pixels per iteration. Each finer level starts from the enlarged
// result of the one before and only has to settle the labels near edges,
// while an iteration there costs four times as much, hence fewer of them.
const int maxITER[maxGrid + 1] = {50, 50, 30, 20};
const float aOMEGA[maxGrid + 1] = {1.9f, 1.9f, 1.9f, 1.9f};

// Wall-clock seconds spent building (hierarchies, or the flat layouts with
// their data terms) and solving, reported on standard error when
// LABELSPREAD_TIMING is set (for benchmarks).
typedef std::chrono::steady_clock PhaseClock;
double hierarchySeconds = 0.0;
double solverSeconds = 0.0;

double secondsSince(PhaseClock::time_point aStart) {
  return std::chrono::duration<double>(PhaseClock::now() - aStart).count();
}

}  // namespace

int levelExtent(int aSize, int il) {
  const float gridFac = (float)(1.0 / pow(2.0, maxGrid - il));
  return (int)((float)aSize * gridFac);
}

namespace {

// One level with the hierarchy of nodes: resampled copies of the inputs,
// the hierarchy from the current labelling aLab, the data-term weight, the
// relaxation (solveSegmentation_SOR), and the pixel layer back into aLab.
void solveLevelWithHierarchy(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf,
                             CTensor<float>& aLab, int nXSize, int nYSize, int il) {
  CTensor<float> aLabels_t(aLabels);
  aLabels_t.downsample(nXSize, nYSize, aConf);
  CMatrix<float> aConf_t(aConf);
  aConf_t.downsample(nXSize, nYSize, aConf);
  CTensor<float> aIImage_t(aInputs.aIImage);
  aIImage_t.downsample(nXSize, nYSize);

  std::vector<CTensor<float>> aSegs_t;
  aSegs_t.push_back(aIImage_t);
  const int step = 1 << (maxGrid - il);
  for (int i = 1; i <= aInputs.NoSegFiles; i++) {
    // The segmentation keeps its own (three) channels, also for a grey
    // input image.
    CTensor<float> seg(nXSize, nYSize, aInputs.aSegs[i].zSize());
    CUtility::downsample_fac(seg, aInputs.aSegs[i], step);
    aSegs_t.push_back(seg);
  }

  const PhaseClock::time_point buildStart = PhaseClock::now();
  CHierarchy sLabImg_t(aLab, aSegs_t);
  hierarchySeconds += secondsSince(buildStart);
  if (aInputs.NoSegFiles > 0) {
    CUtility::euclideanDistanceTransform(aSegs_t[1], mweight);
    sLabImg_t.getLayer(1)->distanceFunction(mweight);
  }
  const PhaseClock::time_point solveStart = PhaseClock::now();
  solveSegmentation_SOR(sLabImg_t, aConf_t, aLabels_t, aInputs.aAlpha, aOMEGA[il], maxITER[il]);
  solverSeconds += secondsSince(solveStart);
  sLabImg_t.getLayer(0)->convertToImage(aLab);
}

// The same level on the flat layout made straight from the images: no node
// is allocated, the full-resolution inputs are read in place at the finest
// level, and the labelling aLab is released while the solver holds the
// values. Returns false, having changed nothing, when the layout cannot be
// made; the caller then takes the hierarchy.
bool solveLevelFlat(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                    int nXSize, int nYSize, int il) {
  if (aLabels.xSize() != aConf.xSize() || aLabels.ySize() != aConf.ySize() || aLabels.zSize() != mLabNo) return false;
  const int step = 1 << (maxGrid - il);
  const bool fullSize = nXSize == mXSize && nYSize == mYSize;
  // Resampled copies (the nearest sample for segmentations) below the full
  // size; at the full size the resampling gives the inputs themselves.
  std::vector<CTensor<float>> copies;
  std::vector<const CTensor<float>*> segs;
  if (fullSize) {
    segs.push_back(&aInputs.aIImage);
    for (int i = 1; i <= aInputs.NoSegFiles; i++) segs.push_back(&aInputs.aSegs[i]);
  } else {
    copies.reserve((size_t)aInputs.NoSegFiles + 1);
    const CTensor<float>& image = aInputs.aIImage;
    copies.emplace_back(nXSize, nYSize, image.zSize());
    for (int z = 0; z < image.zSize(); z++)
      CMatrix<float>::downsamplePlane(image.data() + (size_t)z * image.xSize() * image.ySize(), image.xSize(),
                                      image.ySize(), copies.back().data() + (size_t)z * nXSize * nYSize, nXSize,
                                      nYSize);
    for (int i = 1; i <= aInputs.NoSegFiles; i++) {
      copies.emplace_back(nXSize, nYSize, aInputs.aSegs[i].zSize());
      CUtility::downsample_fac(copies.back(), aInputs.aSegs[i], step);
    }
    for (const CTensor<float>& copy : copies) segs.push_back(&copy);
  }

  SORParameters parameters;
  parameters.alpha = aInputs.aAlpha;
  parameters.omega = aOMEGA[il];
  parameters.outerIterations = maxITER[il];
  const PhaseClock::time_point buildStart = PhaseClock::now();
  CFlatSolver flat;
  if (!flat.buildFromImages(aLab, segs, parameters)) return false;
  // The solver holds the values now.
  aLab.setSize(0, 0, 0);
  if (aInputs.NoSegFiles > 0) {
    CUtility::euclideanDistanceTransform(*segs[1], mweight);
    flat.averageOverSegments(mweight);
  }
  {
    // The confidence and the label functions resampled with the confidence
    // as weights, one plane at a time, each handed on before the next is
    // made; the weights every new pixel receives are formed once.
    const int xSize = aConf.xSize(), ySize = aConf.ySize();
    const size_t planeSize = (size_t)xSize * ySize;
    std::vector<float> weights((size_t)nXSize * nYSize);
    CMatrix<float>::splatWeights(aConf.data(), xSize, ySize, weights.data(), nXSize, nYSize);
    CMatrix<float> plane(nXSize, nYSize);
    CMatrix<float>::splatValues(aConf.data(), aConf.data(), weights.data(), xSize, ySize, plane.data(), nXSize, nYSize);
    if (!flat.setDataWeights(plane, mweight)) {
      flat.readValues(aLab);  // the values as they came
      return false;
    }
    for (int k = 0; k < mLabNo; k++) {
      CMatrix<float>::splatValues(aLabels.data() + (size_t)k * planeSize, aConf.data(), weights.data(), xSize, ySize,
                                  plane.data(), nXSize, nYSize);
      flat.setDataPlane(k, plane);
    }
  }
  hierarchySeconds += secondsSince(buildStart);
  copies.clear();
  const PhaseClock::time_point solveStart = PhaseClock::now();
  if (parameters.outerIterations > 0) flat.solve();
  solverSeconds += secondsSince(solveStart);
  flat.readValues(aLab);
  return true;
}

}  // namespace

void computeDenseLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab) {
  const float labinit = 1.0f / (float)mLabNo;
  bool started = false;
  for (int il = 0; il <= maxGrid; il++) {
    std::cout << "resolution level: " << il << " / " << maxGrid << std::endl;
    const int nXSize = levelExtent(mXSize, il);
    const int nYSize = levelExtent(mYSize, il);
    if (nXSize <= 0 || nYSize <= 0) continue;
    if (!started) {
      aLab.setSize(nXSize, nYSize, mLabNo);
      aLab.fill(labinit);
      started = true;
    }
    if (referenceSolverSelected() || !solveLevelFlat(aInputs, aLabels, aConf, aLab, nXSize, nYSize, il))
      solveLevelWithHierarchy(aInputs, aLabels, aConf, aLab, nXSize, nYSize, il);
    if (il != maxGrid) aLab.upsample(levelExtent(mXSize, il + 1), levelExtent(mYSize, il + 1));
  }
  if (!started) {
    aLab.setSize(mXSize, mYSize, mLabNo);
    aLab.fill(labinit);
  }
}

void computeLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab) {
  if (aInputs.quality)
    computeQualityLabels(aInputs, aLabels, aConf, aLab);
  else
    computeDenseLabels(aInputs, aLabels, aConf, aLab);
}

void computeSoftLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab) {
  mXSize = aInputs.aIImage.xSize();
  mYSize = aInputs.aIImage.ySize();
  mZSize = aInputs.aIImage.zSize();
  mLabNo = aLabels.zSize();
  mweight.setSize(mXSize, mYSize);
  mweight.fill(1.0f);
  computeLabelling(aInputs, aLabels, aConf, aLab);
}

void computeQualityLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab) {
  const PhaseClock::time_point solveStart = PhaseClock::now();
  // Element 0 of aSegs stands for the image; the files follow. They are not
  // needed once the image is prepared, and at large sizes their memory counts.
  std::vector<const CTensor<float>*> segmentations;
  for (size_t s = 1; s < aInputs.aSegs.size(); s++) segmentations.push_back(&aInputs.aSegs[s]);
  const CQualityImage prepared(aInputs.aIImage, segmentations);
  aInputs.aSegs.resize(std::min<size_t>(1, aInputs.aSegs.size()));
  aInputs.aSegs.shrink_to_fit();
  CQualityLabeller labeller;
  labeller.label(prepared, aLabels, aConf, mLabNo, aLab);
  solverSeconds += secondsSince(solveStart);
  std::cout << "quality mode: " << labeller.iterations() << " iterations, colour model weight "
            << labeller.priorFactor() << std::endl;
}

std::vector<int> hardLabelIndices(const CTensor<float>& aLab) {
  const int xSize = aLab.xSize(), ySize = aLab.ySize(), labels = aLab.zSize();
  std::vector<int> indices((size_t)xSize * ySize, -1);
  for (int y = 0; y < ySize; y++)
    for (int x = 0; x < xSize; x++) {
      int k = 0;
      while (k < labels && aLab(x, y, k) != 1.0f) k++;
      if (k < labels) indices[(size_t)y * xSize + x] = k;
    }
  return indices;
}

namespace {

// The hard labelling aLab (one layer at 1 per pixel) as a palette picture:
// index k is label k in the colour of mapLabelToColor[k]. A pixel without a
// label (no layer at 1) gets one more index, white.
void writeLabelIndices(const std::string& aFilename, const CTensor<float>& aLab,
                       const std::vector<CVector<int>>& mapLabelToColor) {
  const int labels = aLab.zSize();
  const std::vector<int> hard = hardLabelIndices(aLab);
  std::vector<unsigned char> indices(hard.size());
  bool unlabelled = false;
  for (size_t i = 0; i < hard.size(); i++) {
    indices[i] = (unsigned char)(hard[i] >= 0 ? hard[i] : labels);
    unlabelled = unlabelled || hard[i] < 0;
  }
  std::vector<std::array<unsigned char, 3>> palette;
  for (const CVector<int>& colour : mapLabelToColor)
    palette.push_back({CImageFile::toByte(colour(0)), CImageFile::toByte(colour(1)), CImageFile::toByte(colour(2))});
  if (unlabelled) palette.push_back({255, 255, 255});
  CPngFile::writeIndexed(aFilename, aLab.xSize(), aLab.ySize(), indices.data(), palette);
}

// Writes the pictures of a labelling whose layers are numbered as
// mapLabelToColor (the labels, or the classes of a class table).
void writeLabelPictures(const RunInputs& aInputs, const PictureOutputs& aOutputs, CTensor<float>& aLabels,
                        CMatrix<float>& aConf, std::vector<CVector<int>>& mapLabelToColor, CTensor<float>& aLab) {
  const std::string base = mResultDir + mInputImg;
  CTensor<float> aIImage_t(mXSize, mYSize, 3, 255.0f);
  CUtility::plotOverlayColor(aIImage_t, aLab, mapLabelToColor, 1.0f);
  writePicture(aOutputs, aIImage_t, "_dense_soft");
  if (aOutputs.softOutput)
    CNpyFile::writeFloat32(base + "_dense_soft.npy", {aLab.zSize(), aLab.ySize(), aLab.xSize()}, aLab.data());

  CProjection::binary(aLab);
  aIImage_t.fill(255.0f);
  CUtility::plotOverlayColor(aIImage_t, aLab, mapLabelToColor, 1.0f);
  writePicture(aOutputs, aIImage_t, "_dense");
  if (aOutputs.indexOutput) writeLabelIndices(base + "_dense_index.png", aLab, mapLabelToColor);

  if (aOutputs.outChoice > 0) {
    NImage::toThreeChannels(aInputs.aIImage, aIImage_t);
    CUtility::plotOverlayColor(aIImage_t, aLab, mapLabelToColor, 0.4f);
    if (mShowInit) CUtility::plotSparseLabels(aIImage_t, aLabels, aConf, mapLabelToColor);
    writePicture(aOutputs, aIImage_t, "_denseOUT");
  }
}

}  // namespace

void writeDenseResults(const RunInputs& aInputs, const PictureOutputs& aOutputs, SparseLabels& aSparse,
                       CTensor<float>& aLab) {
  if (aSparse.classPlanes == 0) {
    writeLabelPictures(aInputs, aOutputs, aSparse.aLabels, aSparse.aConf, aSparse.mapLabelToColor, aLab);
    return;
  }
  // With a class table every result has one layer per class of the table,
  // numbered by its index.
  CTensor<float> labels, lab;
  toClassPlanes(aSparse, aSparse.aLabels, labels);
  toClassPlanes(aSparse, aLab, lab);
  aLab = CTensor<float>();
  writeLabelPictures(aInputs, aOutputs, labels, aSparse.aConf, aSparse.classColours, lab);
}

void runLevelLoop(RunInputs& aInputs, const PictureOutputs& aOutputs, SparseLabels& aSparse) {
  const PhaseClock::time_point loopStart = PhaseClock::now();
  CTensor<float> aLab;
  const clock_t _start = clock();
  std::cout << "iterations on ..." << std::endl;
  computeLabelling(aInputs, aSparse.aLabels, aSparse.aConf, aLab);
  const clock_t _finish = clock();
  // Processor time of the levels, summed over all threads (so with several
  // threads it exceeds the wall time), in seconds.
  std::cout << std::endl
            << "total time:                        " << ((double)_finish - (double)_start) / 1000000.0 << " seconds"
            << std::endl;
  writeDenseResults(aInputs, aOutputs, aSparse, aLab);
  const char* timing = std::getenv("LABELSPREAD_TIMING");
  if (timing != nullptr && timing[0] != '\0' && std::string(timing) != "0")
    std::cerr << "timing: hierarchy " << hierarchySeconds << " s, solver " << solverSeconds << " s, levels and outputs "
              << secondsSince(loopStart) << " s" << std::endl;
}
