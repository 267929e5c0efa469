// EncTypeX.func7 / func7e (one byte each way) and func6 / func6e (a buffer
// each way, in place) on interpreter objects, driving the core in cipher.h
// where that is unobservable.
//
// Python.h comes first: it sets the platform feature macros.
#include "binding/dispatch.h"
#include "binding/methods.h"
#include "binding/ops.h"
#include "binding/traceback.h"

#include <varkel/cipher.h>
#include <varkel/framing.h>

namespace varkel {
namespace {

using cipher::kTableSize;

// ---- one byte ----------------------------------------------------------------

// The state cells K[256] to K[260] as positions, and the two masks.
struct Cells {
  PyObject *i, *j, *k, *plain, *coded, *one, *c255;
};

inline Cells cells(const ModuleState& st) {
  // The constants, read once: the current state does not change while a
  // body runs.
  PyObject* const* const c = st.consts;
  return {c[kPosI], c[kPosJ], c[kPosK], c[kPosPlain], c[kPosCoded], c[kC1], c[kC255]};
}

// Steps 1 to 12, shared by both directions: advance the running indices and
// rotate four permutation cells. Leaves in c the value of K[a] of step 1.
VARKEL_STEPS_INLINE void rotate_steps(Steps& s, PyObject* K, const Cells& at, Ref& c) {
  // 1. a = K[256]; b = K[257]; c = K[a]
  Ref a = s.item(K, at.i), b = s.item(K, at.j);
  c = s.item(K, a);
  // 2. K[256] = (a + 1) & 255
  s.store(K, at.i, s.band(s.add(a, at.one), at.c255));
  // 3. K[257] = (b + c) & 255
  s.store(K, at.j, s.band(s.add(b, c), at.c255));
  // 4. a = K[260]; b = K[257]; b = K[b]; c = K[a]
  a = s.item(K, at.coded);
  b = s.item(K, at.j);
  b = s.item(K, b);
  c = s.item(K, a);
  // 5. K[a] = b
  s.store(K, a, b);
  // 6. a = K[259]; b = K[257]; a = K[a]; 7. K[b] = a
  a = s.item(K, at.plain);
  b = s.item(K, at.j);
  a = s.item(K, a);
  s.store(K, b, a);
  // 8. a = K[256]; b = K[259]; a = K[a]; 9. K[b] = a
  a = s.item(K, at.i);
  b = s.item(K, at.plain);
  a = s.item(K, a);
  s.store(K, b, a);
  // 10. a = K[256]; 11. K[a] = c
  a = s.item(K, at.i);
  s.store(K, a, c);
}

// Steps 1 to 23, shared by both directions: rotate_steps, advance K[258],
// and leave in b and c the two values whose exclusive or is the keystream
// byte. Every read sees the writes before it; nothing reads d.
VARKEL_STEPS_INLINE void keystream_steps(Steps& s, PyObject* K, Ref& b, Ref& c) {
  const Cells at = cells(s.state());
  rotate_steps(s, K, at, c);
  // 12. b = K[258]; a = K[c]; c = K[259]
  b = s.item(K, at.k);
  Ref a = s.item(K, c);
  c = s.item(K, at.plain);
  // 13. b = (a + b) & 255; 14. K[258] = b; 15. a = b
  b = s.band(s.add(a, b), at.c255);
  s.store(K, at.k, b);
  a = b;
  // 16. c = K[c]; b = K[257]; b = K[b]; a = K[a]
  c = s.item(K, c);
  b = s.item(K, at.j);
  b = s.item(K, b);
  a = s.item(K, a);
  // 17. c = (b + c) & 255
  c = s.band(s.add(b, c), at.c255);
  // 18. b = K[260]; b = K[b]; 19. c = (b + c) & 255
  b = s.item(K, at.coded);
  b = s.item(K, b);
  c = s.band(s.add(b, c), at.c255);
  // 20. b = K[c]; 21. c = K[256]; c = K[c]
  b = s.item(K, c);
  c = s.item(K, at.i);
  c = s.item(K, c);
  // 22. a = (a + c) & 255; 23. c = K[b]; b = K[a]
  a = s.band(s.add(a, c), at.c255);
  c = s.item(K, b);
  b = s.item(K, a);
}

// c ^= (b ^ d): b ^ d first, b on the left, then an in-place exclusive or.
Ref apply_keystream(Steps& s, Arg b, Arg c, Arg d) { return s.ixor(c, s.bxor(b, d)); }

// A table that is no bytearray takes any integer as a cell, and an integer
// outside 0 to 255 would then enter the state and index the table later on.
// Such a d is refused before the first step. (A bytearray table refuses it
// itself, at the store of d.)
void refuse_out_of_range(Steps& s, PyObject* K, PyObject* d) {
  if (PyByteArray_Check(K)) return;
  bool out;
  if (PyInt_Check(d)) {
    const long v = PyInt_AS_LONG(d);
    out = v < 0 || v > 255;
  } else if (PyLong_Check(d)) {
    int overflow;
    const long v = PyLong_AsLongAndOverflow(d, &overflow);
    out = overflow != 0 || v < 0 || v > 255;
  } else {
    return;
  }
  if (out) s.fail(PyExc_ValueError, "byte must be in range(0, 256)");
}

PyObject* decode_generic(ModuleState& st, PyObject* K, PyObject* d) {
  Steps s(st);
  refuse_out_of_range(s, K, d);
  Ref b, c;
  keystream_steps(s, K, b, c);
  // 24. K[260] = d; 25. c ^= (b ^ d); 26. K[259] = c
  s.store(K, cint(st, kPosCoded), d);
  c = apply_keystream(s, b, c, d);
  s.store(K, cint(st, kPosPlain), c);
  return s.result(c);
}

PyObject* encode_generic(ModuleState& st, PyObject* K, PyObject* d) {
  Steps s(st);
  refuse_out_of_range(s, K, d);
  Ref b, c;
  keystream_steps(s, K, b, c);
  // 24. c ^= (b ^ d); 25. K[260] = c, then K[259] = d
  c = apply_keystream(s, b, c, d);
  s.store(K, cint(st, kPosCoded), c);
  s.store(K, cint(st, kPosPlain), d);
  return s.result(c);
}

inline bool is_table(PyObject* K) {
  return PyByteArray_CheckExact(K) &&
         PyByteArray_GET_SIZE(K) >= static_cast<Py_ssize_t>(kTableSize);
}

using ByteFn = std::uint8_t (*)(std::uint8_t*, std::uint8_t);
using GenericFn = PyObject* (*)(ModuleState&, PyObject*, PyObject*);

// The native byte applies to a table of 261 cells and an exact int byte.
Road byte_natively(PyObject* K, PyObject* d, ByteFn native) {
  Held held(K);
  long v;
  if (!is_table(K) || !exact_int(d, &v) || v < 0 || v > 255) return Road::not_taken();
  return Road::done(Ref::steal(PyInt_FromLong(native(bytes_of(K), static_cast<std::uint8_t>(v)))));
}

PyObject* transform_byte(ModuleState& st, PyObject* K, PyObject* d, ByteFn native,
                         GenericFn generic) {
  Road road = byte_natively(K, d, native);
  if (road.taken()) return road.result();
  return generic(st, K, d);
}

// ---- a buffer ----------------------------------------------------------------

// The core's buffer transform of one direction (framing.h).
using BufferFn = Status (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t,
                            const framing::Checkpoint*, std::size_t*);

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
bool native_applies(ModuleState& st, PyObject* self, PyObject* K, PyObject* data, Py_ssize_t n,
                    Method step) {
  return st.range_is_builtin && resolves_to_own(st, self, step) && is_table(K) &&
         PyByteArray_CheckExact(data) && data != K && n <= PyByteArray_GET_SIZE(data);
}

// What the check between two slices of the native loop reads: the road's
// arguments, the memory the core is working on, and whether a handler
// raised.
struct NativeLoop {
  ModuleState& st;
  PyObject *self, *K, *data;
  Py_ssize_t n;
  Method step;
  const std::uint8_t *table, *bytes;
  Held* held;
  bool raised;
};

// Between two slices the signal handlers that are due run; the core goes on
// while the road still applies to the very same memory.
bool still_applies(void* context) {
  NativeLoop* loop = static_cast<NativeLoop*>(context);
  loop->held->let_go();
  loop->raised = PyErr_CheckSignals() < 0;
  loop->held->take_again();
  if (loop->raised) return false;
  return native_applies(loop->st, loop->self, loop->K, loop->data, loop->n, loop->step) &&
         bytes_of(loop->K) == loop->table && bytes_of(loop->data) == loop->bytes;
}

// Runs the loop natively from index *first, which it applies to, while it
// applies, and leaves in *first where it stopped. A signal handler run
// between two slices may change what applies; the road is chosen again
// after it. Done with len(data) when the loop is, not taken when the
// generic loop goes on from *first.
Road transform_natively(ModuleState& st, PyObject* self, PyObject* K, PyObject* data, Py_ssize_t n,
                        Method step, BufferFn fn, Held* held, Py_ssize_t* first) {
  while (*first < n) {
    NativeLoop loop{st, self, K, data, n, step, bytes_of(K), bytes_of(data), held, false};
    const framing::Checkpoint checkpoint{still_applies, &loop, kSignalSlice};
    std::uint8_t* p = bytes_of(data) + *first;
    std::size_t done = 0;
    fn(bytes_of(K), p, p, static_cast<std::size_t>(n - *first), &checkpoint, &done);
    *first += static_cast<Py_ssize_t>(done);
    if (loop.raised) return Road::raised();
    if (*first < n && !native_applies(st, self, K, data, n, step)) return Road::not_taken();
  }
  return Road::done(Ref::steal(PyInt_FromSsize_t(PyByteArray_GET_SIZE(data))));
}

// Steps 2 and 3 over the indices of loop: for each byte, fetch the step
// anew, read, call, store; then len(data).
VARKEL_STEPS_INLINE PyObject* byte_by_byte(Steps& s, RangeLoop& loop, PyObject* self, PyObject* K,
                                           PyObject* data, Method step) {
  Ref i;
  while (loop.next(&i)) {
    FetchedStep transform = s.fetch(self, step);
    Ref v = s.item(data, i);
    s.store(data, i, s.call(transform, {K, v}));
  }
  return s.result(s.length(data));
}

// The buffer step over data[first:n], the bytes before first done already:
// natively where that applies, then on the generic road from where the
// native one stopped. The contexts are this function's own, so that the
// compiler may keep their state in a register across the interpreter's
// calls.
PyObject* buffer_from(ModuleState& st, PyObject* self, PyObject* K, PyObject* data,
                      Py_ssize_t first, Py_ssize_t n, Method step, BufferFn fn) {
  {
    Held held(K, data);
    if (native_applies(st, self, K, data, n, step)) {
      Road road = transform_natively(st, self, K, data, n, step, fn, &held, &first);
      if (road.taken()) return road.result();
    }
  }
  Steps s(st);
  RangeLoop loop(s, first, n);
  return byte_by_byte(s, loop, self, K, data, step);
}

PyObject* transform_buffer(ModuleState& st, PyObject* const* a, Method step, BufferFn fn) {
  PyObject *self = a[0], *K = a[1], *data = a[2], *data_len = a[3];
  // 1. the indices, computed once (range(data_len) of an exact count that
  // the native road takes are those from 0 to it).
  Py_ssize_t n = 0;
  if (exact_count(data_len, &n)) {
    Py_ssize_t first = -1;
    {
      Held held(K, data);
      if (native_applies(st, self, K, data, n, step)) {
        first = 0;
        Road road = transform_natively(st, self, K, data, n, step, fn, &held, &first);
        if (road.taken()) return road.result();
      }
    }
    if (first >= 0) {
      Steps s(st);
      RangeLoop loop(s, first, n);
      return byte_by_byte(s, loop, self, K, data, step);
    }
  }
  Steps s(st);
  RangeLoop loop(s, data_len);
  return byte_by_byte(s, loop, self, K, data, step);
}

}  // namespace

PyObject* py_func7(ModuleState& st, PyObject* const* a) {
  return transform_byte(st, a[1], a[2], cipher::decode_byte, decode_generic);
}

PyObject* py_func7e(ModuleState& st, PyObject* const* a) {
  return transform_byte(st, a[1], a[2], cipher::encode_byte, encode_generic);
}

PyObject* py_func6(ModuleState& st, PyObject* const* a) {
  return transform_buffer(st, a, kFunc7, framing::decode_buffer);
}

PyObject* py_func6e(ModuleState& st, PyObject* const* a) {
  return transform_buffer(st, a, kFunc7e, framing::encode_buffer);
}

PyObject* finish_buffer_step(ModuleState& st, Method m, PyObject* self, PyObject* K, PyObject* data,
                             Py_ssize_t first, Py_ssize_t n) {
  const bool decodes = m == kFunc6;
  PyObject* r = buffer_from(st, self, K, data, first, n, decodes ? kFunc7 : kFunc7e,
                            decodes ? framing::decode_buffer : framing::encode_buffer);
  if (!r) add_method_traceback(st, m);
  return r;
}

}  // namespace varkel
