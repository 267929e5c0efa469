// The method bodies of EncTypeX, one for each method but __init__.
//
// Every body has one generic road that follows its steps through the object,
// number and sequence protocols, and may take a native road, on the core,
// where that cannot be told apart from the steps (see dispatch.h).
#ifndef VARKEL_BINDING_METHODS_H
#define VARKEL_BINDING_METHODS_H

#include "binding/python.h"
#include "binding/method_table.h"

namespace varkel {

// Method bodies (see MethodSpec::body).
PyObject* py_decrypt(PyObject* const* a);
PyObject* py_encrypt(PyObject* const* a);
PyObject* py_init(PyObject* const* a);
PyObject* py_enctypex_funcx(PyObject* const* a);
PyObject* py_func4(PyObject* const* a);
PyObject* py_func5(PyObject* const* a);
PyObject* py_func6(PyObject* const* a);
PyObject* py_func7(PyObject* const* a);
PyObject* py_func6e(PyObject* const* a);
PyObject* py_func7e(PyObject* const* a);

// The rest of the buffer step m (kFunc6 or kFunc6e) over data[first:n] with
// the key table K, as a native road of decrypt or encrypt hands it over
// when it stops at byte first: natively while that applies, else byte by
// byte through the per-byte step fetched from self. len(data), or NULL with
// an exception set and m's traceback entry added.
PyObject* finish_buffer_step(Method m, PyObject* self, PyObject* K, PyObject* data,
                             Py_ssize_t first, Py_ssize_t n);

}  // namespace varkel

#endif
