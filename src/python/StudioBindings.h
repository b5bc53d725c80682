#ifndef STUDIOBINDINGS_H
#define STUDIOBINDINGS_H

#include <pybind11/pybind11.h>

// Adds the submodule labelspread._studio: what the annotation server
// (labelspread-studio) needs of the programs' code besides spread().
void bindStudio(pybind11::module_& aModule);

#endif
