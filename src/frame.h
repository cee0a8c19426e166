// What a glue unit of its own (the R side of one subsystem, beside its
// kernel) needs of init.cpp: the frame of the R interface's routines, with
// its error translation and interrupt hook.
#ifndef MORVATEX_FRAME_H
#define MORVATEX_FRAME_H

#include <Rinternals.h>

namespace morvatex {

// body(context) inside the interface frame: C++ exceptions become R errors
// and an interrupt polled inside unwinds the C++ frames before R sees it.
SEXP interface_call(SEXP (*body)(void*), void* context);

}  // namespace morvatex

#endif
