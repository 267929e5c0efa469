// The step lookups on Python 3 (see dispatch.h).
//
// Python 3's attribute fetch on an instance looks the name up along the
// type's MRO first, then in the instance's own dictionary, and a value found
// there wins over a function of the type (which is no data descriptor). The
// interpreter's dictionary lookups compare a key of the name's hash by
// running its __eq__ unless the key is an exact str; a dictionary whose keys
// are all exact strs therefore answers a lookup of a str without running
// code. Every dictionary records in its key table whether that is so, and a
// lookup here asks that record, in time that does not grow with the
// dictionary, and then looks the name up as the interpreter does.
#include "binding/dispatch.h"

#ifdef VARKEL_PY3

#include <cstdint>

#include "binding/function.h"

namespace varkel {

namespace {

// ---- what a dictionary's key table records ----------------------------------

// The head of the interpreter's key table. Python 3.11 and later name the
// kind of keys in a byte (0: any keys; otherwise exact strs only); 3.8 to
// 3.10 in the lookup function the table uses, which is one function for
// tables that may hold any keys and others for tables of exact strs. These
// are not part of the interpreter's API, so start-up checks them on
// dictionaries of known keys (see learn_key_tables) and does without them
// when they do not answer as expected.
#if PY_VERSION_HEX >= 0x030B0000
struct KeysHead {
  Py_ssize_t refcnt;
  std::uint8_t log2_size;
  std::uint8_t log2_index_bytes;
  std::uint8_t kind;
};
constexpr std::uint8_t kAnyKeys = 0;
#else
struct KeysHead {
  Py_ssize_t refcnt;
  Py_ssize_t size;
  const void* lookup;
};
#endif

inline const KeysHead* keys_of(PyObject* d) {
  return reinterpret_cast<const KeysHead*>(reinterpret_cast<PyDictObject*>(d)->ma_keys);
}

// The dictionary's version: a number the interpreter gives it when it is made
// and anew at every change, from a 64-bit counter of the interpreter that only
// grows, so that one number never names two states of dictionaries of one
// interpreter. (Deprecated as API in 3.12, kept by the interpreter.)
inline std::uint64_t version_of(PyObject* d) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
#pragma GCC diagnostic pop
}

// Every key an exact str, read by iterating: the fallback when the key table
// records cannot be read.
bool scan_exact_str_keys(PyObject* d) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(d, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

// True when the exact dictionary d certainly holds exact strs only, so that
// looking a str up in it runs no code.
bool exact_str_keys(PyObject* d) {
  const KeyTables& k = state().key_tables;
  if (!k.known) return scan_exact_str_keys(d);
#if PY_VERSION_HEX >= 0x030B0000
  return keys_of(d)->kind != kAnyKeys;
#else
  return keys_of(d)->lookup != k.any_keys_lookup;
#endif
}

// ---- the classes ------------------------------------------------------------

// Bit m set when the lookup of step m along type's MRO finds the module's own
// function. False when that cannot be told without running code: a
// namespace of a class written in Python with a key that is no exact str.
// (The interpreter's own types never hold one.)
bool classes_give(PyTypeObject* type, PyObject* mro, unsigned int* own) {
  const Py_ssize_t n = PyTuple_GET_SIZE(mro);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(base)) return false;
    PyTypeObject* b = reinterpret_cast<PyTypeObject*>(base);
    if (!(b->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
    if (!b->tp_dict || !PyDict_CheckExact(b->tp_dict) || !exact_str_keys(b->tp_dict)) return false;
  }
  // Every key along the MRO is an exact str: the interpreter's lookup runs
  // no code now.
  unsigned int bits = 0;
  for (int m = 0; m < kMethodCount; ++m) {
    if (_PyType_Lookup(type, state().method_names[m]) == state().functions[m]) bits |= 1u << m;
  }
  *own = bits;
  return true;
}

// Whether the answer was read from these very namespaces in this very state:
// the same classes along the MRO, in the same order, and the namespace of
// each class written in Python at the version it had. The interpreter's own
// types never change their namespaces. (Type version tags cannot serve:
// before 3.11 they start again from 1 when the interpreter's type cache is
// cleared and wrap after 2^32, and a type made at the address of a freed one
// may then be given the tag the freed one had.)
bool answer_holds(const ClassAnswer& a, PyTypeObject* type, PyObject* mro) {
  const Py_ssize_t n = PyTuple_GET_SIZE(mro);
  if (a.type != type || a.nbases != n) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (a.bases[i] != base) return false;
    PyTypeObject* b = reinterpret_cast<PyTypeObject*>(base);
    if ((b->tp_flags & Py_TPFLAGS_HEAPTYPE) && version_of(b->tp_dict) != a.versions[i])
      return false;
  }
  return true;
}

void remember(ClassAnswer& a, PyTypeObject* type, PyObject* mro, unsigned int own) {
  const Py_ssize_t n = PyTuple_GET_SIZE(mro);
  a.type = nullptr;
  if (n > ClassAnswer::kMaxBases) return;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    PyTypeObject* b = reinterpret_cast<PyTypeObject*>(base);
    a.bases[i] = base;
    a.versions[i] = (b->tp_flags & Py_TPFLAGS_HEAPTYPE) ? version_of(b->tp_dict) : 0;
  }
  a.nbases = static_cast<int>(n);
  a.own = own;
  a.type = type;
}

