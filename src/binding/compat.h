// The few names of the interpreter's C API that differ between Python 2.7 and
// Python 3, so that one set of sources builds the module for both.
//
// Data is bytes: PyBytes_* (Python 2.7 has them as names of its str). Names,
// keywords and other text are PyText_*: str on Python 2.7, the unicode str
// on Python 3. Python 3 has one integer type, so the tests for Python 2.7's
// short int are false there and its long handles every integer.
#ifndef VARKEL_BINDING_COMPAT_H
#define VARKEL_BINDING_COMPAT_H

#if PY_MAJOR_VERSION >= 3
#define VARKEL_PY3 1

#define PyText_Check PyUnicode_Check
#define PyText_CheckExact PyUnicode_CheckExact
#define PyText_FromString PyUnicode_FromString
#define PyText_FromFormat PyUnicode_FromFormat
#define PyText_InternFromString PyUnicode_InternFromString
// The UTF-8 text of a str; NULL with an exception set if it has none.
#define PyText_AsChars PyUnicode_AsUTF8

#define PyInt_Check(o) false
#define PyInt_CheckExact(o) false
#define PyInt_AS_LONG(o) PyLong_AsLong(o)
#define PyInt_FromLong PyLong_FromLong
#define PyInt_FromSsize_t PyLong_FromSsize_t
#define PyNumber_Int PyNumber_Long

// The module holding the builtins, and the level of a plain `import name`.
#define VARKEL_BUILTINS_MODULE "builtins"
#define VARKEL_IMPORT_LEVEL kC0

#if PY_VERSION_HEX >= 0x030D0000
// Exported by every Python 3 this module supports; 3.13 moved their
// declarations to the internal headers.
extern "C" void _PyTraceback_Add(const char* funcname, const char* filename, int lineno);
extern "C" int _PyOS_IsMainThread(void);
#endif

#else

#define PyText_Check PyString_Check
#define PyText_CheckExact PyString_CheckExact
#define PyText_FromString PyString_FromString
#define PyText_FromFormat PyString_FromFormat
#define PyText_InternFromString PyString_InternFromString
#define PyText_AsChars PyString_AsString

#define VARKEL_BUILTINS_MODULE "__builtin__"
#define VARKEL_IMPORT_LEVEL kMinusOne

#endif

// The object's lock where threads run without the interpreter's (3.13's
// free-threaded build); nothing where the interpreter lock is held.
#if PY_MAJOR_VERSION >= 3 && PY_VERSION_HEX >= 0x030D0000
#define VARKEL_BEGIN_CRITICAL_SECTION(o) Py_BEGIN_CRITICAL_SECTION(o)
#define VARKEL_END_CRITICAL_SECTION() Py_END_CRITICAL_SECTION()
#else
#define VARKEL_BEGIN_CRITICAL_SECTION(o) {
#define VARKEL_END_CRITICAL_SECTION() }
#endif

#endif
