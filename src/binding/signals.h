// Signal handlers during long native calls, as the module and the package's
// native part both let them run.
#ifndef VARKEL_BINDING_SIGNALS_H
#define VARKEL_BINDING_SIGNALS_H

#include "binding/python.h"

#include <cstddef>

namespace varkel {

// A long native call works in slices of this many bytes (about 70 ms each
// at 16 cycles a byte), and between two the signal handlers that are due
// run, as the interpreter's own loops let them run every so many passes; one
// that raises ends the call with its exception.
constexpr std::size_t kSignalSlice = std::size_t{16} << 20;

// Whether signal handlers can run on this thread: in the main thread (of the
// main interpreter). Elsewhere the check would take the lock for nothing.
inline bool runs_signal_handlers() {
#ifdef VARKEL_PY3
  return _PyOS_IsMainThread() != 0;
#else
  return true;  // PyErr_CheckSignals itself returns at once in other threads
#endif
}

}  // namespace varkel

#endif
