// EncTypeX.init and EncTypeX.enctypex_funcx (header reading, challenge
// mixing) and the public operations EncTypeX.decrypt and EncTypeX.encrypt on
// interpreter objects, driving the core in framing.h where that is
// unobservable.
// Python.h comes first: it sets the platform feature macros.
#include "binding/dispatch.h"
#include "binding/methods.h"
#include "binding/ops.h"

#include <cstdint>
#include <cstring>

#include <varkel/cipher.h>
#include <varkel/framing.h>
#include <varkel/wipe.h>

namespace varkel {
namespace {

using cipher::kTableSize;
using framing::kChallengeCells;
using framing::kDataStart;
using framing::kHeaderLen;
using framing::kHeaderSize;

// Bodies of at least this many bytes are set up and transformed with the
// interpreter lock released; only buffers private to the call are touched
// then. Below it the lock is kept: handing it to a waiting thread and taking
// it back costs more than the other threads gain. Measured with 2 and 4
// threads decrypting messages in a loop, throughput against one thread with
// the lock always released / never released:
//   16 B   0.8-1.3 / 0.9-1.0    128 B  0.7-1.1 / 0.7-1.1
//   256 B  1.2-1.4 / 0.8-1.0    512 B  1.2-1.9 / 0.8-1.0
//   1 KiB  1.4-2.5 / 0.9-1.0    4 KiB  1.7-3.2 / 0.9-1.0
// One thread alone runs as fast either way.
constexpr std::size_t kReleaseLockAt = 256;

// ---- helpers ----------------------------------------------------------------

// The bytes of an exact bytearray or an exact byte string, which nothing can
// change while no Python code runs.
bool exact_bytes(PyObject* o, const std::uint8_t** p, std::size_t* n) {
  if (PyByteArray_CheckExact(o)) {
    *p = bytes_of(o);
    *n = static_cast<std::size_t>(PyByteArray_GET_SIZE(o));
    return true;
  }
  if (PyBytes_CheckExact(o)) {
    *p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    *n = static_cast<std::size_t>(PyBytes_GET_SIZE(o));
    return true;
  }
  return false;
}

inline std::size_t size_of(PyObject* bytearray) {
  return static_cast<std::size_t>(PyByteArray_GET_SIZE(bytearray));
}

Ref new_bytearray(const std::uint8_t* p, std::size_t n) {
  return Ref::steal(
      PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(p), static_cast<Py_ssize_t>(n)));
}

Ref zeros(std::size_t n) {
  Ref r = new_bytearray(nullptr, n);
  if (r) std::memset(bytes_of(r.get()), 0, n);
  return r;
}

// bytearray(o), the constructor called as the interpreter calls it; exact
// byte strings and bytearrays are copied directly, to the same result.
Ref bytearray_of(PyObject* o) {
  const std::uint8_t* p;
  std::size_t n;
  if (exact_bytes(o, &p, &n)) return new_bytearray(p, n);
  return Ref::steal(
      PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyByteArray_Type), o, nullptr));
}

#ifndef VARKEL_PY3
inline bool is_index(PyObject* x) {
  return !x || PyInt_Check(x) || PyLong_Check(x) || PyIndex_Check(x);
}
#endif

// u[lo:hi] as the interpreter's slice statement takes it (lo or hi NULL when
// left out): a type with a slice slot gets clipped integer bounds, any other
// a slice object through indexing.
// Python 3 has no slice slot: every slice is indexing with a slice object.
Ref slice_of(PyObject* u, PyObject* lo, PyObject* hi) {
#ifndef VARKEL_PY3
  PySequenceMethods* sq = Py_TYPE(u)->tp_as_sequence;
  if (sq && sq->sq_slice && is_index(lo) && is_index(hi)) {
    Py_ssize_t ilow = 0, ihigh = PY_SSIZE_T_MAX;
    if (!_PyEval_SliceIndex(lo, &ilow) || !_PyEval_SliceIndex(hi, &ihigh)) return Ref();
    return Ref::steal(PySequence_GetSlice(u, ilow, ihigh));
  }
#endif
  Ref s = Ref::steal(PySlice_New(lo, hi, nullptr));
  if (!s) return s;
  return ops::item(u, s.get());
}

