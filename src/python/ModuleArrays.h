#ifndef MODULEARRAYS_H
#define MODULEARRAYS_H

#include <pybind11/numpy.h>

#include <climits>
#include <string>

// What the module's functions say about the numpy arrays they are given,
// and the rule every array standing for a picture meets.

// The array's dtype as numpy prints it ("uint8").
inline std::string dtypeText(const pybind11::array& a) { return pybind11::str(a.dtype()).cast<std::string>(); }

// The array's shape as numpy prints it ("(2, 3)", "(5,)").
inline std::string shapeText(const pybind11::array& a) {
  std::string s = "(";
  for (pybind11::ssize_t i = 0; i < a.ndim(); i++) s += (i ? ", " : "") + std::to_string(a.shape(i));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// Throws ValueError unless an H x W (x L) array has at least one pixel and
// at most INT_MAX (the containers index pixels with int); aName names it.
inline void requirePixels(const pybind11::array& a, const std::string& aName) {
  if (a.shape(0) < 1 || a.shape(1) < 1) throw pybind11::value_error(aName + " has no pixel: shape " + shapeText(a));
  if ((long long)a.shape(0) * (long long)a.shape(1) > INT_MAX)
    throw pybind11::value_error(aName + " of shape " + shapeText(a) + " has more pixels than " +
                                std::to_string(INT_MAX));
}

#endif
