// EncTypeX.func7 / func7e (one byte each way) and func6 / func6e (a buffer
// each way, in place) on interpreter objects, driving the core in cipher.h
// where that is unobservable.
//
// Python.h comes first: it sets the platform feature macros.
#include "binding/dispatch.h"
#include "binding/methods.h"
#include "binding/ops.h"

#include <varkel/cipher.h>

namespace varkel {
namespace {

using cipher::kTableSize;

// ---- one byte ----------------------------------------------------------------

// Steps 1 to 23, shared by both directions: advance the running indices,
// rotate four permutation cells, advance K[258], and leave in b and c the two
// values whose exclusive or is the keystream byte. Every read sees the writes
// before it; nothing reads d.
bool keystream_steps(PyObject* K, Ref& b_out, Ref& c_out) {
  using namespace ops;
  // The constants, read once: the current state does not change while a
  // body runs.
  PyObject* const* const consts = state().consts;
  const auto cint = [consts](Const c) { return consts[c]; };
  // 1. a = K[256]; b = K[257]; c = K[a]
  Ref a = item(K, cint(kCellI));
  if (!a) return false;
  Ref b = item(K, cint(kCellJ));
  if (!b) return false;
  Ref c = item(K, a.get());
  if (!c) return false;
  // 2. K[256] = (a + 1) & 255
  Ref t = add(a.get(), cint(kC1));
  if (!t) return false;
  t = band(t.get(), cint(kC255));
  if (!t || !store(K, cint(kCellI), t.get())) return false;
  // 3. K[257] = (b + c) & 255
  t = add(b.get(), c.get());
  if (!t) return false;
  t = band(t.get(), cint(kC255));
  if (!t || !store(K, cint(kCellJ), t.get())) return false;
  // 4. a = K[260]; b = K[257]; b = K[b]; c = K[a]
  if (!(a = item(K, cint(kCellCoded)))) return false;
  if (!(b = item(K, cint(kCellJ)))) return false;
  if (!(b = item(K, b.get()))) return false;
  if (!(c = item(K, a.get()))) return false;
  // 5. K[a] = b
  if (!store(K, a.get(), b.get())) return false;
  // 6. a = K[259]; b = K[257]; a = K[a]
  if (!(a = item(K, cint(kCellPlain)))) return false;
  if (!(b = item(K, cint(kCellJ)))) return false;
  if (!(a = item(K, a.get()))) return false;
  // 7. K[b] = a
  if (!store(K, b.get(), a.get())) return false;
  // 8. a = K[256]; b = K[259]; a = K[a]
  if (!(a = item(K, cint(kCellI)))) return false;
  if (!(b = item(K, cint(kCellPlain)))) return false;
  if (!(a = item(K, a.get()))) return false;
  // 9. K[b] = a
  if (!store(K, b.get(), a.get())) return false;
  // 10. a = K[256]
  if (!(a = item(K, cint(kCellI)))) return false;
  // 11. K[a] = c
  if (!store(K, a.get(), c.get())) return false;
  // 12. b = K[258]; a = K[c]; c = K[259]
  if (!(b = item(K, cint(kCellK)))) return false;
  if (!(a = item(K, c.get()))) return false;
  if (!(c = item(K, cint(kCellPlain)))) return false;
  // 13. b = (a + b) & 255
  if (!(t = add(a.get(), b.get()))) return false;
  if (!(b = band(t.get(), cint(kC255)))) return false;
  // 14. K[258] = b
  if (!store(K, cint(kCellK), b.get())) return false;
  // 15. a = b
  a = b;
  // 16. c = K[c]; b = K[257]; b = K[b]; a = K[a]
  if (!(c = item(K, c.get()))) return false;
  if (!(b = item(K, cint(kCellJ)))) return false;
  if (!(b = item(K, b.get()))) return false;
  if (!(a = item(K, a.get()))) return false;
  // 17. c = (b + c) & 255
  if (!(t = add(b.get(), c.get()))) return false;
  if (!(c = band(t.get(), cint(kC255)))) return false;
  // 18. b = K[260]; b = K[b]
  if (!(b = item(K, cint(kCellCoded)))) return false;
  if (!(b = item(K, b.get()))) return false;
  // 19. c = (b + c) & 255
  if (!(t = add(b.get(), c.get()))) return false;
  if (!(c = band(t.get(), cint(kC255)))) return false;
  // 20. b = K[c]
  if (!(b = item(K, c.get()))) return false;
  // 21. c = K[256]; c = K[c]
  if (!(c = item(K, cint(kCellI)))) return false;
  if (!(c = item(K, c.get()))) return false;
  // 22. a = (a + c) & 255
  if (!(t = add(a.get(), c.get()))) return false;
  if (!(a = band(t.get(), cint(kC255)))) return false;
  // 23. c = K[b]; b = K[a]
  if (!(c = item(K, b.get()))) return false;
  if (!(b = item(K, a.get()))) return false;
  b_out = std::move(b);
  c_out = std::move(c);
  return true;
}

// c ^= (b ^ d): b ^ d first, b on the left, then an in-place exclusive or.
Ref apply_keystream(PyObject* b, PyObject* c, PyObject* d) {
  Ref bd = ops::bxor(b, d);
  if (!bd) return Ref();
  return ops::ixor(c, bd.get());
}

PyObject* decode_generic(PyObject* K, PyObject* d) {
  Ref b, c;
  if (!keystream_steps(K, b, c)) return nullptr;
  // 24. K[260] = d; 25. c ^= (b ^ d); 26. K[259] = c
  if (!ops::store(K, cint(kCellCoded), d)) return nullptr;
  c = apply_keystream(b.get(), c.get(), d);
  if (!c || !ops::store(K, cint(kCellPlain), c.get())) return nullptr;
  return c.release();
}

PyObject* encode_generic(PyObject* K, PyObject* d) {
  Ref b, c;
  if (!keystream_steps(K, b, c)) return nullptr;
  // 24. c ^= (b ^ d); 25. K[260] = c, then K[259] = d
  c = apply_keystream(b.get(), c.get(), d);
  if (!c || !ops::store(K, cint(kCellCoded), c.get())) return nullptr;
  if (!ops::store(K, cint(kCellPlain), d)) return nullptr;
  return c.release();
}

inline bool is_table(PyObject* K) {
  return PyByteArray_CheckExact(K) &&
         PyByteArray_GET_SIZE(K) >= static_cast<Py_ssize_t>(kTableSize);
}

// A table that is no bytearray takes any integer as a cell, and an integer
// outside 0 to 255 would then enter the state and index the table later on.
// Such a d is refused before the first step. (A bytearray table refuses it
// itself, at the store of d.)
bool refuse_out_of_range(PyObject* K, PyObject* d) {
  if (PyByteArray_Check(K)) return false;
  bool out;
  if (PyInt_Check(d)) {
    const long v = PyInt_AS_LONG(d);
    out = v < 0 || v > 255;
  } else if (PyLong_Check(d)) {
    int overflow;
    const long v = PyLong_AsLongAndOverflow(d, &overflow);
    out = overflow != 0 || v < 0 || v > 255;
  } else {
    return false;
  }
  if (out) PyErr_SetString(PyExc_ValueError, "byte must be in range(0, 256)");
  return out;
}

using ByteFn = std::uint8_t (*)(std::uint8_t*, std::uint8_t);
using GenericFn = PyObject* (*)(PyObject*, PyObject*);

PyObject* transform_byte(PyObject* K, PyObject* d, ByteFn native, GenericFn generic) {
  long v;
  if (is_table(K) && exact_int(d, &v) && v >= 0 && v <= 255) {
    return PyInt_FromLong(native(bytes_of(K), static_cast<std::uint8_t>(v)));
  }
  if (refuse_out_of_range(K, d)) return nullptr;
  return generic(K, d);
}

// ---- a buffer ----------------------------------------------------------------

using BufferFn = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

// A long buffer is transformed natively in slices of this many bytes, and
// between two the signal handlers that are due run (the interpreter's own
// loops let them run every so many passes too).
constexpr Py_ssize_t kSignalSlice = Py_ssize_t{16} << 20;

// The count of an exact int data_len, as the native road takes it.
bool exact_count(PyObject* data_len, Py_ssize_t* n) {
  if (PyInt_CheckExact(data_len)) {
    *n = PyInt_AS_LONG(data_len);
    return true;
  }
  if (!PyLong_CheckExact(data_len)) return false;
  *n = PyLong_AsSsize_t(data_len);
  if (*n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// The loop runs natively when the per-byte step is the module's own, the
// table an exact bytearray of at least 261 cells, the data another exact
// bytearray and the count no larger than len(data).
bool native_applies(PyObject* self, PyObject* K, PyObject* data, Py_ssize_t n, Method step) {
  return state().range_is_builtin && resolves_to_own(self, step) && is_table(K) &&
         PyByteArray_CheckExact(data) && data != K && n <= PyByteArray_GET_SIZE(data);
}

// Runs the loop natively from index *first while that applies, and leaves in
// *first where it stopped: n when the loop is done. A signal handler run
// between two slices may change what applies; the road is chosen again after
// it. False with the exception set when a handler raised.
bool transform_natively(PyObject* self, PyObject* K, PyObject* data, Py_ssize_t n, Method step,
                        BufferFn fn, Py_ssize_t* first) {
  while (*first < n && native_applies(self, K, data, n, step)) {
    const Py_ssize_t len = n - *first < kSignalSlice ? n - *first : kSignalSlice;
    std::uint8_t* p = bytes_of(data) + *first;
    fn(bytes_of(K), p, p, static_cast<std::size_t>(len));
    *first += len;
    if (*first < n && PyErr_CheckSignals() < 0) return false;
  }
  return true;
}

PyObject* transform_buffer(PyObject* const* a, Method step, BufferFn fn) {
  PyObject *self = a[0], *K = a[1], *data = a[2], *data_len = a[3];
  Py_ssize_t n = 0, first = 0;
  ops::RangeLoop loop;
  if (exact_count(data_len, &n) && native_applies(self, K, data, n, step)) {
    if (!transform_natively(self, K, data, n, step, fn, &first)) return nullptr;
    if (first >= n) return PyInt_FromSsize_t(PyByteArray_GET_SIZE(data));
    if (!loop.start_from(first, n)) return nullptr;
  } else if (!loop.start(data_len)) {
    return nullptr;
  }
  // 1. the indices, computed once; 2. each byte: fetch the step anew, read,
  // call, store
  Ref i;
  while (loop.next(&i)) {
    Step transform;
    if (!transform.fetch(self, step)) return nullptr;
    Ref v = ops::item(data, i.get());
    if (!v) return nullptr;
    PyObject* args[] = {K, v.get()};
    Ref r = Ref::steal(transform.call(args, 2));
    if (!r || !ops::store(data, i.get(), r.get())) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  // 3. len(data)
  return ops::length(data).release();
}

}  // namespace

PyObject* py_func7(PyObject* const* a) {
  return transform_byte(a[1], a[2], cipher::decode_byte, decode_generic);
}

PyObject* py_func7e(PyObject* const* a) {
  return transform_byte(a[1], a[2], cipher::encode_byte, encode_generic);
}

PyObject* py_func6(PyObject* const* a) { return transform_buffer(a, kFunc7, cipher::decode); }

PyObject* py_func6e(PyObject* const* a) { return transform_buffer(a, kFunc7e, cipher::encode); }

}  // namespace varkel
