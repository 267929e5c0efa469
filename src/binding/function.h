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

// Makes the function type into st (on Python 2.7 one static type for the
// process). 0 or -1.
int create_function_type(ModuleState& st);

// Whether the function type still binds and fetches as made: always on
// Python 2.7 and 3.10 and later, whose type cannot be changed.
#if defined(VARKEL_PY3) && PY_VERSION_HEX < 0x030A0000
extern const descrgetfunc kFunctionDescrGet;  // what binds the type's functions
inline bool function_type_intact(const ModuleState& st) {
  const PyTypeObject* t = reinterpret_cast<const PyTypeObject*>(st.function_type);
  return t->tp_descr_get == kFunctionDescrGet && !t->tp_descr_set;
}
#else
inline bool function_type_intact(const ModuleState&) { return true; }
#endif

// A new function object for method m of the module whose state is st, with
// the module namespace as its globals; it hands st to every call of the
// method's body. Requires the code objects to exist.
PyObject* new_function(ModuleState& st, Method m, PyObject* globals);

}  // namespace varkel

#endif
