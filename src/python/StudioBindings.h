#ifndef STUDIOBINDINGS_H
#define STUDIOBINDINGS_H

#include <pybind11/pybind11.h>

#include "run/SparseLabels.h"

// Adds the submodule labelspread._studio: what the annotation server
// (labelspread-studio) needs of the programs' code besides spread().
void bindStudio(pybind11::module_& aModule);

// The labels of aSparse on an aXSize x aYSize grid as Python takes them:
// int32 H x W markers (0 no label, k + 1 for label k) and the (r, g, b)
// colour of each label.
pybind11::tuple markersAndColours(const SparseLabels& aSparse, int aXSize, int aYSize);

// Adds labelspread._studio.LiveQuality (StudioLive.cpp).
void bindStudioLive(pybind11::module_& aStudio);

#endif
