// The start-up version check, apart from the interpreter so that it can be
// driven with any version strings.
#ifndef VARKEL_BINDING_VERSION_CHECK_H
#define VARKEL_BINDING_VERSION_CHECK_H

#include <cstddef>

namespace varkel {

// True when the running interpreter's version string differs from the
// "major.minor" the module was built for in its first character (the major
// digit) or its third (the first digit of the minor version).
bool version_mismatch(const char* built_for, const char* running);

// Writes the start-up warning for a mismatch into buf (at most size - 1
// characters and a terminating NUL): the built-for version, the module name
// and the first three characters of the running version. Returns buf.
char* version_warning(char* buf, std::size_t size, const char* built_for,
                      const char* module, const char* running);

}  // namespace varkel

#endif