// The truth tests of the public operations, in order: 1 when all three are
// true, 0 at the first false one, -1 with an exception set.
int all_true(PyObject* key, PyObject* validate, PyObject* data) {
  PyObject* const tested[] = {key, validate, data};
  for (PyObject* o : tested) {
    const int t = PyObject_IsTrue(o);
    if (t <= 0) return t;
  }
  return 1;
}

// A long body is transformed in slices of this many bytes (about 70 ms
// each at 16 cycles a byte), and between two the thread that can run the
// interpreter's signal handlers takes the lock back to run any that are due;
// one that raises ends the call with its exception.
constexpr std::size_t kSignalSlice = std::size_t{16} << 20;

// Whether signal handlers can run on this thread: in the main thread (of the
// main interpreter). Elsewhere the check would take the lock for nothing.
bool runs_signal_handlers() {
#ifdef VARKEL_PY3
  return _PyOS_IsMainThread() != 0;
#else
  return true;  // PyErr_CheckSignals itself returns at once in other threads
#endif
}

struct LockReleased {
  PyThreadState* thread;
};

bool signal_handlers_done(void* context) {
  LockReleased* released = static_cast<LockReleased*>(context);
  PyEval_RestoreThread(released->thread);
  const bool go = PyErr_CheckSignals() == 0;
  released->thread = PyEval_SaveThread();
  return go;
}

// Runs work(checkpoint), the road's one core call, which touches only
// memory private to the call: with the interpreter lock released when the
// body is long, pausing between slices for signal handlers. False when a
// handler raised (its exception set).
template <typename Work>
bool run_on_private_memory(std::size_t body_len, Work work) {
  if (body_len < kReleaseLockAt) return work(nullptr) == Status::kOk;
  const bool check = body_len > kSignalSlice && runs_signal_handlers();
  LockReleased released{PyEval_SaveThread()};
  const framing::Checkpoint checkpoint{signal_handlers_done, &released, kSignalSlice};
  const Status s = work(check ? &checkpoint : nullptr);
  PyEval_RestoreThread(released.thread);
  return s == Status::kOk;
}

// ---- init -------------------------------------------------------------------

PyObject* init_generic(PyObject* self, PyObject* encxkey, PyObject* key, PyObject* validate,
                       PyObject* data) {
  using namespace ops;
  Ref data_len = ops::length(data);
  if (!data_len) return nullptr;
  int too_short = compare(data_len.get(), cint(kC1), Py_LT);
  if (too_short < 0) return nullptr;
  if (too_short) Py_RETURN_NONE;

  Ref length_byte = item(data, cint(kC0));
  if (!length_byte) return nullptr;
  Ref header_len = bxor(length_byte.get(), cint(kC236));
  if (!header_len) return nullptr;
  header_len = add(header_len.get(), cint(kC2));
  if (!header_len) return nullptr;
  too_short = compare(data_len.get(), header_len.get(), Py_LT);
  if (too_short < 0) return nullptr;
  if (too_short) Py_RETURN_NONE;

  Ref start_at = Ref::steal(PyNumber_Subtract(header_len.get(), cint(kC1)));
  if (!start_at) return nullptr;
  Ref start_byte = item(data, start_at.get());
  if (!start_byte) return nullptr;
  Ref data_start = bxor(start_byte.get(), cint(kC234));
  if (!data_start) return nullptr;
  Ref header_end = add(header_len.get(), data_start.get());
  if (!header_end) return nullptr;
  too_short = compare(data_len.get(), header_end.get(), Py_LT);
  if (too_short < 0) return nullptr;
  if (too_short) Py_RETURN_NONE;

  Step funcx;
  if (!funcx.fetch(self, kEnctypexFuncx)) return nullptr;
  Ref key_copy = bytearray_of(key);
  if (!key_copy) return nullptr;
  Ref validate_copy = bytearray_of(validate);
  if (!validate_copy) return nullptr;
  Ref rest = slice_of(data, header_len.get(), nullptr);
  if (!rest) return nullptr;
  PyObject* args[] = {encxkey, key_copy.get(), validate_copy.get(), rest.get(), data_start.get()};
  Ref mixed = Ref::steal(funcx.call(args, 5));
  if (!mixed) return nullptr;
  return slice_of(mixed.get(), data_start.get(), nullptr).release();
}

