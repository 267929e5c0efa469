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

#include <atomic>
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

#if PY_VERSION_HEX < 0x030C0000
// The dictionary's version: a number the interpreter gives it when it is made
// and anew at every change, from a 64-bit counter of the interpreter that only
// grows, so that one number never names two states of dictionaries of one
// interpreter.
inline std::uint64_t version_of(PyObject* d) {
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
}
#endif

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
bool exact_str_keys(const ModuleState& st, PyObject* d) {
  const KeyTables& k = st.key_tables;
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
// (The interpreter's own types never hold one.) With watchers, each such
// namespace is watched before it is read (see own_in_classes).
bool classes_give(const ModuleState& st, PyTypeObject* type, PyObject* mro, unsigned int* own,
                  bool* watched) {
  const Py_ssize_t n = PyTuple_GET_SIZE(mro);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (!PyType_Check(base)) return false;
    PyTypeObject* b = reinterpret_cast<PyTypeObject*>(base);
    if (!(b->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
    PyObject* d = b->tp_dict;
    if (!d || !PyDict_CheckExact(d)) return false;
    bool strs;
    // Read under the namespace's lock where threads run without the
    // interpreter's: a change under way (its watchers told of it first) is
    // finished before the keys are read.
    VARKEL_BEGIN_CRITICAL_SECTION(d);
#if PY_VERSION_HEX >= 0x030C0000
    const Watchers& w = st.watchers;
    if (w.dict < 0 || PyDict_Watch(w.dict, d) < 0) {
      if (w.dict >= 0) PyErr_Clear();
      *watched = false;
    }
#else
    (void)watched;
#endif
    strs = exact_str_keys(st, d);
    VARKEL_END_CRITICAL_SECTION();
    if (!strs) return false;
  }
  // Every key along the MRO is an exact str: the interpreter's lookup runs
  // no code now.
  unsigned int bits = 0;
  for (int m = 0; m < kMethodCount; ++m) {
    if (_PyType_Lookup(type, st.method_names[m]) == st.functions[m]) bits |= 1u << m;
  }
  *own = bits;
  return true;
}

#if PY_VERSION_HEX >= 0x030C0000

// Every change of a watched type or namespace, in every interpreter, counts
// here, before it is made. An answer read when the count was c holds while
// the count is still c: a count only grows (2^64 changes are never reached),
// so it never names two states. Nothing else of the process is shared.
std::atomic<std::uint64_t> watched_changes{0};

int count_type_change(PyTypeObject*) {
  watched_changes.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int count_dict_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  watched_changes.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

inline std::uint32_t tag_of(PyTypeObject* type) {
  return reinterpret_cast<std::atomic<unsigned int>*>(&type->tp_version_tag)
      ->load(std::memory_order_acquire);
}

// The remembered answer for type, if it holds: the same type, with the same
// namespace (a class made later at a freed one's address has its own), the
// same version tag, and no watched change since. The interpreter tells a
// type's watchers of every change of it, of its bases or of its MRO while
// the type has a version tag, and drops the tag at that change; a watched
// namespace tells of every change, by whatever road, and of its end. So one
// read of four words decides, in time that does not grow with the MRO.
bool answer_holds(const ClassAnswer& a, PyTypeObject* type, unsigned int* own) {
  const std::uint32_t seq = a.seq.load(std::memory_order_acquire);
  if (seq & 1) return false;
  const bool same =
      a.type.load(std::memory_order_relaxed) == type &&
      a.dict.load(std::memory_order_relaxed) == type->tp_dict &&
      a.tag.load(std::memory_order_relaxed) == tag_of(type) &&
      a.changes.load(std::memory_order_relaxed) == watched_changes.load(std::memory_order_acquire);
  *own = a.own.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  return same && a.seq.load(std::memory_order_relaxed) == seq;
}

// Writes the answer unless another thread is writing one (then this one is
// simply not remembered).
void remember(ClassAnswer& a, PyTypeObject* type, PyObject* dict, std::uint32_t tag,
              std::uint64_t changes, unsigned int own) {
  std::uint32_t seq = a.seq.load(std::memory_order_relaxed);
  if ((seq & 1) || !a.seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
    return;
  std::atomic_thread_fence(std::memory_order_release);
  a.type.store(type, std::memory_order_relaxed);
  a.dict.store(dict, std::memory_order_relaxed);
  a.tag.store(tag, std::memory_order_relaxed);
  a.changes.store(changes, std::memory_order_relaxed);
  a.own.store(own, std::memory_order_relaxed);
  a.seq.store(seq + 2, std::memory_order_release);
}

// The steps that type's MRO resolves to the module's own; none when that
// cannot be told without running code. The classes are not held (dropping
// the one before could free it, and a type's finaliser is code of the
// caller's). The type is watched and given a version tag before anything is
// read, and the count of changes read before the namespaces: a change after
// that is counted and drops the answer; the tag read again after the lookups
// drops an answer that a change of the type may have overtaken.
StepSet own_in_classes(ModuleState& st, PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_Check(mro) || !function_type_intact(st)) return 0;
  ClassAnswer& a = st.class_answer;
  unsigned int own;
  if (answer_holds(a, type, &own)) return own;
  // Only a class made at run time is watched: the interpreter's own types
  // never change, and a static one is shared by every interpreter of the
  // process, whose watchers are each their own.
  const Watchers& w = st.watchers;
  bool watched = false;
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) && w.dict >= 0 && w.type >= 0) {
    if (PyType_Watch(w.type, reinterpret_cast<PyObject*>(type)) == 0)
      watched = PyUnstable_Type_AssignVersionTag(type);
    else
      PyErr_Clear();
  }
  const std::uint32_t tag = tag_of(type);
  const std::uint64_t changes = watched_changes.load(std::memory_order_acquire);
  PyObject* dict = type->tp_dict;
  if (!classes_give(st, type, mro, &own, &watched)) return 0;
  if (watched && tag != 0 && tag_of(type) == tag) remember(a, type, dict, tag, changes, own);
  return own;
}

#else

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
StepSet own_in_classes(ModuleState& st, PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_Check(mro) || !function_type_intact(st)) return 0;
  ClassAnswer& a = st.class_answer;
  if (answer_holds(a, type, mro)) return a.own;
  unsigned int own;
  bool watched = true;  // (the versions of the namespaces stand in)
  if (!classes_give(st, type, mro, &own, &watched)) return 0;
  remember(a, type, mro, own);
  return own;
}

