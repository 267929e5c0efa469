// The module's entry point and start-up sequence.
#include "binding/function.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "binding/state.h"
#include "binding/traceback.h"
#include "binding/version_check.h"

#include <cstring>

namespace varkel {
namespace {

// File name carried by the method code objects and traceback entries.
constexpr const char kSourceName[] = "<varkel>";

int check_version() {
  char built_for[4];
  PyOS_snprintf(built_for, sizeof built_for, "%d.%d", PY_MAJOR_VERSION,
                PY_MINOR_VERSION);
  const char* running = Py_GetVersion();
  if (!version_mismatch(built_for, running)) return 0;
  char message[200];
  version_warning(message, sizeof message, built_for, "varkel", running);
  return PyErr_WarnEx(nullptr, message, 1);
}

// Binds `import time` into the module namespace, as the statement does it:
// __builtin__.__import__(name, globals, {}, [], -1).
int import_time() {
  Ref import = Ref::steal(PyObject_GetAttr(module_state.builtins, module_state.name_import));
  if (!import) return -1;
  Ref empty_dict = Ref::steal(PyDict_New());
  Ref empty_list = Ref::steal(PyList_New(0));
  if (!empty_dict || !empty_list) return -1;
  Ref mod = Ref::steal(PyObject_CallFunctionObjArgs(
      import.get(), module_state.name_time, module_state.globals, empty_dict.get(), empty_list.get(),
      cint(kMinusOne), nullptr));
  if (!mod) return -1;
  return PyDict_SetItem(module_state.globals, module_state.name_time, mod.get());
}

// The interpreter's own range is the builtin function of that name that the
// __builtin__ module was made with; whatever else was bound there before the
// import is called wherever the steps call range.
bool is_builtin_range(PyObject* range) {
  if (!PyCFunction_Check(range) || PyCFunction_GET_SELF(range)) return false;
  PyCFunctionObject* f = reinterpret_cast<PyCFunctionObject*>(range);
  return f->m_module && PyString_CheckExact(f->m_module) &&
         std::strcmp(PyString_AS_STRING(f->m_module), "__builtin__") == 0 &&
         std::strcmp(f->m_ml->ml_name, "range") == 0;
}

int create_class() {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return -1;
  if (PyDict_SetItemString(dict.get(), "__module__", module_state.name_module) < 0) return -1;
  Ref qualname = Ref::steal(PyString_FromString("EncTypeX"));
  if (!qualname ||
      PyDict_SetItemString(dict.get(), "__qualname__", qualname.get()) < 0)
    return -1;
  if (PyType_Ready(&FunctionType) < 0) return -1;
  for (int m = 0; m < kMethodCount; ++m) {
    PyObject* f = new_function(static_cast<Method>(m), module_state.globals);
    if (!f) return -1;
    Py_XSETREF(module_state.functions[m], f);
    if (PyDict_SetItem(dict.get(), module_state.method_names[m], f) < 0) return -1;
  }
  Ref bases = Ref::steal(PyTuple_New(0));
  if (!bases) return -1;
  Ref cls = Ref::steal(PyClass_New(bases.get(), dict.get(), qualname.get()));
  if (!cls) return -1;
  return PyDict_SetItemString(module_state.globals, "EncTypeX", cls.get());
}

int start_up() {
  // The module's own namespace holds __builtins__ first, so that traceback
  // entries made from here on find them.
  if (PyObject_SetAttrString(module_state.module, "__builtins__", module_state.builtins) < 0) return -1;
  if (create_names_and_constants() < 0) return -1;
  PyObject* range = PyObject_GetAttrString(module_state.builtins, "range");
  if (!range) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "range");
    return -1;
  }
  Py_XSETREF(module_state.range, range);
  module_state.range_is_builtin = is_builtin_range(range);
  Ref filename = Ref::steal(PyString_FromString(kSourceName));
  if (!filename || create_code_objects(filename.get()) < 0) return -1;
  if (import_time() < 0) return -1;
  if (create_class() < 0) return -1;
  Ref test = Ref::steal(PyDict_New());
  if (!test) return -1;
  return PyDict_SetItemString(module_state.globals, "__test__", test.get());
}

PyMethodDef no_functions[] = {{nullptr, nullptr, 0, nullptr}};

}  // namespace
}  // namespace varkel

extern "C" __attribute__((visibility("default"))) void initvarkel(void) {
  using namespace varkel;
  if (check_version() < 0) return;
  // Borrowed from sys.modules, which keeps it; held here for the start-up.
  Ref module = Ref::borrow(
      Py_InitModule4("varkel", no_functions, nullptr, nullptr, 1013));
  if (!module) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init varkel");
    return;
  }
  module_state.module = module.get();
  module_state.globals = PyModule_GetDict(module.get());
  module_state.builtins = PyImport_AddModule("__builtin__");
  if (module_state.builtins && start_up() == 0) return;
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init varkel");
  // The traceback entry "init varkel"; if even that cannot be made, the
  // start-up failure is kept without it.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Ref code = Ref::steal(
      reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceName, "init varkel", 1)));
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  add_traceback(code.get(), module_state.globals);
}