// ---- enctypex_funcx ---------------------------------------------------------

// The native mixing applies to exact bytearrays and an exact int count that
// keep every read inside its sequence: at least eight challenge cells, no
// more passes than random bytes, and a key to read whenever a pass runs.
// True when it was taken (and done).
bool mix_natively(PyObject* key, PyObject* validate, PyObject* data, PyObject* datalen) {
  if (!state().range_is_builtin) return false;
  long n;
  if (!exact_int(datalen, &n)) return false;
  if (!PyByteArray_CheckExact(key) || !PyByteArray_CheckExact(validate) ||
      !PyByteArray_CheckExact(data))
    return false;
  if (size_of(validate) < kChallengeCells) return false;
  if (n <= 0) return true;
  const std::size_t passes = static_cast<std::size_t>(n);
  if (size_of(key) < 1 || size_of(data) < passes) return false;
  framing::mix_challenge(bytes_of(key), size_of(key), bytes_of(validate), bytes_of(data), passes);
  return true;
}

bool mix_generic(PyObject* key, PyObject* validate, PyObject* data, PyObject* datalen) {
  using namespace ops;
  Ref keylen = ops::length(key);
  if (!keylen) return false;
  RangeLoop loop;
  if (!loop.start(datalen)) return false;
  Ref position;
  while (loop.next(&position)) {
    PyObject* i = position.get();
    Ref at = mod(i, keylen.get());
    if (!at) return false;
    Ref key_byte = item(key, at.get());
    if (!key_byte) return false;
    Ref product = mul(key_byte.get(), i);
    if (!product) return false;
    Ref t = band(product.get(), cint(kC7));
    if (!t) return false;
    Ref old = item(validate, t.get());
    if (!old) return false;
    Ref cell = band(i, cint(kC7));
    if (!cell) return false;
    Ref v = item(validate, cell.get());
    if (!v) return false;
    Ref d = item(data, i);
    if (!d) return false;
    Ref term = bxor(v.get(), d.get());
    if (!term) return false;
    Ref folded = ixor(old.get(), term.get());
    if (!folded || !store(validate, t.get(), folded.get())) return false;
  }
  return !PyErr_Occurred();
}

// ---- decrypt ----------------------------------------------------------------

// A message the native decryption reads: an exact bytearray; on Python 3 an
// exact byte string too, which decrypt reads as the bytearray it would
// otherwise make of it (see message_to_read).
inline bool is_native_message(PyObject* data) {
#ifdef VARKEL_PY3
  return PyByteArray_CheckExact(data) || PyBytes_CheckExact(data);
#else
  return PyByteArray_CheckExact(data);
#endif
}

// Python 3's decrypt never writes into memory the caller passed: a byte
// string cannot be written at all and a memoryview's slices share the
// caller's memory, so either is read into a new bytearray, which both roads
// then take as the message. Every other message, and every message on
// Python 2.7, is the caller's object itself. Returns false with an
// exception set.
bool message_to_read(PyObject** data, Ref* copy) {
#ifdef VARKEL_PY3
  if (PyBytes_CheckExact(*data) || PyMemoryView_Check(*data)) {
    *copy = bytearray_of(*data);
    if (!*copy) return false;
    *data = copy->get();
  }
#else
  (void)data;
  (void)copy;
#endif
  return true;
}

