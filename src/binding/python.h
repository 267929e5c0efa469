// The one header that includes Python.h, and with it the names that differ
// between Python 2.7 and 3 (compat.h). Python 2.7's headers still use the
// `register` storage class, which C++17 dropped; that warning is silenced here
// and nowhere else.
#ifndef VARKEL_BINDING_PYTHON_H
#define VARKEL_BINDING_PYTHON_H

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wregister"
#pragma clang diagnostic ignored "-Wdeprecated-register"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wregister"
#endif

#include <Python.h>
#include <frameobject.h>

#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "binding/compat.h"

#endif
