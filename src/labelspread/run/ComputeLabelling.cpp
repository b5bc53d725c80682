#include "run/ComputeLabelling.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "quality/CQualityLabeller.h"
#include "solver/Globals.h"
#include "solver/LevelLoop.h"

namespace {

typedef std::chrono::steady_clock PhaseClock;
double qualitySolverSeconds = 0.0;

}  // namespace

void computeLabelling(RunInputs& aInputs, const RunRecord& aRecord, CTensor<float>& aLabels, CMatrix<float>& aConf,
                      CTensor<float>& aLab, CReporter& aReporter) {
  setProcessValues(aRecord, aInputs.aIImage, aLabels.zSize());
  if (aInputs.quality)
    computeQualityLabels(aInputs, aLabels, aConf, aLab, aReporter);
  else
    computeDenseLabels(aInputs.aIImage, aInputs.aSegs, aInputs.NoSegFiles, aInputs.aAlpha, aLabels, aConf, aLab,
                       aReporter);
}

void computeSoftLabelling(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                          CReporter& aReporter) {
  computeLabelling(aInputs, RunRecord(), aLabels, aConf, aLab, aReporter);
}

void computeQualityLabels(RunInputs& aInputs, CTensor<float>& aLabels, CMatrix<float>& aConf, CTensor<float>& aLab,
                          CReporter& aReporter) {
  const PhaseClock::time_point solveStart = PhaseClock::now();
  // The default solve's data weights are not read here.
  mweight.setSize(0, 0);
  // Element 0 of aSegs stands for the image; the files follow. They are not
  // needed once the image is prepared, and at large sizes their memory counts.
  std::vector<const CTensor<float>*> segmentations;
  for (size_t s = 1; s < aInputs.aSegs.size(); s++) segmentations.push_back(&aInputs.aSegs[s]);
  const CQualityImage prepared(aInputs.aIImage, segmentations);
  aInputs.aSegs.resize(std::min<size_t>(1, aInputs.aSegs.size()));
  aInputs.aSegs.shrink_to_fit();
  CQualityLabeller labeller;
  if (aInputs.colourExamples.empty()) {
    labeller.label(prepared, aLabels, aConf, mLabNo, aLab);
  } else {
    CQualityLabeller::Options options;
    options.examples = &aInputs.colourExamples;
    labeller.setOptions(options);
    labeller.label(prepared, aLabels, aConf, mLabNo, aLab);
  }
  qualitySolverSeconds += std::chrono::duration<double>(PhaseClock::now() - solveStart).count();
  std::ostringstream line;
  line << "quality mode: " << labeller.iterations() << " iterations, colour model weight " << labeller.priorFactor();
  aReporter.progress(line.str());
}

double qualitySeconds() {
  return qualitySolverSeconds;
}
