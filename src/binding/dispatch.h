// FetchedStep dispatch: how a method body finds, through self, the step it calls
// next, and how it decides whether a native road may stand in for the steps.
//
// Choosing a road. A body takes its native road only when that cannot be
// told apart from the steps, and keeps this order:
//   1. everything that can run Python code (truth tests, copies made by the
//      bytearray constructor, the clock, a step fetched through the
//      interpreter) comes first;
//   2. then the road is chosen: each step the road stands in for must
//      resolve, through the instance and its classes, to the module's own
//      function, and the lookup that decides it runs no code of the caller's
//      (see resolves_to_own);
//   3. then the arguments are checked: exact types, lengths, ranges;
//   4. then the checked pointers and lengths are used.
// Nothing between 3 and 4 can run Python code: no call into the
// interpreter's protocols and no allocation of an object the cyclic
// collector tracks (a collection can run finalisers and weakref callbacks).
// Where the interpreter lock is released, only memory private to the call
// is touched.
#ifndef VARKEL_BINDING_DISPATCH_H
#define VARKEL_BINDING_DISPATCH_H

#include "binding/python.h"
#include "binding/ref.h"
#include "binding/module_state.h"
#include "binding/signals.h"

#include <cstddef>
#include <initializer_list>

namespace varkel {

// True when self.<name of m> is the module's own function for m, bound to
// self. On Python 2.7: self is a classic instance whose own namespace has no
// such entry, and the first class along its classes and bases that names it
// holds that very function. On Python 3: self's type fetches attributes the
// interpreter's generic way, the lookup along its MRO finds that very
// function (which is no data descriptor), and the instance's own dictionary
// has no such entry. Runs no Python code: a namespace that is no plain
// dictionary, or a key that would have to be compared by running its
// __eq__, makes the answer false, and the caller takes the generic road.
// (Python 2.7's answer gives up on a key of the name's hash that is not an
// exact str; Python 3's on a namespace along the way that may hold a key
// that is not an exact str, and remembers the classes' answer for the
// versions of their namespaces, see lookup_py3.cpp. On Python 3.11 and
// later an instance that keeps its attributes without a dictionary is given
// one at its first step lookup.)
//
// A road decides all the steps it stands in for at once, as a set: bit m
// for method m, and one pass over the instance and its classes.
using StepSet = unsigned int;
constexpr StepSet step_bit(Method m) { return 1u << m; }

bool all_resolve_to_own(ModuleState& st, PyObject* self, StepSet steps);

inline bool resolves_to_own(ModuleState& st, PyObject* self, Method m) {
  return all_resolve_to_own(st, self, step_bit(m));
}

#ifdef VARKEL_PY3
// Prepares the step lookups of s's interpreter (how its dictionaries record
// their keys; the watchers that keep a remembered answer true). 0 or -1.
int start_lookups(ModuleState* s);
// Unregisters what start_lookups registered; safe to call twice.
void stop_lookups(ModuleState* s);
#endif

// One step, fetched from self as `self.<name>` fetches it: the module's own
// function (then nothing is fetched, and the body is called directly with
// self in front) or whatever the interpreter's attribute fetch returns. A
// fetch that cannot be decided without running the caller's code is left
// to the interpreter, which then runs that code exactly as often as the
// steps do.
class FetchedStep {
 public:
  // Fetches step m from self. False with an exception set on failure.
  bool fetch(ModuleState& st, PyObject* self, Method m);
  // Calls the step with its positional arguments (self not included): a
  // new reference, or NULL with an exception set.
  PyObject* call(std::initializer_list<Arg> args) const;

 private:
  ModuleState* st_ = nullptr;
  PyObject* self_ = nullptr;
  Method method_ = kDunderInit;
  Ref fetched_;
};

// What a native road did: not taken (the generic road runs instead), or
// taken and then either done, with the method's result, or failed, with an
// exception set. A body returns a taken road's result as it stands:
//   Road road = draw_natively(...);
//   if (road.taken()) return road.result();
class Road {
 public:
  static Road not_taken() { return Road(kNotTaken, Ref()); }
  // Done with result; an empty one (its making failed) makes the road raised.
  static Road done(Ref result) {
    const Kind kind = result ? kDone : kRaised;
    return Road(kind, static_cast<Ref&&>(result));
  }
  // Done, for a road whose method goes on after it: there is no result.
  static Road done() { return Road(kDone, Ref()); }
  // Failed, with the exception set.
  static Road raised() { return Road(kRaised, Ref()); }

  bool taken() const { return kind_ != kNotTaken; }
  // The result, a new reference, or NULL when the road raised.
  PyObject* result() { return result_.release(); }

 private:
  enum Kind : unsigned char { kNotTaken, kDone, kRaised };
  Road(Kind kind, Ref result) : kind_(kind), result_(static_cast<Ref&&>(result)) {}
  Kind kind_;
  Ref result_;
};

// The objects a native road reads or writes, held from its checks to its
// last use of what it checked. With the interpreter lock, nothing else runs
// meanwhile, and holding is nothing. Without it (the free-threaded build),
// each object's critical section is held: another thread's operation on the
// object waits for the road, as it waits for the lock elsewhere. 3.13's
// bytearray takes no critical section of its own, and its resize would not
// wait; it refuses, though, while its bytes are exported, so there an exact
// bytearray's bytes are exported meanwhile too. A road that may run Python
// code midway (signal handlers) lets go for it, takes the objects again and
// checks anew.
#ifdef Py_GIL_DISABLED
class Held {
 public:
  explicit Held(PyObject* a) : a_(a), b_(nullptr) { take_again(); }
  Held(PyObject* a, PyObject* b) : a_(a), b_(b) { take_again(); }
  ~Held() { let_go(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void let_go() {
    if (!held_) return;
    held_ = false;
    export_bytes(b_, -1);
    export_bytes(a_, -1);
    if (b_)
      PyCriticalSection2_End(&both_);
    else
      PyCriticalSection_End(&one_);
  }
  void take_again() {
    if (b_)
      PyCriticalSection2_Begin(&both_, a_, b_);
    else
      PyCriticalSection_Begin(&one_, a_);
    export_bytes(a_, 1);
    export_bytes(b_, 1);
    held_ = true;
  }

 private:
  static void export_bytes(PyObject* o, int n) {
#if PY_VERSION_HEX < 0x030E0000
    if (o && PyByteArray_CheckExact(o)) reinterpret_cast<PyByteArrayObject*>(o)->ob_exports += n;
#else
    (void)o;
    (void)n;
#endif
  }
  PyObject* const a_;
  PyObject* const b_;
  PyCriticalSection one_;
  PyCriticalSection2 both_;
  bool held_ = false;
};
#else
class Held {
 public:
  explicit Held(PyObject*) {}
  Held(PyObject*, PyObject*) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void let_go() {}
  void take_again() {}
};
#endif

// Calls the module's own body for m with args (self first), adding m's
// traceback entry on failure, as a call through the function object would.
PyObject* call_own(ModuleState& st, Method m, PyObject* const* args);

}  // namespace varkel

#endif