// The native decryption applies when every step on the way is the module's
// own, key and challenge are exact byte strings or bytearrays (the challenge
// of at least eight bytes), and the message is an exact bytearray (or, on
// Python 3, an exact byte string) whose header passes the checks. The body
// is then one new bytearray. True when it was taken, with the body (or NULL
// and MemoryError) in *result.
bool decrypt_natively(PyObject* self, PyObject* key, PyObject* validate, PyObject* data,
                      Ref* result) {
  constexpr StepSet kSteps = step_bit(kInit) | step_bit(kEnctypexFuncx) | step_bit(kFunc4) |
                             step_bit(kFunc5) | step_bit(kFunc6) | step_bit(kFunc7);
  if (!state().range_is_builtin || !all_resolve_to_own(self, kSteps)) return false;
  const std::uint8_t *k, *v;
  std::size_t keylen, vallen;
  if (!exact_bytes(key, &k, &keylen) || !exact_bytes(validate, &v, &vallen) || keylen < 1 ||
      vallen < kChallengeCells || !is_native_message(data))
    return false;
  const std::uint8_t* msg;
  std::size_t msglen;
  exact_bytes(data, &msg, &msglen);
  framing::Header h;
  if (framing::read_header(msg, msglen, &h) != Status::kOk) return false;

  // A bytearray is no object the cyclic collector tracks: making the body
  // runs no Python code, and the checks above (and msg) still hold after it.
  const std::size_t n = msglen - h.body_offset();
  *result = new_bytearray(nullptr, n);
  if (!*result) return true;
  std::uint8_t* out = bytes_of(result->get());
  if (n < kReleaseLockAt) {
    // Under the lock throughout: straight from the caller's message.
    framing::decrypt_body(k, keylen, v, msg + h.header_len, h.data_start, msg + h.body_offset(),
                          out, n, nullptr);
    return true;
  }
  // Key, challenge and message stay the caller's and are read only here,
  // under the lock (signal handlers run while the body is decoded may change
  // them): what the key setup reads of them is copied, and the body. Key
  // setup reads no more of the key than the count of random bytes, at most
  // 255.
  std::uint8_t key_part[255], validate_part[kChallengeCells], rnd[255];
  std::memcpy(key_part, k, keylen < sizeof key_part ? keylen : sizeof key_part);
  std::memcpy(validate_part, v, kChallengeCells);
  std::memcpy(rnd, msg + h.header_len, h.data_start);
  std::memcpy(out, msg + h.body_offset(), n);
  const std::size_t rndlen = h.data_start;
  const bool done = run_on_private_memory(n, [&](const framing::Checkpoint* checkpoint) {
    return framing::decrypt_body(key_part, keylen, validate_part, rnd, rndlen, out, out, n,
                                 checkpoint);
  });
  wipe(key_part, sizeof key_part);
  wipe(validate_part, sizeof validate_part);
  if (!done) result->reset();
  return true;
}

// What both public operations do once the message is there: a new key table,
// self.init(encxkey, key, validate, data) for the body, then the buffer step
// (func6 or func6e) fetched, len(body) taken and the step called over it.
// Returns the transformed body.
Ref init_and_transform(PyObject* self, PyObject* key, PyObject* validate, PyObject* data,
                       Method buffer_step) {
  Ref encxkey = zeros(kTableSize);
  if (!encxkey) return Ref();
  Step init;
  if (!init.fetch(self, kInit)) return Ref();
  PyObject* init_args[] = {encxkey.get(), key, validate, data};
  Ref body = Ref::steal(init.call(init_args, 4));
  if (!body) return Ref();
  Step transform;
  if (!transform.fetch(self, buffer_step)) return Ref();
  Ref len = ops::length(body.get());
  if (!len) return Ref();
  PyObject* args[] = {encxkey.get(), body.get(), len.get()};
  Ref done = Ref::steal(transform.call(args, 3));
  if (!done) return Ref();
  return body;
}

