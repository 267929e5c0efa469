// The interpreter's object, number and sequence operations as the generic
// roads of the method bodies use them, through one failure idiom: a Steps
// context. Each operation does what the interpreter's own statement does and
// returns an owning Ref; once one has failed (its exception set), every
// later one does nothing and returns an empty Ref. A body therefore reads one
// line per step, and asks failed() only where the steps branch (a test's
// answer is false once a step failed) and at its end (result()).
//
// The arguments of one call must not both be operations: the order in which
// C++ evaluates them is unspecified, and the steps' order is observable.
#ifndef VARKEL_BINDING_OPS_H
#define VARKEL_BINDING_OPS_H

#include "binding/dispatch.h"
#include "binding/module_state.h"
#include "binding/python.h"
#include "binding/ref.h"

#include <initializer_list>

namespace varkel {

// A helper that takes its body's context by reference is inlined into the
// body, where it is wanted on a hot path: a context that stays the body's
// own, whose address nothing outside it holds, keeps its state in a
// register across the interpreter's calls.
#define VARKEL_STEPS_INLINE inline __attribute__((always_inline))

class Steps {
 public:
  // A context for a body of the module whose state is st.
  explicit Steps(ModuleState& st) : st_(st) {}
  ModuleState& state() const { return st_; }
  // The shared integer constant c.
  PyObject* cint(Const c) const { return st_.consts[c]; }

  bool failed() const { return failed_; }
  // What the method returns: r, or NULL once a step failed.
  PyObject* result(Ref r) { return failed_ ? nullptr : r.release(); }
  PyObject* none() { return result(Ref::borrow(Py_None)); }
  // Raises type(text), unless a step failed already: NULL.
  PyObject* fail(PyObject* type, const char* text) {
    if (!failed_) PyErr_SetString(type, text);
    failed_ = true;
    return nullptr;
  }

  // An exception was set outside the operations below: the step failed.
  void raised() { failed_ = true; }
  // A Ref made outside the operations below: empty means failed.
  Ref take(PyObject* r) {
    if (!r) failed_ = true;
    return Ref::steal(r);
  }

  Ref item(Arg o, Arg i) { return failed_ ? Ref() : take(PyObject_GetItem(o.p, i.p)); }
  void store(Arg o, Arg i, Arg v) {
    if (!failed_ && PyObject_SetItem(o.p, i.p, v.p) != 0) failed_ = true;
  }
  Ref add(Arg a, Arg b) { return binary(PyNumber_Add, a, b); }
  Ref sub(Arg a, Arg b) { return binary(PyNumber_Subtract, a, b); }
  Ref mul(Arg a, Arg b) { return binary(PyNumber_Multiply, a, b); }
  Ref band(Arg a, Arg b) { return binary(PyNumber_And, a, b); }
  Ref bxor(Arg a, Arg b) { return binary(PyNumber_Xor, a, b); }
  Ref ixor(Arg a, Arg b) { return binary(PyNumber_InPlaceXor, a, b); }
  Ref lshift(Arg a, Arg b) { return binary(PyNumber_Lshift, a, b); }
  Ref mod(Arg a, Arg b) { return binary(PyNumber_Remainder, a, b); }
  Ref invert(Arg a) { return failed_ ? Ref() : take(PyNumber_Invert(a.p)); }
  Ref to_int(Arg a) { return failed_ ? Ref() : take(PyNumber_Int(a.p)); }
  Ref integer(long v) { return failed_ ? Ref() : take(PyInt_FromLong(v)); }
  Ref size_int(Py_ssize_t v) { return failed_ ? Ref() : take(PyInt_FromSsize_t(v)); }
  Ref tuple(Arg a, Arg b, Arg c) { return failed_ ? Ref() : take(PyTuple_Pack(3, a.p, b.p, c.p)); }
  Ref attr(Arg o, PyObject* name) { return failed_ ? Ref() : take(PyObject_GetAttr(o.p, name)); }
  // f(), called with no arguments.
  Ref call_object(Arg f) { return failed_ ? Ref() : take(PyObject_CallObject(f.p, nullptr)); }
  // len(o), as a new integer object.
  Ref length(Arg o) {
    if (failed_) return Ref();
    const Py_ssize_t n = PyObject_Size(o.p);
    return n < 0 ? take(nullptr) : size_int(n);
  }
  // a <op> b as a truth value; false once a step failed.
  bool test(Arg a, int op, Arg b) {
    if (failed_) return false;
    const int t = PyObject_RichCompareBool(a.p, b.p, op);
    if (t < 0) failed_ = true;
    return t > 0;
  }
  // The truth tests of os, in order, up to the first false one.
  bool all_true(std::initializer_list<PyObject*> os) {
    for (PyObject* o : os) {
      if (failed_) return false;
      const int t = PyObject_IsTrue(o);
      if (t < 0) failed_ = true;
      if (t <= 0) return false;
    }
    return true;
  }
  // bytearray(o), the constructor called as the interpreter calls it.
  Ref bytearray(Arg o) {
    PyObject* type = reinterpret_cast<PyObject*>(&PyByteArray_Type);
    return failed_ ? Ref() : take(PyObject_CallFunctionObjArgs(type, o.p, nullptr));
  }
  // u[lo:hi] (lo or hi NULL when left out), see ops.cpp.
  Ref slice(Arg u, PyObject* lo, PyObject* hi);

