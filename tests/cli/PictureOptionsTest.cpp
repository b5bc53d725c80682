// The completion record of a frame names every choice that changes the
// frame's pictures: each option of labelspread --help (and each positional
// choice) is given to a one-frame batch in turn, and whenever the pictures
// differ from those of the batch without it, the record's options differ
// too. An option added without a place in the record fails here, since
// --skip-existing would trust pictures made with other options.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"

using testfiles::RunResult;
using testfiles::TempDir;

namespace {

const std::string kLabelspread = LABELSPREAD_BIN;

// The long options labelspread --help lists, without the leading dashes,
// and whether each takes a value (a word in capitals after it).
std::map<std::string, bool> helpOptions() {
  const RunResult help = testfiles::run(kLabelspread, {"--help"});
  EXPECT_EQ(help.status, 0);
  std::map<std::string, bool> names;
  const std::regex option("^  --([a-z][a-z-]*)( [A-Z][A-Z:/]*)?");
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, option)) names[m[1]] = m[2].matched;
  }
  return names;
}

class PictureOptions : public ::testing::Test {
protected:
  void SetUp() override {
    const RunResult r = testfiles::run(MAKEEXAMPLE_BIN, {"--frames", "1", dir.path(), "64", "48", "4", "clip"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string table;
    for (int k = 0; k < 16; k++)
      table += std::to_string(k) + " c" + std::to_string(k) + " " + std::to_string(k * 15) + " " +
               std::to_string(255 - k * 15) + " " + std::to_string(k % 2 * 200) + "\n";
    testfiles::writeFile(dir.file("classes.txt"), table);
  }

  // The one-frame batch with aOptions and the positional choices; its files
  // by name (the record's options line under "options"), or the status
  // when the batch refuses the options.
  std::map<std::string, std::string> batch(const std::string& aOut, std::vector<std::string> aOptions,
                                           const std::string& aLevels = "3", const std::string& aAlpha = "0.3",
                                           const std::string& aOutput = "0", int* aStatus = nullptr) {
    testfiles::run("/bin/mkdir", {"-p", dir.file(aOut)});
    std::vector<std::string> args = {"--frames", "0:0"};
    args.insert(args.end(), aOptions.begin(), aOptions.end());
    for (const std::string& a : {std::string("clip_%04d.ppm"), aLevels, std::string("clip_tracks.dat"), aAlpha,
                                 aOutput, aOut + "/"})
      args.push_back(a);
    const RunResult r = testfiles::run(kLabelspread, args, dir.path(), {"OMP_NUM_THREADS=1"});
    if (aStatus != nullptr) *aStatus = r.status;
    std::map<std::string, std::string> files;
    if (r.status != 0) return files;
    // --output-dir writes into its folder instead of FOLDER/KestrumResults.
    const std::string folder = testfiles::exists(dir.file(aOut + "/own")) ? dir.file(aOut + "/own")
                                                                          : dir.file(aOut + "/KestrumResults");
    for (const std::string& name : testfiles::listDir(folder)) {
      const std::string bytes = testfiles::readFile(folder + "/" + name);
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".done") == 0)
      {
        const size_t first = bytes.find('\n') + 1;
        files["options"] = bytes.substr(first, bytes.find('\n', first) - first);
      }
      else
        files[name] = bytes;
    }
    return files;
  }

  TempDir dir;
};

TEST_F(PictureOptions, EveryChoiceThatChangesThePicturesIsInTheRecord) {
  const std::map<std::string, std::string> base = batch("base", {});
  ASSERT_EQ(base.count("options"), 1u);
  // Values for the options that take one; an option of the help missing
  // here fails the test, to be given one.
  const std::map<std::string, std::string> values = {
      {"classes", "classes.txt"}, {"format", "png"}, {"jobs", "1"}, {"shard", "0/1"}, {"output-dir", "OUT/own"},
      {"colour-model", "x"}};
  // Not a choice of a frame's run, or not one that can be swept here.
  const std::set<std::string> apart = {"help", "version", "frames"};
  struct Variant {
    std::string name;
    std::vector<std::string> options;
    std::string levels = "3", alpha = "0.3", output = "0";
  };
  std::vector<Variant> variants = {{"LEVELS", {}, "2"}, {"ALPHA", {}, "3", "0.6"}, {"OUTPUT", {}, "3", "0.3", "2"}};
  for (const auto& [option, takesValue] : helpOptions()) {
    if (apart.count(option)) continue;
    Variant v{option, {"--" + option}};
    if (takesValue) {
      ASSERT_EQ(values.count(option), 1u) << "--" << option << " needs a value in this test";
      v.options.push_back(values.at(option));
    }
    variants.push_back(v);
  }
  ASSERT_GT(variants.size(), 12u);
  int changing = 0;
  for (size_t i = 0; i < variants.size(); i++) {
    Variant& v = variants[i];
    const std::string out = "v" + std::to_string(i);
    for (std::string& a : v.options)
      if (a == "OUT/own") a = out + "/own";
    int status = 0;
    const std::map<std::string, std::string> files = batch(out, v.options, v.levels, v.alpha, v.output, &status);
    if (status != 0) continue;  // refused with a track file: no frame's choice
    std::map<std::string, std::string> pictures = files, basePictures = base;
    pictures.erase("options");
    basePictures.erase("options");
    if (pictures == basePictures) continue;
    changing++;
    EXPECT_NE(files.at("options"), base.at("options")) << v.name << " changes the pictures, not the record";
  }
  // The sweep reaches the choices known to change the pictures.
  EXPECT_GE(changing, 8);
}

}  // namespace