// ---- encrypt ----------------------------------------------------------------

// The working buffer: 23 zero bytes followed by the data, as adding the data
// to a bytearray of 23 zeros makes it. Exact byte strings and bytearrays are
// copied into one new bytearray directly, to the same result.
Ref working_buffer(PyObject* data) {
  const std::uint8_t* p;
  std::size_t n;
  if (!exact_bytes(data, &p, &n)) {
    Ref head = zeros(kHeaderSize);
    if (!head) return head;
    return ops::add(head.get(), data);
  }
  if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX) - kHeaderSize) {
    PyErr_NoMemory();
    return Ref();
  }
  Ref buf = new_bytearray(nullptr, kHeaderSize + n);
  if (!buf) return buf;
  std::memset(bytes_of(buf.get()), 0, kHeaderSize);
  if (n) std::memcpy(bytes_of(buf.get()) + kHeaderSize, p, n);
  return buf;
}

// The clock value T: int(time.time()), with `time` looked up as a global of
// the module, then among the builtins.
Ref read_clock() {
  PyObject* found = PyDict_GetItem(state().globals, state().name_time);
  if (!found) found = PyDict_GetItem(PyModule_GetDict(state().builtins), state().name_time);
  if (!found) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "time");
    return Ref();
  }
  Ref clock = Ref::borrow(found);
  Ref read = Ref::steal(PyObject_GetAttr(clock.get(), state().name_time));
  if (!read) return read;
  Ref now = Ref::steal(PyObject_CallObject(read.get(), nullptr));
  if (!now) return now;
  return Ref::steal(PyNumber_Int(now.get()));
}

// The header generator and the four fixed stores on interpreter objects,
// step by step: the state grows without bound, and every byte is stored
// through the working buffer's item assignment.
bool write_header_generic(PyObject* buf, PyObject* clock, PyObject* key, PyObject* validate) {
  using namespace ops;
  Ref keylen = Ref::steal(PyInt_FromSsize_t(PyByteArray_GET_SIZE(key)));
  Ref vallen = Ref::steal(PyInt_FromSsize_t(PyByteArray_GET_SIZE(validate)));
  if (!keylen || !vallen) return false;
  Ref rnd = invert(clock);
  if (!rnd) return false;
  RangeLoop loop;
  if (!loop.start(cint(kC23))) return false;
  Ref i;
  while (loop.next(&i)) {
    Ref product = mul(rnd.get(), cint(kC214013));
    if (!product) return false;
    rnd = add(product.get(), cint(kC2531011));
    if (!rnd) return false;
    Ref at = mod(i.get(), keylen.get());
    if (!at) return false;
    Ref key_byte = item(key, at.get());
    if (!key_byte) return false;
    Ref b = bxor(rnd.get(), key_byte.get());
    if (!b) return false;
    at = mod(i.get(), vallen.get());
    if (!at) return false;
    Ref validate_byte = item(validate, at.get());
    if (!validate_byte) return false;
    b = bxor(b.get(), validate_byte.get());
    if (!b) return false;
    b = band(b.get(), cint(kC255));
    if (!b || !store(buf, i.get(), b.get())) return false;
  }
  if (PyErr_Occurred()) return false;
  // Length byte, two zero fillers, start byte: (7 - 2) ^ 236 and 16 ^ 234.
  constexpr long kLen = static_cast<long>(kHeaderLen);
  constexpr long kStart = static_cast<long>(kDataStart);
  const struct {
    long at, value;
  } fixed[] = {{0, (kLen - 2) ^ 236}, {1, 0}, {2, 0}, {kLen - 1, kStart ^ 234}};
  for (const auto& f : fixed) {
    Ref at = integer(f.at);
    Ref value = integer(f.value);
    if (!at || !value || !store(buf, at.get(), value.get())) return false;
  }
  return true;
}

