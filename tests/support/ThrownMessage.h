#ifndef THROWNMESSAGE_H
#define THROWNMESSAGE_H

#include <gtest/gtest.h>

#include <string>

// The message of the exception of type E that aCall throws (what the
// programs print for it). Another exception or none fails the test and
// gives "".
template <class E, class F>
std::string thrownMessage(F aCall) {
  try {
    aCall();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    ADD_FAILURE() << "an exception of another type was thrown";
    return "";
  }
  ADD_FAILURE() << "nothing was thrown";
  return "";
}

#endif
