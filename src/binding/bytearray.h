// New bytearrays, as the module and the package's native part make their
// results.
#ifndef VARKEL_BINDING_BYTEARRAY_H
#define VARKEL_BINDING_BYTEARRAY_H

#include "binding/ref.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varkel {

// A new bytearray of n bytes, copied from bytes (NULL: left uninitialised),
// or NULL with MemoryError. Empty first, then resized:
// PyByteArray_FromStringAndSize, when it cannot allocate the bytes, drops a
// bytearray whose count of exports it has not set yet, which the interpreter
// then reports as "deallocated bytearray object has exported buffers" (and a
// free-threaded build may crash on).
inline Ref new_bytearray(const std::uint8_t* bytes, std::size_t n) {
  if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    PyErr_NoMemory();
    return Ref();
  }
  Ref out = Ref::steal(PyByteArray_FromStringAndSize(nullptr, 0));
  if (!out || (n && PyByteArray_Resize(out.get(), static_cast<Py_ssize_t>(n)) < 0)) return Ref();
  if (bytes && n) std::memcpy(PyByteArray_AS_STRING(out.get()), bytes, n);
  return out;
}

}  // namespace varkel

#endif
