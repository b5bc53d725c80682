/*
 * Checks how a command line is read: which arguments count as options, what ends the options, and
 * which status comes back (-1 to go on, 0 after help or version, 1 for an error). The first tests
 * call the parser in-process through one helper, with a program that knows two options. The last
 * two start real executables and look at their exit status and output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CCommandLine.h"
#include "TestFiles.h"

namespace {

struct Parsed {
  int status;
  std::vector<std::string> positional;
  CCommandLine commandLine;
};

Parsed parse(const std::vector<std::string>& aArgs) {
  CCommandLine commandLine("prog", {{"flag", false}, {"name", true}});
  std::vector<std::string> storage = {"prog"};
  storage.insert(storage.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  // The pointers lead into storage, so it must be complete first; adding a string later could move
  // the others and leave argv dangling.
  for (std::string& s : storage) argv.push_back(&s[0]);
  // Both streams are captured so that help and error text stays out of the test log; the captured
  // text is dropped.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = commandLine.parse((int)argv.size(), argv.data(), "HELP\n");
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return {status, commandLine.positional(), commandLine};
}

TEST(Options, LeadingOptionsThenPositionalArguments) {
  const Parsed p = parse({"--flag", "--name", "v w", "a", "-3", "-"});
  EXPECT_EQ(p.status, -1);
  EXPECT_TRUE(p.commandLine.has("flag"));
  EXPECT_EQ(p.commandLine.value("name"), "v w");
  EXPECT_EQ(p.positional, (std::vector<std::string>{"a", "-3", "-"}));

  // Only the first = separates name and value, so the value here is x=y. The -- ends the options
  // and is itself dropped, which turns --flag into a plain argument.
  const Parsed q = parse({"--name=x=y", "--", "--flag", "b"});
  EXPECT_EQ(q.status, -1);
  EXPECT_FALSE(q.commandLine.has("flag"));
  EXPECT_EQ(q.commandLine.value("name"), "x=y");
  EXPECT_EQ(q.positional, (std::vector<std::string>{"--flag", "b"}));
}

TEST(Options, Errors) {
  const std::vector<std::vector<std::string>> rows = {
      {"--unknown", "a"},       // not an option of the program
      {"a", "--flag"},          // after a positional argument
      {"--flag=1", "a"},        // a flag takes no value
      {"--name"},               // value missing
      {"--flag", "--flag", "a"} // given twice
  };
  for (const auto& row : rows) EXPECT_EQ(parse(row).status, 1) << row[0] << " " << row.back();
}

TEST(Options, HelpAndVersionEndWithSuccess) {
  // --help settles the result before --unknown can count; an unknown option alone gives 1.
  EXPECT_EQ(parse({"--help", "--unknown"}).status, 0);
  EXPECT_EQ(parse({"-h"}).status, 0);
  EXPECT_EQ(parse({"--version"}).status, 0);
}

TEST(Options, ProgramsPrintHelpVersionAndRefuseUnknownOptions) {
  for (const char* bin : {LABELSPREAD_BIN, TRACKRASTER_BIN, SEGPYRAMID_BIN}) {
    const testfiles::RunResult help = testfiles::run(bin, {"--help"});
    EXPECT_EQ(help.status, 0) << bin;
    EXPECT_NE(help.out.find("usage:"), std::string::npos) << bin;
    EXPECT_NE(help.out.find("Example"), std::string::npos) << bin;
    const testfiles::RunResult version = testfiles::run(bin, {"--version"});
    EXPECT_EQ(version.status, 0) << bin;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << bin;
    const testfiles::RunResult unknown = testfiles::run(bin, {"--no-such-option", "a", "b", "c"});
    EXPECT_EQ(unknown.status, 1) << bin;
    EXPECT_NE(unknown.err.find("unknown option --no-such-option"), std::string::npos) << bin;
  }
}

TEST(Options, ControlBytesArePrintedEscaped) {
  const testfiles::RunResult r = testfiles::run(LABELSPREAD_BIN, {"--\x1b[31m", "a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  // The raw escape byte must not come through; the message shows it as the four characters \x1b.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_NE(r.err.find("\\x1b[31m"), std::string::npos);
}

}  // namespace
