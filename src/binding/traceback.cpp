#include "binding/traceback.h"

#include "binding/module_state.h"

#include <cstdio>

namespace varkel {

#ifdef VARKEL_PY3

// Python 3.11 and later give an extension no way to set a frame's line
// number; the interpreter's own helper for entries of code without a frame
// does, on every Python 3.
void add_traceback(const char* name, int line) { _PyTraceback_Add(name, kSourceName, line); }

void add_method_traceback(const ModuleState&, Method m) {
  char name[64];
  std::snprintf(name, sizeof name, "varkel.EncTypeX.%s", kMethods[m].name);
  add_traceback(name, kMethods[m].firstline);
}

#else

void add_traceback(PyObject* code, PyObject* globals) {
  if (!code || !globals) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyFrameObject* frame =
      PyFrame_New(PyThreadState_GET(), reinterpret_cast<PyCodeObject*>(code), globals, nullptr);
  if (!frame) {
    // Out of memory for the entry: keep the original exception without it.
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return;
  }
  frame->f_lineno = reinterpret_cast<PyCodeObject*>(code)->co_firstlineno;
  PyErr_Restore(type, value, tb);
  PyTraceBack_Here(frame);
  Py_DECREF(frame);
}

void add_method_traceback(const ModuleState& st, Method m) {
  add_traceback(st.tb_codes[m], st.globals);
}

#endif

}  // namespace varkel
