// What the module creates at start-up from its method table and holds while
// it lives: interned names, shared integer constants, the builtin `range`,
// the code objects and the module's own function objects. Python 2.7 has
// one such state for the process; on Python 3 every interpreter that
// imports the module has its own, inside its module object.
#ifndef VARKEL_BINDING_MODULE_STATE_H
#define VARKEL_BINDING_MODULE_STATE_H

#include "binding/method_table.h"
#include "binding/python.h"

#include <atomic>
#include <cstdint>

namespace varkel {

#ifdef VARKEL_PY3
#if PY_VERSION_HEX >= 0x030C0000
// The last answer of a type's classes to the step lookups (see
// lookup_py3.cpp), with what identifies the state of the namespaces it was
// read from. Nothing in it is owned; it is only compared. Threads of one
// interpreter may run without a lock between them, so the record is read
// and written as a sequence lock: a writer makes seq odd while it writes, a
// reader keeps what it read only when seq was the same even number before
// and after.
struct ClassAnswer {
  std::atomic<std::uint32_t> seq{0};
  std::atomic<const void*> type{nullptr};
  std::atomic<const void*> dict{nullptr};  // the type's own namespace
  std::atomic<std::uint32_t> tag{0};       // the type's version tag
  std::atomic<std::uint64_t> changes{0};   // the count of watched changes
  std::atomic<unsigned int> own{0};        // bit m: the type's lookup of step m finds ours
};

// The interpreter's watchers of dictionaries and types that this module
// registered, or -1 (then no answer is remembered).
struct Watchers {
  int dict = -1;
  int type = -1;
};
#else
struct ClassAnswer {
  static constexpr int kMaxBases = 8;  // longer MROs are looked up each time
  const void* type = nullptr;
  int nbases = 0;
  const void* bases[kMaxBases] = {};
  std::uint64_t versions[kMaxBases] = {};
  unsigned int own = 0;  // bit m: the type's lookup of step m finds ours
};
#endif

// How the interpreter's dictionaries record that their keys are all exact
// strs, as start-up found it (see lookup_py3.cpp).
struct KeyTables {
  bool known = false;                     // false: the record is not read
  const void* any_keys_lookup = nullptr;  // 3.8 to 3.10: the lookup for any keys
};
#endif

struct ModuleState {
  PyObject* module;    // the module (borrowed: the state lives in it on Python 3)
  PyObject* globals;   // its namespace (borrowed from the module)
  PyObject* builtins;  // the builtins module
  PyObject* range;     // builtin range, looked up once
  // Whether `range` is the interpreter's own: only then may a native road
  // loop over a count without calling it.
  bool range_is_builtin;
  PyObject* name_module;  // "varkel"
  PyObject* name_time;    // "time"
  PyObject* name_import;  // "__import__"
  PyObject* method_names[kMethodCount];
  PyObject* consts[kConstCount];
  PyObject* codes[kMethodCount];      // the method code objects
  PyObject* tb_codes[kMethodCount];   // code objects of the traceback entries
  PyObject* functions[kMethodCount];  // the module's own function objects
  PyObject* function_type;            // their type
#ifdef VARKEL_PY3
  ClassAnswer class_answer;
  KeyTables key_tables;
#if PY_VERSION_HEX >= 0x030C0000
  Watchers watchers;
#endif
#endif
};

// Every function of the module that needs its state is handed it: a method
// body by the function object called, which holds the state of the module
// that made it (on Python 3 the module object holds the state, one for each
// interpreter; on Python 2.7 there is one for the process), and start-up by
// the module it starts. There is no state to reach otherwise.
#ifndef VARKEL_PY3
// Python 2.7's one state, named only where the module is made.
extern ModuleState the_single_state;
#endif

inline PyObject* cint(const ModuleState& st, Const c) { return st.consts[c]; }

// Creates the interned names and the shared constants. 0 or -1.
int create_names_and_constants(ModuleState& st);
// Creates the method code objects and traceback code objects. 0 or -1.
int create_code_objects(ModuleState& st, PyObject* filename);
// Visits and drops every object the state holds (Python 3's module
// traverse and clear).
int traverse_state(ModuleState* s, visitproc visit, void* arg);
void clear_state(ModuleState* s);

}  // namespace varkel

#endif
