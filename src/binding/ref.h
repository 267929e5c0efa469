// Ref: owns one reference to a Python object, or none.
//
// Ownership is stated where a pointer enters: Ref::steal for a new reference
// (the result of most API calls), Ref::borrow for a borrowed one (which it
// then owns a reference of its own to). Assignment takes the new reference
// before it drops the old one, so dropping can never free what it is given.
#ifndef VARKEL_BINDING_REF_H
#define VARKEL_BINDING_REF_H

#include "binding/python.h"

namespace varkel {

class Ref {
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(const Ref& other) noexcept {
    reset(other.p_ ? (Py_INCREF(other.p_), other.p_) : nullptr);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Gives up ownership: the caller now owns the reference.
  PyObject* release() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  // Takes ownership of p (a new reference), then drops the old one.
  void reset(PyObject* p = nullptr) noexcept {
    PyObject* old = p_;
    p_ = p;
    Py_XDECREF(old);
  }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// An operand: a borrowed object or the object a Ref holds.
struct Arg {
  Arg(PyObject* o) : p(o) {}         // NOLINT: implicit by design
  Arg(const Ref& r) : p(r.get()) {}  // NOLINT
  PyObject* p;
};

}  // namespace varkel

#endif
