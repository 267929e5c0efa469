#include "binding/traceback.h"

namespace varkel {

void add_traceback(PyObject* code, PyObject* globals) {
  if (!code || !globals) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyFrameObject* frame = PyFrame_New(PyThreadState_GET(),
                                     reinterpret_cast<PyCodeObject*>(code),
                                     globals, nullptr);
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

void add_method_traceback(Method m) { add_traceback(module_state.tb_codes[m], module_state.globals); }

}  // namespace varkel
