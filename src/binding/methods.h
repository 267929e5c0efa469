// What the method bodies share: their entry points, and how one step calls
// another through self.
//
// Every body has one generic road that works through the object, number and
// sequence protocols, and may take a native road where that is unobservable:
// the step resolves through the instance and its classes (no __getattr__) to
// the module's own function, the arguments are exact types the core takes,
// and the core cannot fail on them.
#ifndef VARKEL_BINDING_METHODS_H
#define VARKEL_BINDING_METHODS_H

#include "binding/python.h"
#include "binding/ref.h"
#include "binding/state.h"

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

// Adds the traceback entry "varkel.EncTypeX.<name>" of method m to the
// pending exception.
void add_method_traceback(Method m);

// True when self.<name of m> would be the module's own function for m, bound
// to self: self is a classic instance, the name is not in its __dict__, and
// the lookup through its class and bases finds that very function.
bool resolves_to_own(PyObject* self, Method m);

// Fetches self.<name of m> into *fetched, or leaves it empty when that would
// be the module's own function bound to self (see resolves_to_own). False
// with an exception set when the fetch fails.
bool fetch_step(PyObject* self, Method m, Ref* fetched);

// One step fetched from self: either the module's own (then nothing was
// fetched and the body is called directly, with self in front) or whatever
// the attribute fetch returned.
class Step {
 public:
  // Fetches step m from self. False with an exception set on failure.
  bool fetch(PyObject* self, Method m) {
    self_ = self;
    method_ = m;
    return fetch_step(self, m, &fetched_);
  }
  bool is_own() const { return !fetched_; }
  // Calls the step with n positional arguments (self not included).
  PyObject* call(PyObject* const* args, int n) const;

 private:
  PyObject* self_ = nullptr;
  Method method_ = kInit_;
  Ref fetched_;
};

// Calls the module's own body for m with args (self first), adding m's
// traceback entry on failure, as a call through the function object would.
inline PyObject* call_own(Method m, PyObject* const* args) {
  PyObject* r = kMethods[m].body(args);
  if (!r) add_method_traceback(m);
  return r;
}

// len(o) as the interpreter takes it, as a new integer object.
PyObject* length_of(PyObject* o);

}  // namespace varkel

#endif
