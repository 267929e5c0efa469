#include "binding/method_table.h"

#include "binding/methods.h"

namespace varkel {
namespace {

const char* const kVarsInit_[] = {"self"};
const char* const kVarsDecrypt[] = {"self", "key", "validate", "data", "encxkey"};
const char* const kVarsEncrypt[] = {"self",    "key",        "validate", "data",
                                    "tmp_len", "keylen",     "vallen",   "rnd",
                                    "i",       "header_len", "header",   "encxkey"};
const char* const kVarsInit[] = {"self", "encxkey",  "key",        "validate",
                                 "data", "data_len", "header_len", "data_start"};
const char* const kVarsFuncx[] = {"self", "encxkey", "key",    "validate",
                                  "data", "datalen", "keylen", "i"};
const char* const kVarsFunc4[] = {"self", "encxkey", "id", "idlen", "i", "n1", "n2", "t1", "t2"};
const char* const kVarsFunc5[] = {"self", "encxkey", "cnt",    "id", "idlen", "n1",
                                  "n2",   "mask",    "doLoop", "i",  "tmp"};
const char* const kVarsFunc6[] = {"self", "encxkey", "data", "data_len", "i"};
const char* const kVarsFunc7[] = {"self", "encxkey", "d", "a", "b", "c"};

template <int N>
constexpr int count(const char* const (&)[N]) {
  return N;
}

}  // namespace

#define VARS(v) v, count(v)
const MethodSpec kMethods[kMethodCount] = {
    {"__init__", 1, VARS(kVarsInit_), 25, nullptr},
    {"decrypt", 4, VARS(kVarsDecrypt), 28, py_decrypt},
    {"encrypt", 4, VARS(kVarsEncrypt), 39, py_encrypt},
    {"init", 5, VARS(kVarsInit), 78, py_init},
    {"enctypex_funcx", 6, VARS(kVarsFuncx), 97, py_enctypex_funcx},
    {"func4", 4, VARS(kVarsFunc4), 106, py_func4},
    {"func5", 7, VARS(kVarsFunc5), 127, py_func5},
    {"func6", 4, VARS(kVarsFunc6), 159, py_func6},
    {"func7", 3, VARS(kVarsFunc7), 164, py_func7},
    {"func6e", 4, VARS(kVarsFunc6), 218, py_func6e},
    {"func7e", 3, VARS(kVarsFunc7), 223, py_func7e},
};
#undef VARS

}  // namespace varkel
