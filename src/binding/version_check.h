// The start-up version check, apart from the interpreter so that it can be
// driven with any version strings.
#ifndef VARKEL_BINDING_VERSION_CHECK_H
#define VARKEL_BINDING_VERSION_CHECK_H

#include <cstddef>

namespace varkel {

// Room for a "major.minor" text such as "3.13" or "3.13t" and its NUL.
constexpr std::size_t kVersionTextSize = 9;

// True when the running interpreter's version string differs from the
// "major.minor" the module was built for. Python 2.7's check compares the
// first character (the major digit) and the third (the first digit of the
// minor version); with whole_minor, as on Python 3, the major and the whole
// minor number are compared ("3.1" is not "3.12"), and whether the build runs
// without the GIL: "3.13t" (a module's) or a running version string that
// says "free-threading build" is not "3.13".
bool version_mismatch(const char* built_for, const char* running, bool whole_minor = false);

// Writes the start-up warning for a mismatch into buf (at most size - 1
// characters and a terminating NUL): the built-for version, the module name
// and the running version as the check saw it (its first three characters,
// or with whole_minor its "major.minor"). Returns buf.
char* version_warning(char* buf, std::size_t size, const char* built_for, const char* module,
                      const char* running, bool whole_minor = false);

// Writes the start-up refusal of Python 3, where a module built for another
// minor version reads object layouts that are not the running ones: the
// module name, the built-for version and the running "major.minor". Returns
// buf.
char* version_refusal(char* buf, std::size_t size, const char* built_for, const char* module,
                      const char* running);

}  // namespace varkel

#endif
