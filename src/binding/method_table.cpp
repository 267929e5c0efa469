#include "binding/method_table.h"

#include "binding/methods.h"

namespace varkel {
namespace {

// Parameters, self first, and the further locals of each method.
const char* const kSelf[] = {"self"};
const char* const kPublicParams[] = {"self", "key", "validate", "data"};
const char* const kDecryptLocals[] = {"encxkey"};
const char* const kEncryptLocals[] = {"tmp_len", "keylen",     "vallen", "rnd",
                                      "i",       "header_len", "header", "encxkey"};
const char* const kInitParams[] = {"self", "encxkey", "key", "validate", "data"};
const char* const kInitLocals[] = {"data_len", "header_len", "data_start"};
const char* const kFuncxParams[] = {"self", "encxkey", "key", "validate", "data", "datalen"};
const char* const kFuncxLocals[] = {"keylen", "i"};
const char* const kFunc4Params[] = {"self", "encxkey", "id", "idlen"};
const char* const kFunc4Locals[] = {"i", "n1", "n2", "t1", "t2"};
const char* const kFunc5Params[] = {"self", "encxkey", "cnt", "id", "idlen", "n1", "n2"};
const char* const kFunc5Locals[] = {"mask", "doLoop", "i", "tmp"};
const char* const kFunc6Params[] = {"self", "encxkey", "data", "data_len"};
const char* const kFunc6Locals[] = {"i"};
const char* const kFunc7Params[] = {"self", "encxkey", "d"};
const char* const kFunc7Locals[] = {"a", "b", "c"};

// N comes from the array itself, so the count cannot drift from the names. A list longer than
// kMaxParams stops the build; func5, with seven, is exactly at the limit.
template <int N>
constexpr Names params(const char* const (&list)[N]) {
  static_assert(N <= kMaxParams, "a body's argument array holds kMaxParams");
  return {list, N};
}
// Needs no limit: locals only lengthen co_varnames and take no place in a body's argument array.
// For encrypt, 4 parameters and 8 locals give 12 names.
template <int N>
constexpr Names locals(const char* const (&list)[N]) {
  return {list, N};
}
// C++ has no zero-length arrays, so an empty list is a null pointer with count 0.
constexpr Names kNoLocals = {nullptr, 0};

}  // namespace

const MethodRow kMethods[kMethodCount] = {
    {"__init__", params(kSelf), kNoLocals, 25, nullptr},
    {"decrypt", params(kPublicParams), locals(kDecryptLocals), 28, py_decrypt},
    {"encrypt", params(kPublicParams), locals(kEncryptLocals), 39, py_encrypt},
    {"init", params(kInitParams), locals(kInitLocals), 78, py_init},
    {"enctypex_funcx", params(kFuncxParams), locals(kFuncxLocals), 97, py_enctypex_funcx},
    {"func4", params(kFunc4Params), locals(kFunc4Locals), 106, py_func4},
    {"func5", params(kFunc5Params), locals(kFunc5Locals), 127, py_func5},
    {"func6", params(kFunc6Params), locals(kFunc6Locals), 159, py_func6},
    {"func7", params(kFunc7Params), locals(kFunc7Locals), 164, py_func7},
    {"func6e", params(kFunc6Params), locals(kFunc6Locals), 218, py_func6e},
    {"func7e", params(kFunc7Params), locals(kFunc7Locals), 223, py_func7e},
};

}  // namespace varkel
