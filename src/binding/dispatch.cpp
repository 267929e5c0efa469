#include "binding/dispatch.h"

#include <cstring>

#include "binding/traceback.h"

namespace varkel {

#ifdef VARKEL_PY3

namespace {

// Python 3's attribute fetch on an instance looks the name up along the
// type's MRO first, then in the instance's own dictionary, and a value found
// there wins over a function of the type. The interpreter's lookups compare a
// key of the name's hash by running its __eq__ unless the key is an exact
// str; a dictionary whose keys are all exact strs therefore answers a lookup
// of a str without running code, and any other one is left undecided here.
bool only_exact_str_keys(PyObject* d) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(d, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

// What a type and its bases give for the steps, decided once for each
// version of the type. The interpreter gives a type a new version tag (or
// none) whenever its namespace or that of a base changes, and tags are
// handed out from one counter that only grows: a valid tag names one state
// of one type's namespaces. The type is not held (dropping the one before
// could free it, and a type's finaliser is code of the caller's); a type
// made later at the same address has a tag of its own.
struct ClassAnswer {
  const PyObject* type = nullptr;  // not owned, only compared
  unsigned int version = 0;
  unsigned int own = 0;  // bit m: the type's lookup of step m finds ours
};
ClassAnswer class_answer;

// Bit m set when the lookup of step m along type's MRO finds the module's own
// function. False when that cannot be told without running code: a
// namespace of a class written in Python with a key that is no exact str.
// (The interpreter's own types never hold one.)
bool classes_give(PyTypeObject* type, unsigned int* own) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_Check(mro)) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(mro);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(base)) return false;
    PyTypeObject* b = reinterpret_cast<PyTypeObject*>(base);
    if (!(b->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
    if (!b->tp_dict || !PyDict_Check(b->tp_dict) || !only_exact_str_keys(b->tp_dict)) return false;
  }
  // Every key along the MRO is an exact str: the interpreter's lookup (which
  // also gives the type its version tag) runs no code now.
  unsigned int bits = 0;
  for (int m = 0; m < kMethodCount; ++m) {
    if (_PyType_Lookup(type, module_state.method_names[m]) == module_state.functions[m])
      bits |= 1u << m;
  }
  *own = bits;
  return true;
}

// The steps that type's MRO resolves to the module's own; none when that
// cannot be told without running code.
StepSet own_in_classes(PyTypeObject* type) {
  if (reinterpret_cast<PyObject*>(type) == class_answer.type &&
      type->tp_version_tag == class_answer.version && type_version_valid(type))
    return class_answer.own;
  unsigned int own;
  if (!classes_give(type, &own)) return 0;
  if (type_version_valid(type)) {
    class_answer.type = reinterpret_cast<PyObject*>(type);
    class_answer.version = type->tp_version_tag;
    class_answer.own = own;
  }
  return own;
}

// True when the instance's own dictionary certainly has no entry for the
// name of any step of `steps`: it has none, or an empty one, or one of
// exact-str keys none of which is such a name's text. On Python 3.11 and
// later an instance keeps its attributes without a dictionary until one is
// asked for; asking makes it, once, with the cyclic collector held off, so
// that no collection (and no finaliser or weakref callback of the caller's)
// runs while the road is chosen.
bool instance_lacks(PyObject* self, StepSet steps) {
  if (Py_TYPE(self)->tp_dictoffset == 0) return true;
#if PY_VERSION_HEX >= 0x030B0000
  const int collecting = PyGC_Disable();
  PyObject** slot = _PyObject_GetDictPtr(self);
  if (collecting) PyGC_Enable();
#else
  PyObject** slot = _PyObject_GetDictPtr(self);
#endif
  // No slot for a type that has dictionaries: the attributes could not be
  // given one (no memory), and nothing is known of them.
  if (!slot) return false;
  if (!*slot) return true;
  PyObject* d = *slot;
  if (!PyDict_CheckExact(d)) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(d, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
    for (int m = 0; m < kMethodCount; ++m) {
      if (!(steps & step_bit(static_cast<Method>(m)))) continue;
      PyObject* name = module_state.method_names[m];
      if (key == name || PyUnicode_Compare(key, name) == 0) return false;
    }
  }
  return true;
}

}  // namespace

bool all_resolve_to_own(PyObject* self, StepSet steps) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_getattro != PyObject_GenericGetAttr) return false;
  // Found along the MRO, the module's functions are no data descriptors, so
  // an entry of the instance's dictionary would win over them.
  return (own_in_classes(type) & steps) == steps && instance_lacks(self, steps);
}

bool Step::fetch(PyObject* self, Method m) {
  self_ = self;
  method_ = m;
  if (resolves_to_own(self, m)) {
    fetched_.reset();
    return true;
  }
  fetched_ = Ref::steal(PyObject_GetAttr(self, module_state.method_names[m]));
  return static_cast<bool>(fetched_);
}

#else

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
Found instance_peek(PyObject* self, Method m, PyObject** value) {
  PyInstanceObject* inst = reinterpret_cast<PyInstanceObject*>(self);
  return peek(inst->in_dict, module_state.method_names[m], value);
}

bool is_own_in_classes(PyObject* self, Method m) {
  PyInstanceObject* inst = reinterpret_cast<PyInstanceObject*>(self);
  PyObject* v = nullptr;
  return class_peek(inst->in_class, module_state.method_names[m], &v) == Found::kValue &&
         v == module_state.functions[m];
}

}  // namespace

bool all_resolve_to_own(PyObject* self, StepSet steps) {
  if (!PyInstance_Check(self)) return false;
  for (int m = 0; m < kMethodCount; ++m) {
    const Method step = static_cast<Method>(m);
    if (!(steps & step_bit(step))) continue;
    PyObject* v = nullptr;
    if (instance_peek(self, step, &v) != Found::kNothing) return false;
    if (!is_own_in_classes(self, step)) return false;
  }
  return true;
}

bool Step::fetch(PyObject* self, Method m) {
  self_ = self;
  method_ = m;
  if (PyInstance_Check(self)) {
    PyObject* v = nullptr;
    const Found in_instance = instance_peek(self, m, &v);
    if (in_instance == Found::kValue) {
      fetched_ = Ref::borrow(v);
      return true;
    }
    if (in_instance == Found::kNothing && is_own_in_classes(self, m)) {
      fetched_.reset();
      return true;
    }
  }
  fetched_ = Ref::steal(PyObject_GetAttr(self, module_state.method_names[m]));
  return static_cast<bool>(fetched_);
}

#endif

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
