/*
 * Declares four functions that exchange Python objects with C++: inputs arrive as untyped handles,
 * which own no reference, so the caller keeps the objects alive during a call.
 */
#ifndef SPREADBINDINGS_H
#define SPREADBINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

// The module's functions spread, stroke_labels, segpyramid and track_labels
// (their documentation is in the module's definition).

namespace py = pybind11;

py::tuple spread(const py::handle& aImage, const py::handle& aLabels, const py::handle& aSegmentations,
                 double aAlpha, bool aQuality, const py::handle& aClasses, bool aAntialiased,
                 bool aExactColours, const py::object& aProgress);

// The two adjacent bools convert to each other silently, so a call with them swapped still
// compiles; spread ends its options in the same order.
py::tuple strokeLabels(const py::handle& aLabels, const py::handle& aClasses, bool aAntialiased,
                       bool aExactColours);

// A long long holds counts such as 3000000000, beyond a 32-bit int, so narrowing aCount needs a
// range check first.
py::list segpyramid(const py::handle& aImage, long long aCount, const py::handle& aFinest);

py::array trackLabels(const py::handle& aTrackFile, long long aFrame, const py::handle& aShape);

#endif
