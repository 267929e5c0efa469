#include "binding/function.h"

#include <cstring>

#include <structmember.h>

#include "binding/ref.h"
#include "binding/traceback.h"

namespace varkel {

namespace {

struct FunctionObject {
  PyObject_HEAD
#ifdef VARKEL_PY3
  vectorcallfunc vectorcall;
#endif
  ModuleState* state;  // the state of the module that made it, handed to the body
#ifdef VARKEL_PY3
  PyObject* owner;  // that module, which holds the state
#endif
  Method method;
  PyObject* name;         // __name__, func_name
  PyObject* qualname;     // __qualname__
  PyObject* module;       // __module__
  PyObject* doc;          // __doc__, func_doc
  PyObject* code;         // __code__, func_code
  PyObject* globals;      // __globals__, func_globals
  PyObject* dict;         // __dict__, func_dict (created when first asked for)
  PyObject* annotations;  // __annotations__ on Python 3 (created when first asked for)
  PyObject* init_impl;    // __init__ only: the builtin that checks its argument
};

inline FunctionObject* as_function(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

// ---- argument binding ---------------------------------------------------------

void positional_count_error(const MethodRow& s, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               s.name, "exactly", static_cast<Py_ssize_t>(s.argcount()),
               s.argcount() == 1 ? "" : "s", given);
}

bool text_equals(PyObject* key, const char* name) {
#ifdef VARKEL_PY3
  return PyUnicode_CompareWithASCIIString(key, name) == 0;
#else
  const std::size_t n = std::strlen(name);
  if (PyString_Check(key)) {
    return static_cast<std::size_t>(PyString_GET_SIZE(key)) == n &&
           std::memcmp(PyString_AS_STRING(key), name, n) == 0;
  }
  if (static_cast<std::size_t>(PyUnicode_GET_SIZE(key)) != n) return false;
  const Py_UNICODE* u = PyUnicode_AS_UNICODE(key);
  for (std::size_t i = 0; i < n; ++i) {
    if (u[i] != static_cast<Py_UNICODE>(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
#endif
}

inline bool is_text(PyObject* key) {
#ifdef VARKEL_PY3
  return PyUnicode_Check(key);
#else
  return PyString_Check(key) || PyUnicode_Check(key);
#endif
}

// The parameter that a keyword names, by its text: its index, -1 for no
// parameter, -2 for a keyword that is no string.
int param_index(const MethodRow& s, PyObject* key) {
  if (!is_text(key)) return -2;
  for (int i = 0; i < s.argcount(); ++i) {
    if (text_equals(key, s.varname(i))) return i;
  }
  return -1;
}

// The keywords of a call, in the order the caller gave them: a dictionary
// (a call with an argument tuple) or names with their values (a vectorcall).
class DictKeywords {
 public:
  explicit DictKeywords(PyObject* kw) : kw_(kw) {}
  Py_ssize_t size() const { return PyDict_Size(kw_); }
  bool next(Py_ssize_t* pos, PyObject** key, PyObject** value) const {
    return PyDict_Next(kw_, pos, key, value) != 0;
  }

 private:
  PyObject* kw_;
};

class ArrayKeywords {
 public:
  ArrayKeywords(PyObject* names, PyObject* const* values) : names_(names), values_(values) {}
  Py_ssize_t size() const { return PyTuple_GET_SIZE(names_); }
  bool next(Py_ssize_t* pos, PyObject** key, PyObject** value) const {
    if (*pos >= size()) return false;
    *key = PyTuple_GET_ITEM(names_, *pos);
    *value = values_[*pos];
    ++*pos;
    return true;
  }

 private:
  PyObject* names_;
  PyObject* const* values_;
};

// The value of the first keyword whose text is parameter i's name, or NULL;
// *found is that keyword.
template <typename Keywords>
PyObject* find_keyword(const MethodRow& s, const Keywords& kw, int i, PyObject** found) {
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (kw.next(&pos, &key, &value)) {
    if (is_text(key) && text_equals(key, s.varname(i))) {
      *found = key;
      return value;
    }
  }
  return nullptr;
}

// A keyword as bytes for a message: byte strings as they are, unicode in the
// default encoding with unencodable characters replaced.
Ref keyword_text(PyObject* key) {
  if (PyBytes_Check(key)) return Ref::borrow(key);
  return Ref::steal(PyUnicode_AsEncodedString(key, PyUnicode_GetDefaultEncoding(), "replace"));
}

void keyword_error(const MethodRow& s, PyObject* key, bool duplicate) {
  Ref text = keyword_text(key);
  if (!text) return;
  if (duplicate) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%s'", s.name,
                 PyBytes_AS_STRING(text.get()));
  } else {
    PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%.200s'", s.name,
                 PyBytes_AS_STRING(text.get()));
  }
}

// Binds npos positional arguments and the keywords to the parameters, and
// calls the body.
template <typename Keywords>
PyObject* call_with_keywords(ModuleState& st, const MethodRow& s, PyObject* const* args,
                             Py_ssize_t npos, const Keywords& kw) {
  if (npos > s.argcount()) {
    positional_count_error(s, npos);
    return nullptr;
  }
  PyObject* bound[kMaxParams];
  for (Py_ssize_t i = 0; i < npos; ++i) bound[i] = args[i];
  Py_ssize_t by_keyword = 0;
  PyObject* filled_by[kMaxParams];
  for (int i = static_cast<int>(npos); i < s.argcount(); ++i) {
    bound[i] = find_keyword(s, kw, i, &filled_by[i]);
    if (!bound[i]) {
      positional_count_error(s, i);
      return nullptr;
    }
    ++by_keyword;
  }
  if (kw.size() > by_keyword) {
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (kw.next(&pos, &key, &value)) {
      const int idx = param_index(s, key);
      // The keyword that filled a parameter above; another of the same
      // text (a string subclass hashing apart) gives that parameter twice.
      if (idx >= npos && key == filled_by[idx]) continue;
      if (idx == -2) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s.name);
      } else {
        keyword_error(s, key, idx >= 0);
      }
      return nullptr;
    }
  }
  // The keyword dictionary may be the caller's own and change while the body
  // runs Python code: hold the values taken from it.
  Ref held[kMaxParams];
  for (int i = static_cast<int>(npos); i < s.argcount(); ++i) held[i] = Ref::borrow(bound[i]);
  return s.body(st, bound);
}

