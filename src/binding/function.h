// The function type of the module's method objects.
//
// A method object binds like a Python function: fetched through an instance
// it becomes a bound method, through the class an unbound one (on Python 3
// the function itself), and called
// directly `self` is an ordinary parameter. Calls bind their arguments to the
// method's parameters by position or keyword, with the interpreter's
// TypeError texts for functions, and every exception that leaves a call
// carries the traceback entry "varkel.EncTypeX.<name>".
#ifndef VARKEL_BINDING_FUNCTION_H
#define VARKEL_BINDING_FUNCTION_H

#include "binding/python.h"
#include "binding/module_state.h"

namespace varkel {

extern PyTypeObject FunctionType;

// Readies FunctionType once. 0 or -1.
int ready_function_type();

// A new function object for method m, with the module namespace as its
// globals. Requires the code objects to exist.
PyObject* new_function(Method m, PyObject* globals);

}  // namespace varkel

#endif