// bytearray(o) as encrypt takes it of its key and challenge, before the clock
// runs. An exact byte string cannot change, so its bytes serve as they are
// and the bytearray is made only if a step on interpreter objects needs it.
class LazyBytearray {
 public:
  bool make(PyObject* o) {
    if (PyBytes_CheckExact(o)) {
      text_ = o;
      return true;
    }
    copy_ = bytearray_of(o);
    return static_cast<bool>(copy_);
  }
  const std::uint8_t* bytes() const {
    if (text_) return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(text_));
    return bytes_of(copy_.get());
  }
  std::size_t size() const {
    if (text_) return static_cast<std::size_t>(PyBytes_GET_SIZE(text_));
    return size_of(copy_.get());
  }
  // The bytearray; NULL with an exception set if it cannot be made.
  PyObject* object() {
    if (!copy_) copy_ = new_bytearray(bytes(), size());
    return copy_.get();
  }

 private:
  PyObject* text_ = nullptr;  // borrowed: the caller's argument
  Ref copy_;
};

// Writes the 23 header bytes into the working buffer. For an exact int or
// long clock value only its low 32 bits can reach the bytes, and an exact
// bytearray buffer of the full length takes them without running any code,
// so the core's 32-bit generator writes them directly.
bool write_header(PyObject* buf, PyObject* clock, LazyBytearray& key, LazyBytearray& validate) {
  const bool exact_clock = PyInt_CheckExact(clock) || PyLong_CheckExact(clock);
  if (state().range_is_builtin && exact_clock && PyByteArray_CheckExact(buf) &&
      size_of(buf) >= kHeaderSize && key.size() >= 1 && validate.size() >= 1) {
    const std::uint32_t t = PyInt_CheckExact(clock)
                                ? static_cast<std::uint32_t>(PyInt_AS_LONG(clock))
                                : static_cast<std::uint32_t>(PyLong_AsUnsignedLongMask(clock));
    framing::make_header(bytes_of(buf), t, key.bytes(), key.size(), validate.bytes(),
                         validate.size());
    return true;
  }
  PyObject* k = key.object();
  PyObject* v = k ? validate.object() : nullptr;
  return v && write_header_generic(buf, clock, k, v);
}

// The native encoding applies when every step after the header is the
// module's own, the working buffer is an exact bytearray of the call's own
// holding the header, the key copy holds a byte and the challenge copy
// eight. The body is then encoded in place, and the working buffer, equal to
// header plus body, is the result.
enum class Road { kNotTaken, kDone, kFailed };

Road encode_natively(PyObject* self, PyObject* buf, const LazyBytearray& key,
                     const LazyBytearray& validate) {
  constexpr StepSet kSteps = step_bit(kInit) | step_bit(kEnctypexFuncx) | step_bit(kFunc4) |
                             step_bit(kFunc5) | step_bit(kFunc6e) | step_bit(kFunc7e);
  if (!state().range_is_builtin || !all_resolve_to_own(self, kSteps)) return Road::kNotTaken;
  if (!PyByteArray_CheckExact(buf) || size_of(buf) < kHeaderSize || key.size() < 1 ||
      validate.size() < kChallengeCells)
    return Road::kNotTaken;
  // Only a buffer that nothing else holds is the call's own: a working buffer
  // that the data's __radd__ handed back may be its owner's, and of that the
  // steps write only the header.
  if (Py_REFCNT(buf) != 1) return Road::kNotTaken;
  // The key and challenge copies and the working buffer are the call's own,
  // and a byte string never changes: nothing can touch them while the lock
  // is released.
  std::uint8_t* msg = bytes_of(buf);
  const std::uint8_t* k = key.bytes();
  const std::uint8_t* v = validate.bytes();
  const std::size_t keylen = key.size();
  const std::size_t n = size_of(buf) - kHeaderSize;
  const bool done = run_on_private_memory(n, [&](const framing::Checkpoint* checkpoint) {
    return framing::encrypt_body(k, keylen, v, msg + kHeaderLen, kDataStart, msg + kHeaderSize,
                                 msg + kHeaderSize, n, checkpoint);
  });
  return done ? Road::kDone : Road::kFailed;
}