// A call of a method with its arguments in an array, and the keywords if
// there are any; the traceback entry of the method on failure.
template <typename Keywords>
PyObject* call_method(ModuleState& st, Method m, PyObject* const* args, Py_ssize_t npos,
                      const Keywords* kw) {
  const MethodRow& s = kMethods[m];
  PyObject* result;
  if (!kw || kw->size() == 0) {
    if (npos != s.argcount()) {
      positional_count_error(s, npos);
      result = nullptr;
    } else {
      result = s.body(st, args);
    }
  } else {
    result = call_with_keywords(st, s, args, npos, *kw);
  }
  if (!result) add_method_traceback(st, m);
  return result;
}

PyObject* function_call(PyObject* self, PyObject* args, PyObject* kw) {
  FunctionObject* f = as_function(self);
  // __init__ takes the interpreter's own check for one-argument builtins,
  // whose refusal carries no entry of the module's.
  if (!kMethods[f->method].body) return PyObject_Call(f->init_impl, args, kw);
  PyObject* const* items = &PyTuple_GET_ITEM(args, 0);
  const Py_ssize_t npos = PyTuple_GET_SIZE(args);
  if (!kw) return call_method<DictKeywords>(*f->state, f->method, items, npos, nullptr);
  if (!PyDict_Check(kw)) {
    PyErr_BadInternalCall();
    add_method_traceback(*f->state, f->method);
    return nullptr;
  }
  const DictKeywords keywords(kw);
  return call_method(*f->state, f->method, items, npos, &keywords);
}

#ifdef VARKEL_PY3
// The same call with the arguments in an array (PEP 590), as the interpreter
// makes most calls: no argument tuple, and no keyword dictionary.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames) {
  FunctionObject* f = as_function(self);
  if (!kMethods[f->method].body) {
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(f->init_impl, args, nargsf, kwnames);
#else
    return _PyObject_Vectorcall(f->init_impl, args, nargsf, kwnames);
#endif
  }
  const Py_ssize_t npos = PyVectorcall_NARGS(nargsf);
  if (!kwnames) return call_method<ArrayKeywords>(*f->state, f->method, args, npos, nullptr);
  const ArrayKeywords keywords(kwnames, args + npos);
  return call_method(*f->state, f->method, args, npos, &keywords);
}
#endif

