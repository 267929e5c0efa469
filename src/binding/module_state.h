// What the module creates once at start-up and holds for the life of the
// process: the method table, interned names, shared integer constants, the
// builtin `range`, and the module's own function objects.
#ifndef VARKEL_BINDING_MODULE_STATE_H
#define VARKEL_BINDING_MODULE_STATE_H

#include "binding/python.h"

namespace varkel {

// The eleven methods of EncTypeX, in order of definition.
enum Method : int {
  kDunderInit = 0,  // __init__
  kDecrypt,
  kEncrypt,
  kInit,
  kEnctypexFuncx,
  kFunc4,
  kFunc5,
  kFunc6,
  kFunc7,
  kFunc6e,
  kFunc7e,
  kMethodCount
};

constexpr int kMaxParams = 7;

// A method body receives its bound arguments in parameter order, self first,
// as borrowed references that stay alive for the call. It returns a new
// reference, or NULL with an exception set.
using Body = PyObject* (*)(PyObject* const* args);

struct MethodSpec {
  const char* name;
  int argcount;                 // parameters, self included
  const char* const* varnames;  // parameters, then the further locals
  int nvarnames;
  int firstline;
  Body body;  // NULL for __init__
};

extern const MethodSpec kMethods[kMethodCount];

// The integer objects the method bodies share: the constants of the steps,
// then the positions of the key table's five state cells (K[256] to K[260],
// named as the core names them) and -1, the level of `import time`.
enum Const : int {
  kC0 = 0,
  kC1,
  kC2,
  kC7,
  kC8,
  kC23,
  kC234,
  kC236,
  kC255,
  kC214013,
  kC2531011,
  kCellI,
  kCellJ,
  kCellK,
  kCellPlain,
  kCellCoded,
  kMinusOne,
  kConstCount
};

// What the module creates once at start-up and holds for the life of the
// process.
struct ModuleState {
  PyObject* module;    // the module (borrowed from sys.modules)
  PyObject* globals;   // its namespace
  PyObject* builtins;  // the __builtin__ module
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
};

extern ModuleState module_state;

inline PyObject* cint(Const c) { return module_state.consts[c]; }

// Creates the interned names and the shared constants. 0 or -1.
int create_names_and_constants();
// Creates the method code objects and traceback code objects. 0 or -1.
int create_code_objects(PyObject* filename);

}  // namespace varkel

#endif
