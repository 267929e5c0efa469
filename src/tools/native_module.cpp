// varkel_tools._native: the module, from the functions and types of its
// parts (batch_calls.cpp, stream_types.cpp) and the constants of the core's
// layout. It starts when varkel_tools imports it, once the package has
// defined what the module takes from it (Header, MalformedMessage,
// checked_secrets).
#include "tools/native.h"

#include <varkel/cipher.h>
#include <varkel/framing.h>

namespace varkel {
namespace tools {

namespace {

const char kModuleDoc[] =
    "The native part of varkel_tools: the streams (Encryptor, Decryptor),\n"
    "the header reader and the batches (decrypt_many, encrypt_many), on the\n"
    "core's own functions.";

// The layout's constants, as the package exports them.
int add_constants(PyObject* module) {
  const struct {
    const char* name;
    long value;
  } constants[] = {
      {"TABLE_SIZE", static_cast<long>(cipher::kTableSize)},
      {"MIN_CHALLENGE", static_cast<long>(framing::kChallengeCells)},
      {"MAX_HEADER", static_cast<long>(framing::kMaxHeaderSize)},
      {"HEADER_SIZE", static_cast<long>(framing::kHeaderSize)},
      {"LENGTH_MASK", static_cast<long>(framing::kLengthMask)},
      {"START_MASK", static_cast<long>(framing::kStartMask)},
  };
  for (const auto& c : constants)
    if (PyModule_AddIntConstant(module, c.name, c.value) < 0) return -1;
  return 0;
}

// Adds the functions of table to module.
int add_functions(PyObject* module, PyMethodDef* table) {
#ifdef VARKEL_PY3
  return PyModule_AddFunctions(module, table);
#else
  Ref name = Ref::steal(PyString_FromString(PyModule_GetName(module)));
  if (!name) return -1;
  for (PyMethodDef* def = table; def->ml_name; ++def) {
    PyObject* function = PyCFunction_NewEx(def, module, name.get());
    if (!function || PyModule_AddObject(module, def->ml_name, function) < 0) return -1;
  }
  return 0;
#endif
}

// What the module takes from the package, which imports it.
int take_from_package(State* st) {
  Ref package = Ref::steal(PyImport_ImportModule("varkel_tools"));
  if (!package) return -1;
  st->header_type = PyObject_GetAttrString(package.get(), "Header");
  st->malformed = PyObject_GetAttrString(package.get(), "MalformedMessage");
  st->checked_secrets = PyObject_GetAttrString(package.get(), "checked_secrets");
  if (!st->header_type || !st->malformed || !st->checked_secrets) return -1;
  if (!PyType_Check(st->header_type) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(st->header_type), &PyTuple_Type)) {
    PyErr_SetString(PyExc_ImportError, "varkel_tools.Header must be a tuple type");
    return -1;
  }
  return 0;
}

int fill(PyObject* module, State* st) {
  st->name_varkel = PyText_InternFromString("varkel");
  st->name_time = PyText_InternFromString("time");
  if (!st->name_varkel || !st->name_time || add_constants(module) < 0 ||
      add_functions(module, batch_functions) < 0 || add_functions(module, header_functions) < 0 ||
      add_stream_types(module, st) < 0)
    return -1;
  return take_from_package(st);
}

#ifdef VARKEL_PY3

int exec_module(PyObject* module) { return fill(module, state_of_module(module)); }

#define VARKEL_STATE_OBJECTS(apply)                                                              \
  apply(name_varkel) apply(name_time) apply(header_type) apply(malformed) apply(checked_secrets) \
      apply(encryptor_type) apply(decryptor_type)

int traverse(PyObject* module, visitproc visit, void* arg) {
  State* s = state_of_module(module);
#define VARKEL_VISIT(field) Py_VISIT(s->field);
  if (s) VARKEL_STATE_OBJECTS(VARKEL_VISIT)
#undef VARKEL_VISIT
  return 0;
}

int clear(PyObject* module) {
  State* s = state_of_module(module);
#define VARKEL_CLEAR(field) Py_CLEAR(s->field);
  if (s) {
    VARKEL_STATE_OBJECTS(VARKEL_CLEAR)
  }
#undef VARKEL_CLEAR
  return 0;
}

void free_module(void* module) { clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // Everything the module holds is in its state: each interpreter, with a
    // lock of its own or not, gets a module of its own.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, nullptr},
};

#endif

}  // namespace

#ifdef VARKEL_PY3

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "varkel_tools._native",
    kModuleDoc,
    sizeof(State),
    nullptr,
    slots,
    traverse,
    clear,
    free_module,
};

#endif

}  // namespace tools
}  // namespace varkel

#ifdef VARKEL_PY3

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native(void) {
  return PyModuleDef_Init(&varkel::tools::module_def);
}

#else

extern "C" __attribute__((visibility("default"))) void init_native(void) {
  using namespace varkel::tools;
  PyObject* module = Py_InitModule4("_native", nullptr, kModuleDoc, nullptr, PYTHON_API_VERSION);
  if (module) fill(module, state_of_module(module));
}

#endif
