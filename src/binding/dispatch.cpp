#include "binding/dispatch.h"

#include "binding/traceback.h"

namespace varkel {

// A bound method is called the way the interpreter's own call of
// self.step(...) calls it: its function, with the method's instance in front
// of the arguments, in one argument tuple.
PyObject* FetchedStep::call(std::initializer_list<Arg> args) const {
  if (!fetched_) {
    PyObject* argv[kMaxParams];
    PyObject** next = argv;
    *next++ = self_;
    for (const Arg& a : args) *next++ = a.p;
    return call_own(*st_, method_, argv);
  }
  PyObject* callee = fetched_.get();
  PyObject* bound_to = nullptr;
  if (PyMethod_Check(callee) && PyMethod_GET_SELF(callee)) {
    bound_to = PyMethod_GET_SELF(callee);
    callee = PyMethod_GET_FUNCTION(callee);
  }
  const Py_ssize_t first = bound_to ? 1 : 0;
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size()) + first));
  if (!t) return nullptr;
  if (bound_to) {
    Py_INCREF(bound_to);
    PyTuple_SET_ITEM(t.get(), 0, bound_to);
  }
  Py_ssize_t i = first;
  for (const Arg& a : args) {
    Py_INCREF(a.p);
    PyTuple_SET_ITEM(t.get(), i++, a.p);
  }
  return PyObject_Call(callee, t.get(), nullptr);
}

PyObject* call_own(ModuleState& st, Method m, PyObject* const* args) {
  PyObject* r = kMethods[m].body(st, args);
  if (!r) add_method_traceback(st, m);
  return r;
}

}  // namespace varkel
