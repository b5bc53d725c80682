#ifndef STUDIOBINDINGS_H
#define STUDIOBINDINGS_H

#include <pybind11/pybind11.h>

// Adds the submodule labelspread._studio: what the annotation server
// (labelspread-studio) needs of the programs' code besides spread().
void bindStudio(pybind11::module_& aModule);

// Adds labelspread._studio.LiveQuality (StudioLive.cpp).
void bindStudioLive(pybind11::module_& aStudio);

#endif
