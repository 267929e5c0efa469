// The method bodies of EncTypeX, one for each method but __init__.
//
// Every body has one generic road that follows its steps through the object,
// number and sequence protocols, and may take a native road, on the core,
// where that cannot be told apart from the steps (see dispatch.h).
#ifndef VARKEL_BINDING_METHODS_H
#define VARKEL_BINDING_METHODS_H

#include "binding/python.h"
#include "binding/method_table.h"
#include "binding/module_state.h"

namespace varkel {

// Method bodies (see MethodRow::body).
PyObject* py_decrypt(ModuleState& st, PyObject* const* a);
PyObject* py_encrypt(ModuleState& st, PyObject* const* a);
PyObject* py_init(ModuleState& st, PyObject* const* a);
PyObject* py_enctypex_funcx(ModuleState& st, PyObject* const* a);
PyObject* py_func4(ModuleState& st, PyObject* const* a);
PyObject* py_func5(ModuleState& st, PyObject* const* a);
PyObject* py_func6(ModuleState& st, PyObject* const* a);
PyObject* py_func7(ModuleState& st, PyObject* const* a);
PyObject* py_func6e(ModuleState& st, PyObject* const* a);
PyObject* py_func7e(ModuleState& st, PyObject* const* a);

// The rest of the buffer step m (kFunc6 or kFunc6e) over data[first:n] with
// the key table K, as a native road of decrypt or encrypt hands it over
// when it stops at byte first: natively while that applies, else byte by
// byte through the per-byte step fetched from self. len(data), or NULL with
// an exception set and m's traceback entry added.
PyObject* finish_buffer_step(ModuleState& st, Method m, PyObject* self, PyObject* K, PyObject* data,
                             Py_ssize_t first, Py_ssize_t n);

}  // namespace varkel

#endif
