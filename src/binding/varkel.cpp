// The module's entry point and start-up sequence.
#include "binding/dispatch.h"
#include "binding/function.h"
#include "binding/module_state.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "binding/traceback.h"
#include "binding/version_check.h"

#include <cstring>
#include <new>

namespace varkel {
namespace {

#ifdef VARKEL_PY3
constexpr bool kWholeMinor = true;
#else
constexpr bool kWholeMinor = false;
#endif

// Python 2.7 warns about another interpreter version and goes on. Python 3
// refuses it before anything is created: its object layouts change between
// minor versions, and between the builds with and without the GIL. Only calls whose form every
// Python 3 shares run before the check.
int check_version() {
  char built_for[kVersionTextSize];
#ifdef Py_GIL_DISABLED
  const char* abi = "t";
#else
  const char* abi = "";
#endif
  PyOS_snprintf(built_for, sizeof built_for, "%d.%d%s", PY_MAJOR_VERSION, PY_MINOR_VERSION, abi);
  const char* running = Py_GetVersion();
  if (!version_mismatch(built_for, running, kWholeMinor)) return 0;
  char message[200];
#ifdef VARKEL_PY3
  version_refusal(message, sizeof message, built_for, "varkel", running);
  PyErr_SetString(PyExc_ImportError, message);
  return -1;
#else
  version_warning(message, sizeof message, built_for, "varkel", running, kWholeMinor);
  return PyErr_WarnEx(nullptr, message, 1);
#endif
}

// Binds `import time` into the module namespace, as the statement does it:
// __import__(name, globals, {}, [], level) of the builtins, with the level
// of an import that is not relative (-1 on Python 2.7, 0 on Python 3).
int import_time(ModuleState& st) {
  Ref import = Ref::steal(PyObject_GetAttr(st.builtins, st.name_import));
  if (!import) return -1;
  Ref empty_dict = Ref::steal(PyDict_New());
  Ref empty_list = Ref::steal(PyList_New(0));
  if (!empty_dict || !empty_list) return -1;
  Ref mod = Ref::steal(PyObject_CallFunctionObjArgs(import.get(), st.name_time, st.globals,
                                                    empty_dict.get(), empty_list.get(),
                                                    cint(st, VARKEL_IMPORT_LEVEL), nullptr));
  if (!mod) return -1;
  return PyDict_SetItem(st.globals, st.name_time, mod.get());
}

// The interpreter's own range is the builtin of that name that the builtins
// module was made with (on Python 3 the range type itself); whatever else was
// bound there before the import is called wherever the steps call range.
bool is_builtin_range(PyObject* range) {
#ifdef VARKEL_PY3
  return range == reinterpret_cast<PyObject*>(&PyRange_Type);
#else
  if (!PyCFunction_Check(range) || PyCFunction_GET_SELF(range)) return false;
  PyCFunctionObject* f = reinterpret_cast<PyCFunctionObject*>(range);
  return f->m_module && PyString_CheckExact(f->m_module) &&
         std::strcmp(PyString_AS_STRING(f->m_module), "__builtin__") == 0 &&
         std::strcmp(f->m_ml->ml_name, "range") == 0;
#endif
}

int create_class(ModuleState& st) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return -1;
  if (PyDict_SetItemString(dict.get(), "__module__", st.name_module) < 0) return -1;
  Ref qualname = Ref::steal(PyText_FromString("EncTypeX"));
  if (!qualname || PyDict_SetItemString(dict.get(), "__qualname__", qualname.get()) < 0) return -1;
  for (int m = 0; m < kMethodCount; ++m) {
    PyObject* f = new_function(st, static_cast<Method>(m), st.globals);
    if (!f) return -1;
    Py_XSETREF(st.functions[m], f);
    if (PyDict_SetItem(dict.get(), st.method_names[m], f) < 0) return -1;
  }
  Ref bases = Ref::steal(PyTuple_New(0));
  if (!bases) return -1;
#ifdef VARKEL_PY3
  // An ordinary class, made as the class statement makes it: type(name,
  // bases, namespace), which takes __qualname__ out of the namespace.
  Ref cls = Ref::steal(PyObject_CallFunctionObjArgs(
      reinterpret_cast<PyObject*>(&PyType_Type), qualname.get(), bases.get(), dict.get(), nullptr));
#else
  Ref cls = Ref::steal(PyClass_New(bases.get(), dict.get(), qualname.get()));
#endif
  if (!cls) return -1;
  return PyDict_SetItemString(st.globals, "EncTypeX", cls.get());
}

int start_up(ModuleState& st) {
  // The module's own namespace holds __builtins__ first, so that traceback
  // entries made from here on find them.
  if (PyObject_SetAttrString(st.module, "__builtins__", st.builtins) < 0) return -1;
  if (create_names_and_constants(st) < 0) return -1;
#ifdef VARKEL_PY3
  if (start_lookups(&st) < 0) return -1;
#endif
  if (create_function_type(st) < 0) return -1;
  PyObject* range = PyObject_GetAttrString(st.builtins, "range");
  if (!range) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "range");
    return -1;
  }
  Py_XSETREF(st.range, range);
  st.range_is_builtin = is_builtin_range(range);
  Ref filename = Ref::steal(PyText_FromString(kSourceName));
  if (!filename || create_code_objects(st, filename.get()) < 0) return -1;
  if (import_time(st) < 0) return -1;
  if (create_class(st) < 0) return -1;
  Ref test = Ref::steal(PyDict_New());
  if (!test) return -1;
  return PyDict_SetItemString(st.globals, "__test__", test.get());
}

