// The argument handling that every function of varkel_tools._native shares:
// the module state, the bytes rule, the clock and the calls that pause for
// signal handlers.
#include "tools/native.h"

#include <cstring>

namespace varkel {
namespace tools {

// ---- module state --------------------------------------------------------------

#ifdef VARKEL_PY3
extern PyModuleDef module_def;  // native_module.cpp

State* state_of_module(PyObject* module) { return static_cast<State*>(PyModule_GetState(module)); }

namespace {

// The module that made t, when t is one of this module's types.
PyObject* module_of(PyTypeObject* t) {
#if PY_VERSION_HEX >= 0x03090000
  if (!PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE)) return nullptr;
  PyObject* module = reinterpret_cast<PyHeapTypeObject*>(t)->ht_module;
#else
  // Python 3.8 keeps no module in a type: the module put itself in its
  // types' namespaces.
  PyObject* module = PyDict_GetItemString(t->tp_dict, "__varkel_module__");
#endif
  return module && PyModule_Check(module) && PyModule_GetDef(module) == &module_def ? module
                                                                                    : nullptr;
}

}  // namespace

State* state_of_type(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  const Py_ssize_t n = mro ? PyTuple_GET_SIZE(mro) : 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* module = module_of(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (module) return state_of_module(module);
  }
  PyErr_Format(PyExc_TypeError, "%.200s is no type of varkel_tools", type->tp_name);
  return nullptr;
}

#else

State process_state;

State* state_of_module(PyObject*) { return &process_state; }
State* state_of_type(PyTypeObject*) { return &process_state; }

#endif

// ---- the bytes rule --------------------------------------------------------------

bool is_bytes_like(PyObject* o) {
  if (PyUnicode_Check(o)) return false;
  if (PyBytes_CheckExact(o) || PyObject_CheckBuffer(o)) return true;
#ifdef VARKEL_PY3
  return false;
#else
  // Whether the type has the old interface at all, as a view's type has
  // the new one: a closed mmap is taken as bytes and refused as closed
  // when its bytes are read, as on Python 3.
  PyBufferProcs* procs = Py_TYPE(o)->tp_as_buffer;
  return procs && procs->bf_getreadbuffer;
#endif
}

const char* type_name(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

bool refuse_bytes(PyObject* o, const char* subject) {
  if (PyUnicode_Check(o))
    PyErr_Format(PyExc_TypeError, "%s bytes, not text ('%.200s'); encode it first.", subject,
                 type_name(o));
  else if (o == Py_None)
    PyErr_Format(PyExc_TypeError,
                 "%s a bytes-like object (bytes, bytearray, memoryview, array), not None.",
                 subject);
  else
    PyErr_Format(PyExc_TypeError,
                 "%s a bytes-like object (bytes, bytearray, memoryview, array), not '%.200s'.",
                 subject, type_name(o));
  return false;
}

bool Held::take(PyObject* o) {
  release();
  if (PyBytes_CheckExact(o)) {
    data_ = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    size_ = static_cast<std::size_t>(PyBytes_GET_SIZE(o));
    immutable_ = contiguous_ = true;
    return true;
  }
  immutable_ = false;
#ifndef VARKEL_PY3
  if (!PyObject_CheckBuffer(o)) {
    const void* p = nullptr;
    Py_ssize_t n = 0;
    if (PyObject_AsReadBuffer(o, &p, &n) < 0) return false;
    data_ = static_cast<const std::uint8_t*>(p);
    size_ = static_cast<std::size_t>(n);
    contiguous_ = true;
    return true;
  }
#endif
  if (PyObject_GetBuffer(o, &view_, PyBUF_FULL_RO) < 0) return false;
  exported_ = true;
  data_ = static_cast<const std::uint8_t*>(view_.buf);
  size_ = static_cast<std::size_t>(view_.len);
  contiguous_ = PyBuffer_IsContiguous(&view_, 'C') != 0;
  return true;
}

void Held::release() {
  if (!exported_) return;
  exported_ = false;
  data_ = nullptr;
  size_ = 0;
  PyBuffer_Release(&view_);
}

bool Held::copy_to(std::uint8_t* dst, std::size_t n) const {
  if (contiguous_) {
    if (n) std::memcpy(dst, data_, n);
    return true;
  }
  if (n == size_)
    return PyBuffer_ToContiguous(dst, const_cast<Py_buffer*>(&view_), static_cast<Py_ssize_t>(n),
                                 'C') == 0;
  // Part of a view that is not contiguous: the whole gathered, then cut.
  std::uint8_t* all = static_cast<std::uint8_t*>(PyMem_Malloc(size_ ? size_ : 1));
  if (!all) {
    PyErr_NoMemory();
    return false;
  }
  const bool done = PyBuffer_ToContiguous(all, const_cast<Py_buffer*>(&view_),
                                          static_cast<Py_ssize_t>(size_), 'C') == 0;
  if (done && n) std::memcpy(dst, all, n);
  PyMem_Free(all);
  return done;
}

// ---- calls that pause for signal handlers ------------------------------------------

bool signal_handlers_done(void* context) {
  LockReleased* released = static_cast<LockReleased*>(context);
  PyEval_RestoreThread(released->thread);
  const bool go = PyErr_CheckSignals() == 0;
  released->thread = PyEval_SaveThread();
  return go;
}

// ---- other arguments ---------------------------------------------------------

bool whole_seconds(PyObject* o, std::uint32_t* clock) {
#ifdef VARKEL_PY3
  Ref whole = Ref::steal(PyNumber_Long(o));
  if (!whole) return false;
  const unsigned long v = PyLong_AsUnsignedLongMask(whole.get());
#else
  Ref whole = Ref::steal(PyNumber_Int(o));
  if (!whole) return false;
  const unsigned long v = PyInt_AsUnsignedLongMask(whole.get());
#endif
  if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
  *clock = static_cast<std::uint32_t>(v);
  return true;
}

namespace {

// d[key] as a new reference; empty with no exception when it is missing.
// From 3.13 without borrowing: without the GIL another thread may drop a
// borrowed value at any time.
Ref dict_item(PyObject* d, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* value = nullptr;
  if (PyDict_GetItemRef(d, key, &value) < 0) PyErr_Clear();
  return Ref::steal(value);
#else
  return Ref::borrow(PyDict_GetItem(d, key));
#endif
}

}  // namespace

bool read_clock(State* st, std::uint32_t* clock) {
  Ref varkel = dict_item(PyImport_GetModuleDict(), st->name_varkel);
  if (!varkel || !PyModule_Check(varkel.get())) {
    varkel.reset(PyImport_Import(st->name_varkel));
    if (!varkel) return false;
  }
  Ref source;
  if (PyModule_Check(varkel.get()))
    source = dict_item(PyModule_GetDict(varkel.get()), st->name_time);
  if (!source) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed from the running frame
    if (builtins) source = dict_item(builtins, st->name_time);
  }
  if (!source) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "time");
    return false;
  }
  Ref read = Ref::steal(PyObject_GetAttr(source.get(), st->name_time));
  if (!read) return false;
  Ref now = Ref::steal(PyObject_CallObject(read.get(), nullptr));
  return now && whole_seconds(now.get(), clock);
}

}  // namespace tools
}  // namespace varkel
