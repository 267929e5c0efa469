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

}  // namespace varkel

#endif