PyObject* init_noop(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyMethodDef init_def = {"__init__", init_noop, METH_O, nullptr};

// ---- the type ---------------------------------------------------------------

// Bound through an instance; through the class, unbound on Python 2.7 and
// the function itself on Python 3, as the interpreter's own functions are.
PyObject* function_descr_get(PyObject* f, PyObject* obj, PyObject* type) {
  if (obj == Py_None) obj = nullptr;
#ifdef VARKEL_PY3
  (void)type;
  if (!obj) {
    Py_INCREF(f);
    return f;
  }
  return PyMethod_New(f, obj);
#else
  return PyMethod_New(f, obj, type);
#endif
}

PyObject* function_repr(PyObject* self) {
  FunctionObject* f = as_function(self);
  const char* qualname = PyText_Check(f->qualname) ? PyText_AsChars(f->qualname) : nullptr;
  if (!qualname) {
    PyErr_Clear();
    qualname = kMethods[f->method].name;
  }
  return PyText_FromFormat("<function %s at %p>", qualname, static_cast<void*>(self));
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
  FunctionObject* f = as_function(self);
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  Py_VISIT(f->module);
  Py_VISIT(f->doc);
  Py_VISIT(f->code);
  Py_VISIT(f->globals);
  Py_VISIT(f->dict);
  Py_VISIT(f->annotations);
  Py_VISIT(f->init_impl);
#ifdef VARKEL_PY3
  Py_VISIT(f->owner);
#if PY_VERSION_HEX >= 0x03090000
  Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
#endif
#endif
  return 0;
}

int function_clear(PyObject* self) {
  FunctionObject* f = as_function(self);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->module);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->code);
  Py_CLEAR(f->globals);
  Py_CLEAR(f->dict);
  Py_CLEAR(f->annotations);
  Py_CLEAR(f->init_impl);
#ifdef VARKEL_PY3
  Py_CLEAR(f->owner);
#endif
  return 0;
}

void function_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  function_clear(self);
#ifdef VARKEL_PY3
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_Del(self);
  Py_DECREF(type);
#else
  PyObject_GC_Del(self);
#endif
}

// __name__ and __qualname__: a text attribute that takes text only.
template <PyObject* FunctionObject::*field>
PyObject* get_text(PyObject* self, void*) {
  PyObject* v;
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  v = as_function(self)->*field;
  Py_INCREF(v);
  VARKEL_END_CRITICAL_SECTION();
  return v;
}

template <PyObject* FunctionObject::*field>
int set_text(PyObject* self, PyObject* value, void* closure) {
  if (!value || !PyText_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be set to a string object",
                 static_cast<const char*>(closure));
    return -1;
  }
  Py_INCREF(value);
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  Py_SETREF(as_function(self)->*field, value);
  VARKEL_END_CRITICAL_SECTION();
  return 0;
}

PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* get_dict(PyObject* self, void*) {
  FunctionObject* f = as_function(self);
  PyObject* d;
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  if (!f->dict) f->dict = PyDict_New();
  d = f->dict;
  Py_XINCREF(d);
  VARKEL_END_CRITICAL_SECTION();
  return d;
}

int set_dict(PyObject* self, PyObject* value, void*) {
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "function's dictionary may not be deleted");
    return -1;
  }
  if (!PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "setting function's dictionary to a non-dict");
    return -1;
  }
  Py_INCREF(value);
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  Py_XSETREF(as_function(self)->dict, value);
  VARKEL_END_CRITICAL_SECTION();
  return 0;
}

#ifdef VARKEL_PY3
// __annotations__: a dictionary, empty until set. With it and __kwdefaults__
// the object reads as a function to inspect, whose signature() then comes
// from __code__.
PyObject* get_annotations(PyObject* self, void*) {
  FunctionObject* f = as_function(self);
  PyObject* d;
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  if (!f->annotations) f->annotations = PyDict_New();
  d = f->annotations;
  Py_XINCREF(d);
  VARKEL_END_CRITICAL_SECTION();
  return d;
}

