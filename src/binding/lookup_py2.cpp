// The step lookups on Python 2.7 (see dispatch.h).
#include "binding/dispatch.h"

#ifndef VARKEL_PY3

#include <cstring>

namespace varkel {

namespace {

// What looking a name up in a namespace found, decided without running code.
enum class Found { kValue, kNothing, kUndecided };

// Looks up one of the module's interned method names in the dictionary d
// the way the dictionary's own lookup probes its table, but compares keys
// only by identity or, for exact strs, by their bytes. A key of the same
// hash that is anything else would have its __eq__ run by the interpreter's
// lookup; then the answer is kUndecided. So is any namespace that is not a
// plain dictionary.
Found peek(PyObject* d, PyObject* name, PyObject** value) {
  if (!PyDict_CheckExact(d)) return Found::kUndecided;
  PyDictObject* mp = reinterpret_cast<PyDictObject*>(d);
  if (mp->ma_used == 0) return Found::kNothing;
  const long hash = reinterpret_cast<PyStringObject*>(name)->ob_shash;
  const Py_ssize_t name_len = PyString_GET_SIZE(name);
  const char* name_text = PyString_AS_STRING(name);
  const std::size_t mask = static_cast<std::size_t>(mp->ma_mask);
  PyDictEntry* table = mp->ma_table;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  // The table always has a free slot, so the probe ends.
  for (std::size_t perturb = static_cast<std::size_t>(hash);; perturb >>= 5) {
    PyDictEntry* ep = &table[i & mask];
    PyObject* key = ep->me_key;
    if (!key) return Found::kNothing;
    if (key == name) {
      *value = ep->me_value;
      return Found::kValue;
    }
    // A deleted entry's key is the dictionary's dummy, an exact str that
    // never equals a method name, and its value is NULL.
    if (ep->me_hash == hash) {
      if (!PyString_CheckExact(key)) return Found::kUndecided;
      if (ep->me_value && PyString_GET_SIZE(key) == name_len &&
          std::memcmp(PyString_AS_STRING(key), name_text, name_len) == 0) {
        *value = ep->me_value;
        return Found::kValue;
      }
    }
    i = (i << 2) + i + perturb + 1;
  }
}

// The attribute a classic class and its bases give for name, looked up as
// the interpreter's class lookup does it (the class's namespace, then each
// base in order, depth first), without running code.
Found class_peek(PyClassObject* cls, PyObject* name, PyObject** value) {
  const Found here = peek(cls->cl_dict, name, value);
  if (here != Found::kNothing) return here;
  const Py_ssize_t n = PyTuple_GET_SIZE(cls->cl_bases);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(cls->cl_bases, i);
    if (!PyClass_Check(base)) return Found::kUndecided;
    const Found there = class_peek(reinterpret_cast<PyClassObject*>(base), name, value);
    if (there != Found::kNothing) return there;
  }
  return Found::kNothing;
}

// The attribute fetch on a classic instance returns a value of the
// instance's own namespace as it is, before it looks at the class (the two
// names it treats first, __dict__ and __class__, are no step's name).
Found instance_peek(const ModuleState& st, PyObject* self, Method m, PyObject** value) {
  PyInstanceObject* inst = reinterpret_cast<PyInstanceObject*>(self);
  return peek(inst->in_dict, st.method_names[m], value);
}

bool is_own_in_classes(const ModuleState& st, PyObject* self, Method m) {
  PyInstanceObject* inst = reinterpret_cast<PyInstanceObject*>(self);
  PyObject* v = nullptr;
  return class_peek(inst->in_class, st.method_names[m], &v) == Found::kValue &&
         v == st.functions[m];
}

}  // namespace

bool all_resolve_to_own(ModuleState& st, PyObject* self, StepSet steps) {
  if (!PyInstance_Check(self)) return false;
  for (int m = 0; m < kMethodCount; ++m) {
    const Method step = static_cast<Method>(m);
    if (!(steps & step_bit(step))) continue;
    PyObject* v = nullptr;
    if (instance_peek(st, self, step, &v) != Found::kNothing) return false;
    if (!is_own_in_classes(st, self, step)) return false;
  }
  return true;
}

bool FetchedStep::fetch(ModuleState& st, PyObject* self, Method m) {
  st_ = &st;
  self_ = self;
  method_ = m;
  if (PyInstance_Check(self)) {
    PyObject* v = nullptr;
    const Found in_instance = instance_peek(st, self, m, &v);
    if (in_instance == Found::kValue) {
      fetched_ = Ref::borrow(v);
      return true;
    }
    if (in_instance == Found::kNothing && is_own_in_classes(st, self, m)) {
      fetched_.reset();
      return true;
    }
  }
  fetched_ = Ref::steal(PyObject_GetAttr(self, st.method_names[m]));
  return static_cast<bool>(fetched_);
}

}  // namespace varkel

#endif
