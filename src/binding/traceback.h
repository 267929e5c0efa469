// Traceback entries for code that has no Python frame of its own.
#ifndef VARKEL_BINDING_TRACEBACK_H
#define VARKEL_BINDING_TRACEBACK_H

#include "binding/python.h"
#include "binding/method_table.h"

namespace varkel {

// File name carried by the method code objects and traceback entries.
constexpr const char kSourceName[] = "<varkel>";

#ifdef VARKEL_PY3
// Adds the entry `name` at `line` of the module's source to the pending
// exception's traceback, keeping the exception itself as it is.
void add_traceback(const char* name, int line);
#else
// Adds one entry for code (a code object whose name and first line are shown)
// to the pending exception's traceback, with globals as the frame's
// namespace. The pending exception itself is kept as it is, also when the
// entry cannot be made.
void add_traceback(PyObject* code, PyObject* globals);
#endif

// Adds the traceback entry "varkel.EncTypeX.<name>" of method m to the
// pending exception.
struct ModuleState;
void add_method_traceback(const ModuleState& st, Method m);

}  // namespace varkel

#endif
