/*
 * Reads the arguments from left to right into a map of given options and a list of positional
 * ones, checking each option against the table handed to the constructor. The first error, help or
 * version request ends parse() with an exit status, so what follows it is not looked at. The
 * accessors answer from what the latest parse() stored.
 */
#include "CCommandLine.h"

#include <iostream>
#include <utility>

#include "ExitStatus.h"
#include "NText.h"

#ifndef LABELSPREAD_VERSION
#define LABELSPREAD_VERSION "unknown"
#endif

namespace {

bool isLongOption(const std::string& aArg) { return aArg.size() > 2 && aArg[0] == '-' && aArg[1] == '-'; }

}  // namespace

CCommandLine::CCommandLine(std::string aProgram, std::vector<Option> aOptions)
    : mProgram(std::move(aProgram)), mOptions(std::move(aOptions)) {}

const CCommandLine::Option* CCommandLine::find(const std::string& aName) const {
  for (const Option& o : mOptions)
    if (o.name == aName) return &o;
  return nullptr;
}

// A flag and "--name=" also give "", so only has() tells them from an option left out.
std::string CCommandLine::value(const std::string& aName) const {
  const auto it = mGiven.find(aName);
  return it == mGiven.end() ? std::string() : it->second;
}

std::string CCommandLine::versionLine(const std::string& aProgram) {
  return aProgram + " " + LABELSPREAD_VERSION;
}

int CCommandLine::usageError(const std::string& aMessage) const {
  std::cerr << "Error: " << aMessage << std::endl
            << "Run '" << mProgram << " --help' for the usage." << std::endl;
  return kExitUsage;
}

int CCommandLine::parse(int argc, char** argv, const std::string& aHelp) {
  mGiven.clear();
  mPositional.clear();
  bool optionsEnded = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (optionsEnded) {
      mPositional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << aHelp;
      return kExitOk;
    }
    if (arg == "--version") {
      std::cout << versionLine(mProgram) << std::endl;
      return kExitOk;
    }
    if (!isLongOption(arg)) {
      mPositional.push_back(arg);
      continue;
    }
    // Help and version are handled above, so they still work after a positional argument.
    if (!mPositional.empty())
      return usageError("option " + NText::printable(arg) + " comes after the positional arguments; options go first");
    const size_t eq = arg.find('=');
    // For "--size=3", eq is 6 and the name is the 4 characters from position 2.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const Option* option = find(name);
    if (option == nullptr) return usageError("unknown option --" + NText::printable(name));
    if (mGiven.count(name)) return usageError("option --" + name + " is given twice");
    if (!option->takesValue) {
      if (eq != std::string::npos) return usageError("option --" + name + " takes no value");
      mGiven[name] = "";
    } else if (eq != std::string::npos) {
      mGiven[name] = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even "--" or "--help", and the
      // increment keeps the loop from reading it again.
      mGiven[name] = argv[++i];
    } else {
      return usageError("option --" + name + " needs a value");
    }
  }
  return -1;
}
