#ifndef LABELSPREAD_PARSECOMMANDLINE_H
#define LABELSPREAD_PARSECOMMANDLINE_H

#include "run/RunArguments.h"

// Reads the options and positional arguments of the command line into
// aArguments and the process-wide names. Returns -1 when the run goes on,
// else the exit status to end with (after the help, the usage text or an
// argument error has been printed).
int parseCommandLine(int argc, char** argv, RunArguments& aArguments);

#endif
