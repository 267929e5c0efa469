#include "binding/module_state.h"

#include "binding/ref.h"

namespace varkel {

#ifndef VARKEL_PY3
ModuleState the_single_state;
#endif

int create_names_and_constants(ModuleState& st) {
  for (int i = 0; i < kConstCount; ++i) {
    PyObject* v = PyInt_FromLong(kConstValues[i]);
    if (!v) return -1;
    Py_XSETREF(st.consts[i], v);
  }
  for (int m = 0; m < kMethodCount; ++m) {
    PyObject* s = PyText_InternFromString(kMethods[m].name);
    // The step lookups read the name's hash as the string holds it.
    if (!s || PyObject_Hash(s) == -1) return -1;
    Py_XSETREF(st.method_names[m], s);
  }
  struct {
    PyObject** slot;
    const char* text;
  } names[] = {
      {&st.name_module, "varkel"},
      {&st.name_time, "time"},
      {&st.name_import, "__import__"},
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
PyObject* new_code(const MethodRow& s, PyObject* filename, PyObject* name, PyObject* varnames) {
  Ref empty = Ref::steal(
      reinterpret_cast<PyObject*>(PyCode_NewEmpty(PyText_AsChars(filename), s.name, s.firstline)));
  if (!empty) return nullptr;
  Ref replace = Ref::steal(PyObject_GetAttrString(empty.get(), "replace"));
  Ref no_args = Ref::steal(PyTuple_New(0));
  Ref fields = Ref::steal(Py_BuildValue(
      "{s:i,s:i,s:i,s:O,s:O}", "co_argcount", s.argcount(), "co_nlocals", s.nvarnames(), "co_flags",
      CO_OPTIMIZED | CO_NEWLOCALS, "co_varnames", varnames, "co_name", name));
  if (!replace || !no_args || !fields) return nullptr;
  return PyObject_Call(replace.get(), no_args.get(), fields.get());
}
#else
PyObject* new_code(const MethodRow& s, PyObject* filename, PyObject* name, PyObject* varnames) {
  Ref empty_bytes = Ref::steal(PyString_FromStringAndSize(nullptr, 0));
  Ref empty_tuple = Ref::steal(PyTuple_New(0));
  if (!empty_bytes || !empty_tuple) return nullptr;
  PyObject* const no_code = empty_bytes.get();
  PyObject* const none = empty_tuple.get();
  return reinterpret_cast<PyObject*>(
      PyCode_New(s.argcount(), s.nvarnames(), 0, CO_OPTIMIZED | CO_NEWLOCALS, no_code, none, none,
                 varnames, none, none, filename, name, s.firstline, no_code));
}
#endif

}  // namespace

int create_code_objects(ModuleState& st, PyObject* filename) {
  for (int m = 0; m < kMethodCount; ++m) {
    const MethodRow& s = kMethods[m];
    Ref varnames = Ref::steal(PyTuple_New(s.nvarnames()));
    if (!varnames) return -1;
    for (int i = 0; i < s.nvarnames(); ++i) {
      PyObject* v = PyText_InternFromString(s.varname(i));
      if (!v) return -1;
      PyTuple_SET_ITEM(varnames.get(), i, v);  // the tuple takes v
    }
    PyObject* code = new_code(s, filename, st.method_names[m], varnames.get());
    if (!code) return -1;
    Py_XSETREF(st.codes[m], code);
#ifndef VARKEL_PY3
    // Python 3 makes the entry's code object itself (see traceback.cpp).
    char tb_name[64];
    PyOS_snprintf(tb_name, sizeof tb_name, "varkel.EncTypeX.%s", s.name);
    PyObject* tb = reinterpret_cast<PyObject*>(
        PyCode_NewEmpty(PyString_AS_STRING(filename), tb_name, s.firstline));
    if (!tb) return -1;
    Py_XSETREF(st.tb_codes[m], tb);
#endif
  }
  return 0;
}

// Py_VISIT skips null slots, so a partly filled state can be traversed, and returns early when
// visit gives a nonzero result. The module and its globals are left out because they are borrowed:
// visiting them would report references the state does not own.
int traverse_state(ModuleState* s, visitproc visit, void* arg) {
  Py_VISIT(s->range);
  Py_VISIT(s->name_module);
  Py_VISIT(s->name_time);
  Py_VISIT(s->name_import);
  for (PyObject* o : s->method_names) Py_VISIT(o);
  for (PyObject* o : s->consts) Py_VISIT(o);
  for (PyObject* o : s->codes) Py_VISIT(o);
  for (PyObject* o : s->tb_codes) Py_VISIT(o);
  for (PyObject* o : s->functions) Py_VISIT(o);
  Py_VISIT(s->function_type);
  return 0;
}

// Py_CLEAR empties a slot before dropping its object, so code run by that drop cannot reach it
// through the state, and a second call does nothing. The loops bind by reference for this reason;
// a copy would leave the slot dangling.
void clear_state(ModuleState* s) {
  Py_CLEAR(s->range);
  Py_CLEAR(s->name_module);
  Py_CLEAR(s->name_time);
  Py_CLEAR(s->name_import);
  for (PyObject*& o : s->method_names) Py_CLEAR(o);
  for (PyObject*& o : s->consts) Py_CLEAR(o);
  for (PyObject*& o : s->codes) Py_CLEAR(o);
  for (PyObject*& o : s->tb_codes) Py_CLEAR(o);
  for (PyObject*& o : s->functions) Py_CLEAR(o);
  Py_CLEAR(s->function_type);
}

}  // namespace varkel
