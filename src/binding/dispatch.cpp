#include "binding/dispatch.h"

#include "binding/traceback.h"

namespace varkel {

// A bound method is called the way the interpreter's own call of
// self.step(...) calls it: its function, with the method's instance in front
// of the arguments, in one argument tuple.
PyObject* Step::call(PyObject* const* args, int n) const {
  if (!fetched_) {
    PyObject* argv[kMaxParams];
    argv[0] = self_;
    for (int i = 0; i < n; ++i) argv[i + 1] = args[i];
    return call_own(method_, argv);
  }
  PyObject* callee = fetched_.get();
  PyObject* bound_to = nullptr;
  if (PyMethod_Check(callee) && PyMethod_GET_SELF(callee)) {
    bound_to = PyMethod_GET_SELF(callee);
    callee = PyMethod_GET_FUNCTION(callee);
  }
  const int first = bound_to ? 1 : 0;
  Ref t = Ref::steal(PyTuple_New(n + first));
  if (!t) return nullptr;
  if (bound_to) {
    Py_INCREF(bound_to);
    PyTuple_SET_ITEM(t.get(), 0, bound_to);
  }
  for (int i = 0; i < n; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(t.get(), first + i, args[i]);
  }
  return PyObject_Call(callee, t.get(), nullptr);
}

PyObject* call_own(Method m, PyObject* const* args) {
  PyObject* r = kMethods[m].body(args);
  if (!r) add_method_traceback(m);
  return r;
}

}  // namespace varkel
