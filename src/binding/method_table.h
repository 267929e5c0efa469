// The fixed description of EncTypeX: its eleven methods (name, parameters
// and locals, first line, body) and the integer constants their steps share.
// Nothing here changes after the module is loaded; what start-up creates
// from it lives in module_state.h.
#ifndef VARKEL_BINDING_METHOD_TABLE_H
#define VARKEL_BINDING_METHOD_TABLE_H

#include "binding/python.h"

#include <varkel/cipher.h>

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

struct ModuleState;

// A method body receives the state of the module whose function was called,
// and its bound arguments in parameter order, self first, as borrowed
// references that stay alive for the call. It returns a new reference, or
// NULL with an exception set.
using Body = PyObject* (*)(ModuleState& st, PyObject* const* args);

// A list of names: the parameters or the further locals of a method.
struct Names {
  const char* const* names;
  int count;
};

// One method: its code object's name, parameters (self first) and further
// locals (co_varnames is the two lists in a row), first line, and body.
struct MethodRow {
  const char* name;
  Names params;
  Names locals;
  int firstline;
  Body body;  // NULL for __init__

  int argcount() const { return params.count; }
  int nvarnames() const { return params.count + locals.count; }
  // co_varnames[i].
  const char* varname(int i) const {
    return i < params.count ? params.names[i] : locals.names[i - params.count];
  }
};

extern const MethodRow kMethods[kMethodCount];

// The integer objects the method bodies share, each with its value: the
// constants of the steps, then the positions of the key table's five state
// cells (kPosI for K[256], the cell the core names cipher::kCellI, to
// kPosCoded for K[260]) as int objects, and -1, the level of `import time`
// on Python 2.7.
#define VARKEL_CONSTANTS(X)        \
  X(kC0, 0)                        \
  X(kC1, 1)                        \
  X(kC2, 2)                        \
  X(kC7, 7)                        \
  X(kC8, 8)                        \
  X(kC23, 23)                      \
  X(kC234, 234)                    \
  X(kC236, 236)                    \
  X(kC255, 255)                    \
  X(kC214013, 214013)              \
  X(kC2531011, 2531011)            \
  X(kPosI, cipher::kCellI)         \
  X(kPosJ, cipher::kCellJ)         \
  X(kPosK, cipher::kCellK)         \
  X(kPosPlain, cipher::kCellPlain) \
  X(kPosCoded, cipher::kCellCoded) \
  X(kMinusOne, -1)

enum Const : int {
#define VARKEL_CONST_NAME(name, value) name,
  VARKEL_CONSTANTS(VARKEL_CONST_NAME)
#undef VARKEL_CONST_NAME
      kConstCount
};

constexpr long kConstValues[kConstCount] = {
#define VARKEL_CONST_VALUE(name, value) static_cast<long>(value),
    VARKEL_CONSTANTS(VARKEL_CONST_VALUE)
#undef VARKEL_CONST_VALUE
};

}  // namespace varkel

#endif
