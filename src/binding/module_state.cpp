#include "binding/module_state.h"

#include "binding/methods.h"
#include "binding/ref.h"

namespace varkel {

ModuleState module_state;

namespace {

const char* const kVarsInit_[] = {"self"};
const char* const kVarsDecrypt[] = {"self", "key", "validate", "data", "encxkey"};
const char* const kVarsEncrypt[] = {"self",    "key",        "validate", "data",
                                    "tmp_len", "keylen",     "vallen",   "rnd",
                                    "i",       "header_len", "header",   "encxkey"};
const char* const kVarsInit[] = {"self", "encxkey",  "key",        "validate",
                                 "data", "data_len", "header_len", "data_start"};
const char* const kVarsFuncx[] = {"self", "encxkey", "key",    "validate",
                                  "data", "datalen", "keylen", "i"};
const char* const kVarsFunc4[] = {"self", "encxkey", "id", "idlen", "i", "n1", "n2", "t1", "t2"};
const char* const kVarsFunc5[] = {"self", "encxkey", "cnt",    "id", "idlen", "n1",
                                  "n2",   "mask",    "doLoop", "i",  "tmp"};
const char* const kVarsFunc6[] = {"self", "encxkey", "data", "data_len", "i"};
const char* const kVarsFunc7[] = {"self", "encxkey", "d", "a", "b", "c"};

template <int N>
constexpr int count(const char* const (&)[N]) {
  return N;
}

}  // namespace

#define VARS(v) v, count(v)
const MethodSpec kMethods[kMethodCount] = {
    {"__init__", 1, VARS(kVarsInit_), 25, nullptr},
    {"decrypt", 4, VARS(kVarsDecrypt), 28, py_decrypt},
    {"encrypt", 4, VARS(kVarsEncrypt), 39, py_encrypt},
    {"init", 5, VARS(kVarsInit), 78, py_init},
    {"enctypex_funcx", 6, VARS(kVarsFuncx), 97, py_enctypex_funcx},
    {"func4", 4, VARS(kVarsFunc4), 106, py_func4},
    {"func5", 7, VARS(kVarsFunc5), 127, py_func5},
    {"func6", 4, VARS(kVarsFunc6), 159, py_func6},
    {"func7", 3, VARS(kVarsFunc7), 164, py_func7},
    {"func6e", 4, VARS(kVarsFunc6), 218, py_func6e},
    {"func7e", 3, VARS(kVarsFunc7), 223, py_func7e},
};
#undef VARS

int create_names_and_constants() {
  static const long kValues[kConstCount] = {0,      1,       2,   7,   8,   23,  234, 236, 255,
                                            214013, 2531011, 256, 257, 258, 259, 260, -1};
  for (int i = 0; i < kConstCount; ++i) {
    PyObject* v = PyInt_FromLong(kValues[i]);
    if (!v) return -1;
    Py_XSETREF(module_state.consts[i], v);
  }
  for (int m = 0; m < kMethodCount; ++m) {
    PyObject* s = PyText_InternFromString(kMethods[m].name);
    // The step lookups read the name's hash as the string holds it.
    if (!s || PyObject_Hash(s) == -1) return -1;
    Py_XSETREF(module_state.method_names[m], s);
  }
  struct {
    PyObject** slot;
    const char* text;
  } names[] = {
      {&module_state.name_module, "varkel"},
      {&module_state.name_time, "time"},
      {&module_state.name_import, "__import__"},
  };
  for (auto& n : names) {
    PyObject* s = PyText_InternFromString(n.text);
    if (!s) return -1;
    Py_XSETREF(*n.slot, s);
  }
  return 0;
}

namespace {

#ifdef VARKEL_PY3
// Python 3's code objects change their layout from one minor version to the
// next; an empty one made for the name and first line, with its parameters
// and locals replaced through code.replace, is the same on all of them.
PyObject* new_code(const MethodSpec& s, PyObject* filename, PyObject* name, PyObject* varnames) {
  Ref empty = Ref::steal(
      reinterpret_cast<PyObject*>(PyCode_NewEmpty(PyText_AsChars(filename), s.name, s.firstline)));
  if (!empty) return nullptr;
  Ref replace = Ref::steal(PyObject_GetAttrString(empty.get(), "replace"));
  Ref no_args = Ref::steal(PyTuple_New(0));
  Ref fields = Ref::steal(Py_BuildValue(
      "{s:i,s:i,s:i,s:O,s:O}", "co_argcount", s.argcount, "co_nlocals", s.nvarnames, "co_flags",
      CO_OPTIMIZED | CO_NEWLOCALS, "co_varnames", varnames, "co_name", name));
  if (!replace || !no_args || !fields) return nullptr;
  return PyObject_Call(replace.get(), no_args.get(), fields.get());
}
#else
PyObject* new_code(const MethodSpec& s, PyObject* filename, PyObject* name, PyObject* varnames) {
  Ref empty_bytes = Ref::steal(PyString_FromStringAndSize(nullptr, 0));
  Ref empty_tuple = Ref::steal(PyTuple_New(0));
  if (!empty_bytes || !empty_tuple) return nullptr;
  PyObject* const no_code = empty_bytes.get();
  PyObject* const none = empty_tuple.get();
  return reinterpret_cast<PyObject*>(
      PyCode_New(s.argcount, s.nvarnames, 0, CO_OPTIMIZED | CO_NEWLOCALS, no_code, none, none,
                 varnames, none, none, filename, name, s.firstline, no_code));
}
#endif

}  // namespace

int create_code_objects(PyObject* filename) {
  for (int m = 0; m < kMethodCount; ++m) {
    const MethodSpec& s = kMethods[m];
    Ref varnames = Ref::steal(PyTuple_New(s.nvarnames));
    if (!varnames) return -1;
    for (int i = 0; i < s.nvarnames; ++i) {
      PyObject* v = PyText_InternFromString(s.varnames[i]);
      if (!v) return -1;
      PyTuple_SET_ITEM(varnames.get(), i, v);  // the tuple takes v
    }
    PyObject* code = new_code(s, filename, module_state.method_names[m], varnames.get());
    if (!code) return -1;
    Py_XSETREF(module_state.codes[m], code);
#ifndef VARKEL_PY3
    // Python 3 makes the entry's code object itself (see traceback.cpp).
    char tb_name[64];
    PyOS_snprintf(tb_name, sizeof tb_name, "varkel.EncTypeX.%s", s.name);
    PyObject* tb = reinterpret_cast<PyObject*>(
        PyCode_NewEmpty(PyString_AS_STRING(filename), tb_name, s.firstline));
    if (!tb) return -1;
    Py_XSETREF(module_state.tb_codes[m], tb);
#endif
  }
  return 0;
}

}  // namespace varkel