int set_annotations(PyObject* self, PyObject* value, void*) {
  if (value == Py_None) value = nullptr;
  if (value && !PyDict_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
    return -1;
  }
  Py_XINCREF(value);
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  Py_XSETREF(as_function(self)->annotations, value);
  VARKEL_END_CRITICAL_SECTION();
  return 0;
}
#endif

#define OFF(field) offsetof(FunctionObject, field)
PyMemberDef function_members[] = {
#ifndef VARKEL_PY3
    {const_cast<char*>("__module__"), T_OBJECT, OFF(module), 0, nullptr},
#endif
    {const_cast<char*>("__doc__"), T_OBJECT, OFF(doc), 0, nullptr},
#ifndef VARKEL_PY3
    {const_cast<char*>("func_doc"), T_OBJECT, OFF(doc), 0, nullptr},
    {const_cast<char*>("func_code"), T_OBJECT, OFF(code), READONLY, nullptr},
    {const_cast<char*>("func_globals"), T_OBJECT, OFF(globals), READONLY, nullptr},
#endif
    {const_cast<char*>("__code__"), T_OBJECT, OFF(code), READONLY, nullptr},
    {const_cast<char*>("__globals__"), T_OBJECT, OFF(globals), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
#undef OFF

PyGetSetDef function_getset[] = {
    {const_cast<char*>("__name__"), get_text<&FunctionObject::name>,
     set_text<&FunctionObject::name>, nullptr, const_cast<char*>("__name__")},
    {const_cast<char*>("__qualname__"), get_text<&FunctionObject::qualname>,
     set_text<&FunctionObject::qualname>, nullptr, const_cast<char*>("__qualname__")},
    {const_cast<char*>("__defaults__"), get_none, nullptr, nullptr, nullptr},
    {const_cast<char*>("__closure__"), get_none, nullptr, nullptr, nullptr},
    {const_cast<char*>("__dict__"), get_dict, set_dict, nullptr, nullptr},
#ifdef VARKEL_PY3
    {const_cast<char*>("__kwdefaults__"), get_none, nullptr, nullptr, nullptr},
    {const_cast<char*>("__annotations__"), get_annotations, set_annotations, nullptr, nullptr},
#else
    {const_cast<char*>("func_name"), get_text<&FunctionObject::name>,
     set_text<&FunctionObject::name>, nullptr, const_cast<char*>("__name__")},
    {const_cast<char*>("func_defaults"), get_none, nullptr, nullptr, nullptr},
    {const_cast<char*>("func_closure"), get_none, nullptr, nullptr, nullptr},
    {const_cast<char*>("func_dict"), get_dict, set_dict, nullptr, nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#ifdef VARKEL_PY3

// A function's __module__ is its own, as a member would be, while the
// namespace of the type (made from slots) names the type's module, so that
// type(f).__module__ is "varkel" as for a static type.
bool is_module_name(PyObject* name) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__module__") == 0;
}

PyObject* function_getattro(PyObject* self, PyObject* name) {
  if (!is_module_name(name)) return PyObject_GenericGetAttr(self, name);
  PyObject* v;
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  v = as_function(self)->module;
  if (!v) v = Py_None;
  Py_INCREF(v);
  VARKEL_END_CRITICAL_SECTION();
  return v;
}

int function_setattro(PyObject* self, PyObject* name, PyObject* value) {
  if (!is_module_name(name)) return PyObject_GenericSetAttr(self, name, value);
  Py_XINCREF(value);
  VARKEL_BEGIN_CRITICAL_SECTION(self);
  Py_XSETREF(as_function(self)->module, value);
  VARKEL_END_CRITICAL_SECTION();
  return 0;
}

// Python 3 makes the type for each interpreter, from its slots. It cannot be
// instantiated, subclassed or changed (3.8 and 3.9 have no flags for the
// last: there function_type_intact tells whether it was changed).
PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_call, reinterpret_cast<void*>(function_call)},
    {Py_tp_getattro, reinterpret_cast<void*>(function_getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(function_setattro)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_members, function_members},
    {Py_tp_getset, function_getset},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {0, nullptr},
};

#if PY_VERSION_HEX >= 0x03090000
constexpr unsigned long kVectorcallFlag = Py_TPFLAGS_HAVE_VECTORCALL;
#else
constexpr unsigned long kVectorcallFlag = _Py_TPFLAGS_HAVE_VECTORCALL;
#endif

PyType_Spec function_shape = {"varkel.function", sizeof(FunctionObject), 0,
                              // A call of k.method(...) passes k in front of the arguments without
                              // making a bound method, as for the interpreter's own functions.
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR
#if PY_VERSION_HEX >= 0x030A0000
                                  | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION
#endif
                              ,
                              function_slots};

}  // namespace

int create_function_type(ModuleState& st) {
  PyObject* made = PyType_FromSpec(&function_shape);
  if (!made) return -1;
  PyTypeObject* t = reinterpret_cast<PyTypeObject*>(made);
  // Set on the made type: the slot list has no entries for these offsets on
  // every version.
  t->tp_dictoffset = offsetof(FunctionObject, dict);
  t->tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
  t->tp_flags |= kVectorcallFlag;
#if PY_VERSION_HEX < 0x030A0000
  t->tp_new = nullptr;  // inherited from object by the slots' type
#endif
  Py_XSETREF(st.function_type, made);
  return 0;
}

#if PY_VERSION_HEX < 0x030A0000
const descrgetfunc kFunctionDescrGet = function_descr_get;
#endif

#else

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject FunctionType = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop

}  // namespace

