/* VARKEL_API marks the declarations of the core's public interface, C and
 * C++ alike. The shared library is built with hidden visibility and
 * VARKEL_BUILD_SHARED defined, so that it exports these and nothing else;
 * everywhere else (the static library, every program that includes the
 * headers) the macro is empty, and ELF needs nothing to import them. */
#ifndef VARKEL_EXPORT_H
#define VARKEL_EXPORT_H

#if defined(VARKEL_BUILD_SHARED)
#if defined(_WIN32) || defined(__CYGWIN__)
#define VARKEL_API __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define VARKEL_API __attribute__((visibility("default")))
#endif
#endif

#ifndef VARKEL_API
#define VARKEL_API
#endif

#endif