// The steps after the header on interpreter objects: copy the header out,
// let init derive the key table and return the body, encode it through
// func6e, and join header and body.
PyObject* encrypt_generic(PyObject* self, PyObject* buf, PyObject* key, PyObject* validate) {
  Ref header;
  if (PyByteArray_CheckExact(buf) && size_of(buf) >= kHeaderSize) {
    header = new_bytearray(bytes_of(buf), kHeaderSize);
  } else {
    Ref first = slice_of(buf, nullptr, cint(kC23));
    if (!first) return nullptr;
    header = bytearray_of(first.get());
  }
  if (!header) return nullptr;
  Ref body = init_and_transform(self, key, validate, buf, kFunc6e);
  if (!body) return nullptr;
  return PyNumber_Add(header.get(), body.get());
}

}  // namespace

PyObject* py_init(PyObject* const* a) { return init_generic(a[0], a[1], a[2], a[3], a[4]); }

PyObject* py_enctypex_funcx(PyObject* const* a) {
  PyObject *self = a[0], *encxkey = a[1], *key = a[2], *validate = a[3], *data = a[4],
           *datalen = a[5];
  if (!mix_natively(key, validate, data, datalen)) {
    if (!mix_generic(key, validate, data, datalen)) return nullptr;
  }
  Step func4;
  if (!func4.fetch(self, kFunc4)) return nullptr;
  PyObject* args[] = {encxkey, validate, cint(kC8)};
  Ref done = Ref::steal(func4.call(args, 3));
  if (!done) return nullptr;
  Py_INCREF(data);
  return data;
}

PyObject* py_decrypt(PyObject* const* a) {
  PyObject *self = a[0], *key = a[1], *validate = a[2], *data = a[3];
  const int go = all_true(key, validate, data);
  if (go < 0) return nullptr;
  if (!go) Py_RETURN_NONE;
  Ref body;
  if (decrypt_natively(self, key, validate, data, &body)) return body.release();
  Ref copy;
  if (!message_to_read(&data, &copy)) return nullptr;
  if (copy && decrypt_natively(self, key, validate, data, &body)) return body.release();
  return init_and_transform(self, key, validate, data, kFunc6).release();
}

PyObject* py_encrypt(PyObject* const* a) {
  PyObject *self = a[0], *key = a[1], *validate = a[2], *data = a[3];
  const int go = all_true(key, validate, data);
  if (go < 0) return nullptr;
  if (!go) Py_RETURN_NONE;
  // Copies first: the clock is Python code and may change the caller's
  // objects; what counts is what they held before it ran.
  LazyBytearray key_copy, validate_copy;
  if (!key_copy.make(key) || !validate_copy.make(validate)) return nullptr;
  Ref buf = working_buffer(data);
  if (!buf) return nullptr;
  Ref clock = read_clock();
  if (!clock) return nullptr;
  if (!write_header(buf.get(), clock.get(), key_copy, validate_copy)) return nullptr;
  switch (encode_natively(self, buf.get(), key_copy, validate_copy)) {
    case Road::kDone:
      return buf.release();
    case Road::kFailed:
      return nullptr;
    case Road::kNotTaken:
      break;
  }
  PyObject* k = key_copy.object();
  PyObject* v = k ? validate_copy.object() : nullptr;
  if (!v) return nullptr;
  return encrypt_generic(self, buf.get(), k, v);
}

}  // namespace varkel