// The slots are filled here rather than in the initialiser: their order and
// number differ between Python 2.7 and 3.
int create_function_type(ModuleState& st) {
  PyTypeObject& t = FunctionType;
  if (!(t.tp_flags & Py_TPFLAGS_READY)) {
    t.tp_name = "varkel.function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    t.tp_repr = function_repr;
    t.tp_call = function_call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_members = function_members;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    if (PyType_Ready(&t) < 0) return -1;
  }
  PyObject* type = reinterpret_cast<PyObject*>(&t);
  Py_INCREF(type);
  Py_XSETREF(st.function_type, type);
  return 0;
}

#endif

namespace {

// Every call of a method takes a reference to its function for a moment.
// Where threads run without the interpreter lock, a reference taken by a
// thread other than the one that made the object is an atomic operation on
// one cache line shared by all the threads, so threads calling one method
// wait on each other. The interpreter spares its own functions that: from
// 3.14 it offers the way to (deferred reference counts), and on 3.13 it makes
// them immortal in the main interpreter once a second thread starts. The
// module's functions are made immortal alike there, and live as long as the
// process, as the interpreter's own do.
void share_between_threads(PyObject* f) {
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030E0000
  PyUnstable_Object_EnableDeferredRefcount(f);
#elif defined(Py_GIL_DISABLED)
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return;
  PyObject_GC_UnTrack(f);
  f->ob_tid = _Py_UNOWNED_TID;
  f->ob_ref_local = _Py_IMMORTAL_REFCNT_LOCAL;
  f->ob_ref_shared = 0;
#else
  (void)f;
#endif
}

}  // namespace

PyObject* new_function(ModuleState& st, Method m, PyObject* globals) {
  Ref qualname = Ref::steal(PyText_FromFormat("EncTypeX.%s", kMethods[m].name));
  if (!qualname) return nullptr;
  Ref init_impl;
  if (m == kDunderInit) {
    init_impl = Ref::steal(PyCFunction_New(&init_def, nullptr));
    if (!init_impl) return nullptr;
  }
  FunctionObject* f =
      PyObject_GC_New(FunctionObject, reinterpret_cast<PyTypeObject*>(st.function_type));
  if (!f) return nullptr;
#ifdef VARKEL_PY3
  f->vectorcall = function_vectorcall;
  f->owner = st.module;
  Py_INCREF(f->owner);
#endif
  f->state = &st;
  f->method = m;
  f->name = st.method_names[m];
  Py_INCREF(f->name);
  f->qualname = qualname.release();
  f->module = st.name_module;
  Py_INCREF(f->module);
  f->doc = Py_None;
  Py_INCREF(Py_None);
  f->code = st.codes[m];
  Py_INCREF(f->code);
  f->globals = globals;
  Py_INCREF(globals);
  f->dict = nullptr;
  f->annotations = nullptr;
  f->init_impl = init_impl.release();
  PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
  share_between_threads(reinterpret_cast<PyObject*>(f));
  return reinterpret_cast<PyObject*>(f);
}

}  // namespace varkel