  // self.<step m>, fetched now and called later.
  FetchedStep fetch(PyObject* self, Method m) {
    FetchedStep step;
    if (!failed_ && !step.fetch(st_, self, m)) failed_ = true;
    return step;
  }
  Ref call(const FetchedStep& step, std::initializer_list<Arg> args) {
    return failed_ ? Ref() : take(step.call(args));
  }

  // A loop that may run long lets the interpreter run its signal handlers
  // every so many passes, as the interpreter's own loops do, so that Ctrl-C
  // or an alarm ends it; a handler that raises fails the step.
  bool signals_checked(unsigned long pass) {
    if (failed_) return false;
    if (pass % kPassesPerSignalCheck == 0 && PyErr_CheckSignals() != 0) failed_ = true;
    return !failed_;
  }
  static constexpr unsigned long kPassesPerSignalCheck = 4096;

 private:
  Ref binary(PyObject* (*op)(PyObject*, PyObject*), Arg a, Arg b) {
    return failed_ ? Ref() : take(op(a.p, b.p));
  }
  ModuleState& st_;
  bool failed_ = false;
};

// for i in range(n), as the steps loop over a count: an iterator over what
// the `range` held since start-up returns for n, computed once and iterated
// as a for loop iterates it (a range that is not the builtin may hand out a
// list the loop's body changes, or no end at all). Its failures are the
// context's.
class RangeLoop {
 public:
  // range(n).
  RangeLoop(Steps& s, Arg n) : s_(s) { start(s.take(call_range(n.p, nullptr))); }
  // The rest of the builtin range(n) from its item `first` on: a loop that
  // the native road began.
  RangeLoop(Steps& s, Py_ssize_t first, Py_ssize_t n) : s_(s) {
    Ref from = s.size_int(first);
    Ref to = s.size_int(n);
    start(s.take(call_range(from.get(), to.get())));
  }
  // The next index into *i: false at the end, or once a step (or the
  // iteration, or a signal handler) failed.
  bool next(Ref* i) {
    if (!s_.signals_checked(++pass_)) return false;
    PyObject* r = PyIter_Next(iter_.get());
    if (!r && PyErr_Occurred()) s_.raised();
    *i = Ref::steal(r);
    return r != nullptr;
  }

 private:
  PyObject* call_range(PyObject* a, PyObject* b) {
    if (s_.failed()) return nullptr;
    return PyObject_CallFunctionObjArgs(s_.state().range, a, b, nullptr);
  }
  void start(Ref indices) {
    if (indices) iter_ = s_.take(PyObject_GetIter(indices.get()));
  }
  Steps& s_;
  Ref iter_;
  unsigned long pass_ = 0;
};

// The value of an exact int that fits a C long, and whether o is one.
inline bool exact_int(PyObject* o, long* v) {
#ifdef VARKEL_PY3
  if (!PyLong_CheckExact(o)) return false;
  int overflow;
  *v = PyLong_AsLongAndOverflow(o, &overflow);
  return overflow == 0;
#else
  if (!PyInt_CheckExact(o)) return false;
  *v = PyInt_AS_LONG(o);
  return true;
#endif
}

inline unsigned char* bytes_of(PyObject* bytearray) {
  return reinterpret_cast<unsigned char*>(PyByteArray_AS_STRING(bytearray));
}

inline std::size_t size_of(PyObject* bytearray) {
  return static_cast<std::size_t>(PyByteArray_GET_SIZE(bytearray));
}

}  // namespace varkel

#endif
