#ifndef EXITSTATUS_H
#define EXITSTATUS_H

// Exit statuses of every program: success, usage or argument error, bad input
// or failed output.
enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitFailure = 2 };

// For the catch (...) handler around a program's main work: writes what the
// exception in flight reports (its message, or "Error: out of memory") and a
// line end to standard error, and returns kExitFailure. The exceptions of
// lib/ and src/ carry their whole message and print nothing themselves, so
// this is the one place a failure is reported.
ExitStatus reportFailure();

#endif
