#ifndef CCOMMANDLINE_H
#define CCOMMANDLINE_H

#include <map>
#include <string>
#include <vector>

// Long options placed before the positional arguments, as every program of
// this project takes them:
//
//   program [--flag] [--name VALUE | --name=VALUE] ... [--] POSITIONAL ...
//
// "-h" and "--help" print the program's help to standard output and end with
// status 0; "--version" prints one line and ends with status 0. An unknown
// option, a missing or unexpected value, or an option after the first
// positional argument is an error (message on standard error, status 1). "--"
// ends the options, so a positional argument may then start with "--". A
// single "-" or a negative number such as "-3" is a positional argument.
class CCommandLine {
public:
  struct Option {
    std::string name;  // without the leading "--"
    bool takesValue;   // "--name VALUE" or "--name=VALUE"
  };

  CCommandLine(std::string aProgram, std::vector<Option> aOptions);

  // Reads argv. Returns -1 when the program goes on with positional() and the
  // options given; otherwise the exit status to end with, after the help, the
  // version or the error message has been printed.
  int parse(int argc, char** argv, const std::string& aHelp);

  bool has(const std::string& aName) const { return mGiven.count(aName) != 0; }
  // Value of an option that takes one ("" when it was not given).
  std::string value(const std::string& aName) const;
  const std::vector<std::string>& positional() const { return mPositional; }

  // Prints "Error: MESSAGE" and the hint to "--help" on standard error and
  // returns the usage status, for argument errors found after parse().
  int usageError(const std::string& aMessage) const;

  // The one-line version text of aProgram.
  static std::string versionLine(const std::string& aProgram);

private:
  const Option* find(const std::string& aName) const;

  std::string mProgram;
  std::vector<Option> mOptions;
  std::map<std::string, std::string> mGiven;
  std::vector<std::string> mPositional;
};

#endif
