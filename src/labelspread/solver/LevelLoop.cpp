#include "solver/LevelLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "solver/CFlatSolver.h"
#include "CHierarchy.h"
#include "CUtility.h"
#include "solver/Globals.h"
#include "solver/Solver.h"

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

// The full-resolution inputs every level resamples.
struct LevelInputs {
  const CTensor<float>& aIImage;
  const std::vector<CTensor<float>>& aSegs;  // element 0 stands for the image
  int NoSegFiles;
  float aAlpha;
};

// One level with the hierarchy of nodes: resampled copies of the inputs,
// the hierarchy from the current labelling aLab, the data-term weight, the
// relaxation (solveSegmentation_SOR), and the pixel layer back into aLab.
void solveLevelWithHierarchy(const LevelInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf,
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
bool solveLevelFlat(const LevelInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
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

void computeDenseLabels(const CTensor<float>& aImage, const std::vector<CTensor<float>>& aSegs, int aSegmentations,
                        float aAlpha, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                        CReporter& aReporter) {
  const LevelInputs inputs{aImage, aSegs, aSegmentations, aAlpha};
  const float labinit = 1.0f / (float)mLabNo;
  bool started = false;
  for (int il = 0; il <= maxGrid; il++) {
    aReporter.progress("resolution level: " + std::to_string(il) + " / " + std::to_string(maxGrid));
    const int nXSize = levelExtent(mXSize, il);
    const int nYSize = levelExtent(mYSize, il);
    if (nXSize <= 0 || nYSize <= 0) continue;
    if (!started) {
      aLab.setSize(nXSize, nYSize, mLabNo);
      aLab.fill(labinit);
      started = true;
    }
    if (referenceSolverSelected() || !solveLevelFlat(inputs, aLabels, aConf, aLab, nXSize, nYSize, il))
      solveLevelWithHierarchy(inputs, aLabels, aConf, aLab, nXSize, nYSize, il);
    if (il != maxGrid) aLab.upsample(levelExtent(mXSize, il + 1), levelExtent(mYSize, il + 1));
  }
  if (!started) {
    aLab.setSize(mXSize, mYSize, mLabNo);
    aLab.fill(labinit);
  }
}

LevelSeconds levelSeconds() {
  LevelSeconds seconds;
  seconds.building = hierarchySeconds;
  seconds.solving = solverSeconds;
  return seconds;
}
