// The interpreter's object, number and sequence operations as the method
// bodies use them: each returns an owning Ref (empty with an exception set on
// failure), so that a body reads like the steps it follows.
#ifndef VARKEL_BINDING_OPS_H
#define VARKEL_BINDING_OPS_H

#include "binding/module_state.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace varkel {
namespace ops {

inline Ref item(PyObject* o, PyObject* index) { return Ref::steal(PyObject_GetItem(o, index)); }
inline bool store(PyObject* o, PyObject* index, PyObject* v) {
  return PyObject_SetItem(o, index, v) == 0;
}
inline Ref add(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Add(a, b)); }
inline Ref mul(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Multiply(a, b)); }
inline Ref band(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_And(a, b)); }
inline Ref bxor(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Xor(a, b)); }
inline Ref ixor(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_InPlaceXor(a, b)); }
inline Ref lshift(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Lshift(a, b)); }
inline Ref mod(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Remainder(a, b)); }
inline Ref invert(PyObject* a) { return Ref::steal(PyNumber_Invert(a)); }
inline Ref integer(long v) { return Ref::steal(PyInt_FromLong(v)); }
// len(o) as the interpreter takes it, as a new integer object.
inline Ref length(PyObject* o) {
  const Py_ssize_t n = PyObject_Size(o);
  if (n < 0) return Ref();
  return Ref::steal(PyInt_FromSsize_t(n));
}

// A loop that may run long lets the interpreter run its signal handlers
// every so many passes, as the interpreter's own loops do, so that Ctrl-C
// or an alarm ends it. False with the handler's exception set.
constexpr unsigned long kPassesPerSignalCheck = 4096;

inline bool signals_checked(unsigned long pass) {
  return pass % kPassesPerSignalCheck != 0 || PyErr_CheckSignals() == 0;
}

// for i in range(n), as the steps loop over a count: an iterator over what
// the `range` held since start-up returns for n, computed once and iterated
// as a for loop iterates it (a range that is not the builtin may hand out a
// list the loop's body changes, or no end at all).
class RangeLoop {
 public:
  // Computes range(n). False with an exception set when that fails.
  bool start(PyObject* n) {
    Ref indices = Ref::steal(PyObject_CallFunctionObjArgs(state().range, n, nullptr));
    if (indices) iter_ = Ref::steal(PyObject_GetIter(indices.get()));
    return static_cast<bool>(iter_);
  }
  // The rest of the builtin range(n) from its item `first` on: a loop that
  // the native road began. False with an exception set when that fails.
  bool start_from(Py_ssize_t first, Py_ssize_t n) {
    Ref from = Ref::steal(PyInt_FromSsize_t(first));
    Ref to = Ref::steal(PyInt_FromSsize_t(n));
    if (!from || !to) return false;
    Ref indices =
        Ref::steal(PyObject_CallFunctionObjArgs(state().range, from.get(), to.get(), nullptr));
    if (indices) iter_ = Ref::steal(PyObject_GetIter(indices.get()));
    return static_cast<bool>(iter_);
  }
  // The next index into *i: false at the end, or with an exception set when
  // the iteration or a signal handler failed.
  bool next(Ref* i) {
    if (!signals_checked(++pass_)) return false;
    *i = Ref::steal(PyIter_Next(iter_.get()));
    return static_cast<bool>(*i);
  }

 private:
  Ref iter_;
  unsigned long pass_ = 0;
};

// a <op> b, as a truth value: 1, 0, or -1 with an exception set.
inline int compare(PyObject* a, PyObject* b, int op) { return PyObject_RichCompareBool(a, b, op); }

}  // namespace ops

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

}  // namespace varkel

#endif