// A start-up failure keeps its exception and gains the traceback entry
// "init varkel"; if even that cannot be made, the failure is kept without it.
void fail_start_up(const ModuleState& st) {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init varkel");
#ifdef VARKEL_PY3
  (void)st;
  add_traceback("init varkel", 1);
#else
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Ref code =
      Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceName, "init varkel", 1)));
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  add_traceback(code.get(), st.globals);
#endif
}

PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};

#ifdef VARKEL_PY3

// Python 3 starts the module in two phases (PEP 489): the interpreter makes
// the module object with room for its state, then runs exec_module on it.
// Each interpreter that imports the module so has a state of its own.
ModuleState* state_of(PyObject* module) {
  return static_cast<ModuleState*>(PyModule_GetState(module));
}

// The import sets __file__ before the module runs; the namespace keeps it
// after what start-up binds, where it was when the module was made in one
// phase. 0 or -1.
int file_name_last(PyObject* globals) {
  Ref file = Ref::borrow(PyDict_GetItemString(globals, "__file__"));
  if (!file) return 0;
  if (PyDict_DelItemString(globals, "__file__") < 0) return -1;
  return PyDict_SetItemString(globals, "__file__", file.get());
}

int exec_module(PyObject* module) {
  ModuleState& st = *new (state_of(module)) ModuleState();
  st.module = module;
  st.globals = PyModule_GetDict(module);
  st.builtins = PyImport_AddModule(VARKEL_BUILTINS_MODULE);
  if (st.builtins && start_up(st) == 0 && file_name_last(st.globals) == 0) return 0;
  fail_start_up(st);
  return -1;
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
  ModuleState* s = state_of(module);
  return s ? traverse_state(s, visit, arg) : 0;
}

int clear_module(PyObject* module) {
  if (ModuleState* s = state_of(module)) {
    stop_lookups(s);
    clear_state(s);
  }
  return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // Nothing of one interpreter's module is reachable from another's, and
    // what the process shares (the method table, the core) is never
    // written: each interpreter may run it under a lock of its own.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_GIL_DISABLED
    // Threads may call the module at once without the interpreter lock: the
    // state is written only at start-up, the remembered road choice is read
    // and written as a sequence lock, and a native road holds what it checked
    // (a buffer export or the object's lock) until it is done with it.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "varkel",             // m_name
    nullptr,              // m_doc
    sizeof(ModuleState),  // m_size: the state of one interpreter's module
    no_functions,         // m_methods
    module_slots,
    traverse_module,
    clear_module,
    free_module,
};

#endif

}  // namespace
}  // namespace varkel

#ifdef VARKEL_PY3

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_varkel(void) {
  using namespace varkel;
  if (check_version() < 0) return nullptr;
  return PyModuleDef_Init(&module_def);
}

#else

extern "C" __attribute__((visibility("default"))) void initvarkel(void) {
  using namespace varkel;
  if (check_version() < 0) return;
  // Borrowed from sys.modules, which keeps it; held here for the start-up.
  Ref module = Ref::borrow(Py_InitModule4("varkel", no_functions, nullptr, nullptr, 1013));
  if (!module) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init varkel");
    return;
  }
  ModuleState& st = the_single_state;
  st.module = module.get();
  st.globals = PyModule_GetDict(module.get());
  st.builtins = PyImport_AddModule(VARKEL_BUILTINS_MODULE);
  if (st.builtins && start_up(st) == 0) return;
  fail_start_up(st);
}

#endif