// The steps that type's MRO resolves to the module's own; none when that
// cannot be told without running code. The classes are not held (dropping
// the one before could free it, and a type's finaliser is code of the
// caller's); a class made later at the same address has a namespace of its
// own, with a version of its own.
StepSet own_in_classes(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_Check(mro) || !function_type_intact()) return 0;
  ClassAnswer& a = state().class_answer;
  if (answer_holds(a, type, mro)) return a.own;
  unsigned int own;
  if (!classes_give(type, mro, &own)) return 0;
  remember(a, type, mro, own);
  return own;
}

// ---- the instance -----------------------------------------------------------

// True when the instance's own dictionary certainly has no entry for the
// name of any step of `steps`: it has none, or an empty one, or one of
// exact-str keys without such a name. On Python 3.11 and later an instance
// keeps its attributes without a dictionary until one is asked for; asking
// makes it, once, with the cyclic collector held off, so that no collection
// (and no finaliser or weakref callback of the caller's) runs while the road
// is chosen.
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
  PyObject* d = *slot;
  if (!d) return true;
  if (!PyDict_CheckExact(d)) return false;
  if (PyDict_GET_SIZE(d) == 0) return true;
  if (!exact_str_keys(d)) return false;
  for (int m = 0; m < kMethodCount; ++m) {
    if (!(steps & step_bit(static_cast<Method>(m)))) continue;
    // A lookup of an exact str among exact strs: no code, no error.
    if (PyDict_GetItemWithError(d, state().method_names[m])) return false;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

}  // namespace

int learn_key_tables(KeyTables* k) {
  k->known = false;
  Ref any = Ref::steal(PyDict_New());
  Ref strs = Ref::steal(PyDict_New());
  if (!any || !strs) return -1;
  if (PyDict_SetItem(any.get(), cint(kC1), Py_None) < 0 ||
      PyDict_SetItem(strs.get(), state().name_time, Py_None) < 0)
    return -1;
#if PY_VERSION_HEX >= 0x030B0000
  k->known = keys_of(any.get())->kind == kAnyKeys && keys_of(strs.get())->kind != kAnyKeys;
#else
  k->any_keys_lookup = keys_of(any.get())->lookup;
  k->known = keys_of(strs.get())->lookup != k->any_keys_lookup;
#endif
  return 0;
}

bool all_resolve_to_own(PyObject* self, StepSet steps) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_getattro != PyObject_GenericGetAttr) return false;
  return (own_in_classes(type) & steps) == steps && instance_lacks(self, steps);
}

bool FetchedStep::fetch(PyObject* self, Method m) {
  self_ = self;
  method_ = m;
  if (resolves_to_own(self, m)) {
    fetched_.reset();
    return true;
  }
  fetched_ = Ref::steal(PyObject_GetAttr(self, state().method_names[m]));
  return static_cast<bool>(fetched_);
}

}  // namespace varkel

#endif