#endif

// ---- the instance -----------------------------------------------------------

// True when the instance's own dictionary certainly has no entry for the
// name of any step of `steps`: it has none, or an empty one, or one of
// exact-str keys without such a name. On Python 3.11 and later an instance
// keeps its attributes without a dictionary until one is asked for; asking
// makes it, once, and no collection (and no finaliser or weakref callback of
// the caller's) may run meanwhile: 3.11 collects when an object is made, so
// the collector is held off there; from 3.12 a collection the making asks
// for waits for the interpreter's next check of pending work.
// True when the exact-str dictionary d has no entry for the name of any step
// of `steps`.
bool lacks_names(const ModuleState& st, PyObject* d, StepSet steps) {
  if (PyDict_GET_SIZE(d) == 0) return true;
  if (!exact_str_keys(st, d)) return false;
  for (int m = 0; m < kMethodCount; ++m) {
    if (!(steps & step_bit(static_cast<Method>(m)))) continue;
    // A lookup of an exact str among exact strs: no code; an error only
    // for want of memory.
    const int found = PyDict_Contains(d, st.method_names[m]);
    if (found != 0) {
      if (found < 0) PyErr_Clear();
      return false;
    }
  }
  return true;
}

bool instance_lacks(const ModuleState& st, PyObject* self, StepSet steps) {
  if (Py_TYPE(self)->tp_dictoffset == 0) return true;
#ifdef Py_GIL_DISABLED
  // Another thread may replace or change the dictionary meanwhile: it is
  // held while it is read, and read under its lock, so that no key that
  // would run code can be added between the test of its keys and the
  // lookups. (The interpreter's own attribute fetch holds it alike, and
  // drops it the same way.)
  PyObject* d = PyObject_GenericGetDict(self, nullptr);
  if (!d) {
    PyErr_Clear();
    return false;
  }
  bool lacks = false;
  if (PyDict_CheckExact(d)) {
    Py_BEGIN_CRITICAL_SECTION(d);
    lacks = lacks_names(st, d, steps);
    Py_END_CRITICAL_SECTION();
  }
  Py_DECREF(d);
  return lacks;
#else
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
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
  return lacks_names(st, d, steps);
#endif
}

}  // namespace

namespace {

// Learns how this interpreter's dictionaries record that their keys are all
// exact strs, from two dictionaries made for it. 0 or -1.
int learn_key_tables(const ModuleState* s, KeyTables* k) {
  k->known = false;
  Ref any = Ref::steal(PyDict_New());
  Ref strs = Ref::steal(PyDict_New());
  if (!any || !strs) return -1;
  if (PyDict_SetItem(any.get(), cint(*s, kC1), Py_None) < 0 ||
      PyDict_SetItem(strs.get(), s->name_time, Py_None) < 0)
    return -1;
#if PY_VERSION_HEX >= 0x030B0000
  k->known = keys_of(any.get())->kind == kAnyKeys && keys_of(strs.get())->kind != kAnyKeys;
#else
  k->any_keys_lookup = keys_of(any.get())->lookup;
  k->known = keys_of(strs.get())->lookup != k->any_keys_lookup;
#endif
  return 0;
}

}  // namespace

int start_lookups(ModuleState* s) {
  if (learn_key_tables(s, &s->key_tables) < 0) return -1;
#if PY_VERSION_HEX >= 0x030C0000
  // Without a watcher (an interpreter has few) nothing is remembered, and
  // every road choice looks the steps up.
  s->watchers.dict = PyDict_AddWatcher(count_dict_change);
  if (s->watchers.dict < 0) PyErr_Clear();
  s->watchers.type = PyType_AddWatcher(count_type_change);
  if (s->watchers.type < 0) PyErr_Clear();
#endif
  return 0;
}

void stop_lookups(ModuleState* s) {
#if PY_VERSION_HEX >= 0x030C0000
  // Namespaces watched stay marked; a watcher cleared is called no more.
  if (s->watchers.dict >= 0 && PyDict_ClearWatcher(s->watchers.dict) < 0) PyErr_Clear();
  if (s->watchers.type >= 0 && PyType_ClearWatcher(s->watchers.type) < 0) PyErr_Clear();
  s->watchers.dict = -1;
  s->watchers.type = -1;
  s->class_answer.type.store(nullptr, std::memory_order_relaxed);
#else
  (void)s;
#endif
}

bool all_resolve_to_own(ModuleState& st, PyObject* self, StepSet steps) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_getattro != PyObject_GenericGetAttr) return false;
  return (own_in_classes(st, type) & steps) == steps && instance_lacks(st, self, steps);
}

bool FetchedStep::fetch(ModuleState& st, PyObject* self, Method m) {
  st_ = &st;
  self_ = self;
  method_ = m;
  if (resolves_to_own(st, self, m)) {
    fetched_.reset();
    return true;
  }
  fetched_ = Ref::steal(PyObject_GetAttr(self, st.method_names[m]));
  return static_cast<bool>(fetched_);
}

}  // namespace varkel

#endif
