// Scores a hard labelling against the true one, colour by colour.
//
//   labelscore TRUTH RESULT
//
// TRUTH is a picture of the true labelling, every pixel in the colour of its
// label (makeexample writes one as NAME_truth.ppm); RESULT is a picture of the
// same size in the same colours, such as labelspread's NAME_dense.ppm, which
// paints every pixel in the stroke colour of its strongest label. Pure white
// (255, 255, 255) in TRUTH is void: such pixels (an unsure band along object
// edges, say) are left out of the score. A pixel counts as correct when its
// two colours are equal. Prints the number of scored pixels, the number of
// void pixels left out, the number of correct pixels and the accuracy
// (correct / scored), then one line per colour of TRUTH other than white (in
// the raster order of its first pixel) with its pixel count and the fraction
// of them that RESULT gets right.
//
// Exit status 0 after scoring, 1 for a wrong number of arguments, 2 for an
// unreadable picture or pictures of different sizes.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "CCommandLine.h"
#include "CImageFile.h"
#include "ExitStatus.h"
#include "NText.h"

namespace {

// A picture as one packed 0xRRGGBB value per pixel; a grey file gives equal
// channels.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;
};

Picture load(const char* aFilename) {
  Picture p;
  int z = 0;
  std::vector<unsigned char> samples;
  // Colours identify the labels: a JPEG picture is refused.
  CImageFile::read(aFilename, p.w, p.h, z, samples, CImageFile::kExactColours);
  const long long n = (long long)p.w * p.h;
  p.rgb.resize(n);
  for (long long i = 0; i < n; i++) {
    const unsigned char* s = &samples[i * z];
    const uint32_t r = s[0], g = s[z == 3 ? 1 : 0], b = s[z == 3 ? 2 : 0];
    p.rgb[i] = (r << 16) | (g << 8) | b;
  }
  return p;
}

int differentSizes(const char* aTruthFile, const char* aResultFile, long long aTruthW, long long aTruthH,
                   long long aResultW, long long aResultH) {
  std::cerr << "Error: " << NText::printable(aResultFile) << " is " << aResultW << " x " << aResultH << ", but "
            << NText::printable(aTruthFile) << " is " << aTruthW << " x " << aTruthH << std::endl;
  return kExitFailure;
}

int score(const char* aTruthFile, const char* aResultFile) {
  // Sizes the headers declare are compared before either picture is decoded.
  long long tw = 0, th = 0, rw = 0, rh = 0;
  if (CImageFile::declaredSize(aTruthFile, tw, th) && CImageFile::declaredSize(aResultFile, rw, rh) &&
      (tw != rw || th != rh))
    return differentSizes(aTruthFile, aResultFile, tw, th, rw, rh);
  const Picture truth = load(aTruthFile);
  const Picture result = load(aResultFile);
  if (truth.w != result.w || truth.h != result.h)
    return differentSizes(aTruthFile, aResultFile, truth.w, truth.h, result.w, result.h);
  const long long n = (long long)truth.w * truth.h;
  // Per truth colour: index in first-appearance order, pixel and hit counts.
  std::map<uint32_t, size_t> index;
  std::vector<uint32_t> colours;
  std::vector<long long> pixels, hits;
  const uint32_t kVoid = 0xffffff;
  long long correct = 0, voids = 0;
  for (long long i = 0; i < n; i++) {
    if (truth.rgb[i] == kVoid) {
      voids++;
      continue;
    }
    auto it = index.find(truth.rgb[i]);
    if (it == index.end()) {
      it = index.emplace(truth.rgb[i], colours.size()).first;
      colours.push_back(truth.rgb[i]);
      pixels.push_back(0);
      hits.push_back(0);
    }
    pixels[it->second]++;
    if (result.rgb[i] == truth.rgb[i]) {
      hits[it->second]++;
      correct++;
    }
  }
  char line[200];
  const long long scored = n - voids;
  std::printf("pixels:    %lld\n", scored);
  std::printf("void:      %lld\n", voids);
  std::printf("correct:   %lld\n", correct);
  std::printf("accuracy:  %.4f\n", scored > 0 ? (double)correct / (double)scored : 0.0);
  for (size_t k = 0; k < colours.size(); k++) {
    const uint32_t c = colours[k];
    std::snprintf(line, sizeof line, "colour %3u %3u %3u:  %lld pixels, %.4f correct", (unsigned)(c >> 16),
                  (unsigned)((c >> 8) & 255), (unsigned)(c & 255), pixels[k], (double)hits[k] / (double)pixels[k]);
    std::printf("%s\n", line);
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

const char* const kHelp =
    "usage: labelscore [OPTIONS] TRUTH RESULT\n"
    "\n"
    "Fraction of pixels whose colour in RESULT equals their colour in TRUTH\n"
    "(pictures of the same size: PPM, PGM or PNG), overall and per TRUTH colour.\n"
    "\n"
    "Options (before the positional arguments):\n"
    "  -h, --help     this help\n"
    "  --version      the version\n"
    "  --             ends the options\n"
    "\n"
    "Example:\n"
    "  labelscore examples/scene_truth.ppm examples/KestrumResults/scene_dense.ppm\n";

}  // namespace

int main(int argc, char** argv) {
  CCommandLine commandLine("labelscore", {});
  const int status = commandLine.parse(argc, argv, kHelp);
  if (status >= 0) return status;
  const std::vector<std::string>& args = commandLine.positional();
  if (args.size() != 2) {
    std::cerr << "usage: labelscore TRUTH RESULT" << std::endl
              << "  fraction of pixels whose colour in RESULT equals their colour in TRUTH" << std::endl;
    return kExitUsage;
  }
  try {
    return score(args[0].c_str(), args[1].c_str());
  } catch (...) {
    return reportFailure();
  }
}
