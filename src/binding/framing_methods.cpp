// EncTypeX.init and EncTypeX.enctypex_funcx (header reading, challenge
// mixing) and the public operations EncTypeX.decrypt and EncTypeX.encrypt on
// interpreter objects, driving the core in framing.h where that is
// unobservable.
// Python.h comes first: it sets the platform feature macros.
#include "binding/bytearray.h"
#include "binding/dispatch.h"
#include "binding/methods.h"
#include "binding/ops.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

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
// then.
using framing::kReleaseLockAt;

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

Ref zeros(std::size_t n) {
  Ref r = new_bytearray(nullptr, n);
  if (r) std::memset(bytes_of(r.get()), 0, n);
  return r;
}

// bytearray(o), the constructor called as the interpreter calls it; exact
// byte strings and bytearrays are copied directly, to the same result.
Ref bytearray_of(Steps& s, Arg o) {
  if (s.failed()) return Ref();
  {
    Held held(o.p);
    const std::uint8_t* p;
    std::size_t n;
    if (exact_bytes(o.p, &p, &n)) return s.take(new_bytearray(p, n).release());
  }
  return s.bytearray(o);
}

// The core's transform of a body in a key table (framing.h).
using BufferFn = Status (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t,
                            const framing::Checkpoint*, std::size_t*);

// A long body, transformed in place in memory of the call's own with the
// interpreter lock released. Between two slices the thread takes the lock
// back, runs the signal handlers that are due, and looks again whether the
// per-byte step (func7 or func7e, which the buffer step fetches anew for
// every byte) is still the module's own; nothing else the body's road
// depends on can change any more: the other steps have run, and the key
// table and the body are the call's own.
struct LongBody {
  ModuleState& st;
  PyObject* self;
  Method byte_step;
  BufferFn transform;
  PyThreadState* thread = nullptr;  // while the lock is released
  bool raised = false;              // a handler raised
};

bool long_body_goes_on(void* context) {
  LongBody* b = static_cast<LongBody*>(context);
  PyEval_RestoreThread(b->thread);
  b->raised = PyErr_CheckSignals() != 0;
  const bool go = !b->raised && resolves_to_own(b->st, b->self, b->byte_step);
  b->thread = PyEval_SaveThread();
  return go;
}

// How a long body's transform ended: the whole body done, a handler raised
// (its exception set), or the per-byte step changed.
enum class BodyEnd { kDone, kRaised, kStepChanged };

// Sets up table with setup() and transforms body[0..n) in it, with the lock
// released. On kStepChanged *done bytes are transformed, and table holds the
// state after them.
template <typename Setup>
BodyEnd transform_long_body(LongBody* b, cipher::KeyTable& table, Setup setup, std::uint8_t* body,
                            std::size_t n, std::size_t* done) {
  const bool check = n > kSignalSlice && runs_signal_handlers();
  const framing::Checkpoint checkpoint{long_body_goes_on, b, kSignalSlice};
  b->thread = PyEval_SaveThread();
  Status s = setup(table.bytes);
  if (s == Status::kOk)
    s = b->transform(table.bytes, body, body, n, check ? &checkpoint : nullptr, done);
  PyEval_RestoreThread(b->thread);
  if (s == Status::kOk) return BodyEnd::kDone;
  return b->raised ? BodyEnd::kRaised : BodyEnd::kStepChanged;
}

// The rest of a long body whose per-byte step changed at byte done: the
// buffer step goes on through the generic road from there, on a key table
// made of the state the core left, over body[offset + done .. offset + n).
Road finish_long_body(const LongBody& b, const cipher::KeyTable& table, Ref body,
                      std::size_t offset, std::size_t done, std::size_t n) {
  Ref encxkey = new_bytearray(table.bytes, kTableSize);
  if (!encxkey) return Road::raised();
  const Method buffer_step = b.byte_step == kFunc7 ? kFunc6 : kFunc6e;
  Ref r = Ref::steal(finish_buffer_step(b.st, buffer_step, b.self, encxkey.get(), body.get(),
                                        static_cast<Py_ssize_t>(offset + done),
                                        static_cast<Py_ssize_t>(offset + n)));
  return r ? Road::done(std::move(body)) : Road::raised();
}

// ---- init -------------------------------------------------------------------

Ref zeros(Steps& s, std::size_t n) { return s.failed() ? Ref() : s.take(zeros(n).release()); }

}  // namespace

PyObject* py_init(ModuleState& st, PyObject* const* a) {
  PyObject *self = a[0], *encxkey = a[1], *key = a[2], *validate = a[3], *data = a[4];
  Steps s(st);
  Ref data_len = s.length(data);
  if (s.test(data_len, Py_LT, cint(st, kC1)) || s.failed()) return s.none();
  Ref header_len = s.add(s.bxor(s.item(data, cint(st, kC0)), cint(st, kC236)), cint(st, kC2));
  if (s.test(data_len, Py_LT, header_len) || s.failed()) return s.none();
  Ref data_start = s.bxor(s.item(data, s.sub(header_len, cint(st, kC1))), cint(st, kC234));
  if (s.test(data_len, Py_LT, s.add(header_len, data_start)) || s.failed()) return s.none();
  FetchedStep funcx = s.fetch(self, kEnctypexFuncx);
  Ref key_copy = bytearray_of(s, key);
  Ref validate_copy = bytearray_of(s, validate);
  Ref rest = s.slice(data, header_len.get(), nullptr);
  Ref mixed = s.call(funcx, {encxkey, key_copy, validate_copy, rest, data_start});
  return s.result(s.slice(mixed, data_start.get(), nullptr));
}

namespace {

// ---- enctypex_funcx ---------------------------------------------------------

// The native mixing applies to exact bytearrays and an exact int count that
// keep every read inside its sequence: at least eight challenge cells, no
// more passes than random bytes, and a key to read whenever a pass runs.
Road mix_natively(const ModuleState& st, PyObject* key, PyObject* validate, PyObject* data,
                  PyObject* datalen) {
  if (!st.range_is_builtin) return Road::not_taken();
  Held held(key, validate), held_data(data);
  long n;
  if (!exact_int(datalen, &n)) return Road::not_taken();
  if (!PyByteArray_CheckExact(key) || !PyByteArray_CheckExact(validate) ||
      !PyByteArray_CheckExact(data))
    return Road::not_taken();
  if (size_of(validate) < kChallengeCells) return Road::not_taken();
  if (n <= 0) return Road::done();
  const std::size_t passes = static_cast<std::size_t>(n);
  if (size_of(key) < 1 || size_of(data) < passes) return Road::not_taken();
  framing::mix_challenge(bytes_of(key), size_of(key), bytes_of(validate), bytes_of(data), passes);
  return Road::done();
}

// keylen = len(key); for i in range(datalen):
//   t = (key[i % keylen] * i) & 7; validate[t] ^= validate[i & 7] ^ data[i]
void mix_generic(Steps& s, PyObject* key, PyObject* validate, PyObject* data, PyObject* datalen) {
  Ref keylen = s.length(key);
  RangeLoop loop(s, datalen);
  Ref i;
  while (loop.next(&i)) {
    Ref key_byte = s.item(key, s.mod(i, keylen));
    Ref t = s.band(s.mul(key_byte, i), s.cint(kC7));
    Ref old = s.item(validate, t);
    Ref v = s.item(validate, s.band(i, s.cint(kC7)));
    Ref term = s.bxor(v, s.item(data, i));
    s.store(validate, t, s.ixor(old, term));
  }
}

}  // namespace

PyObject* py_enctypex_funcx(ModuleState& st, PyObject* const* a) {
  PyObject *self = a[0], *encxkey = a[1], *key = a[2], *validate = a[3], *data = a[4],
           *datalen = a[5];
  Steps s(st);
  Road road = mix_natively(st, key, validate, data, datalen);
  if (!road.taken()) mix_generic(s, key, validate, data, datalen);
  FetchedStep func4 = s.fetch(self, kFunc4);
  s.call(func4, {encxkey, validate, cint(st, kC8)});
  return s.result(Ref::borrow(data));
}

namespace {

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
// Python 2.7, is the caller's object itself.
Ref message_to_read(Steps& s, PyObject* data) {
#ifdef VARKEL_PY3
  if (PyBytes_CheckExact(data) || PyMemoryView_Check(data)) return bytearray_of(s, data);
#else
  (void)s;
#endif
  return Ref::borrow(data);
}

// What the native decryption reads, once checked.
struct NativeMessage {
  const std::uint8_t *key, *validate, *msg;
  std::size_t keylen, len;
  framing::Header h;
};

// The native decryption applies when every step on the way is the module's
// own, key and challenge are exact byte strings or bytearrays (the challenge
// of at least eight bytes), and the message is an exact bytearray (or, on
// Python 3, an exact byte string) whose header passes the checks.
bool decrypt_applies(ModuleState& st, PyObject* self, PyObject* key, PyObject* validate,
                     PyObject* data, NativeMessage* m) {
  constexpr StepSet kSteps = step_bit(kInit) | step_bit(kEnctypexFuncx) | step_bit(kFunc4) |
                             step_bit(kFunc5) | step_bit(kFunc6) | step_bit(kFunc7);
  if (!st.range_is_builtin || !all_resolve_to_own(st, self, kSteps)) return false;
  std::size_t vallen;
  if (!exact_bytes(key, &m->key, &m->keylen) || !exact_bytes(validate, &m->validate, &vallen) ||
      m->keylen < 1 || vallen < kChallengeCells || !is_native_message(data))
    return false;
  exact_bytes(data, &m->msg, &m->len);
  return framing::read_header(m->msg, m->len, &m->h) == Status::kOk;
}

// Key, challenge and message stay the caller's and are read only here,
// under the lock (signal handlers run while the body is decoded may change
// them): what the key setup reads of them is copied, and the body. Of the
// key, key setup reads no more than the count of random bytes (framing.h).
// The copies of key and challenge are wiped as they leave scope.
Road decrypt_long(ModuleState& st, PyObject* self, const NativeMessage& m, Ref body, Held& held,
                  Held& held_data) {
  const std::size_t n = size_of(body.get());
  Wiped<framing::kMaxRandomBytes> key_part;
  Wiped<kChallengeCells> validate_part;
  std::uint8_t rnd[framing::kMaxRandomBytes];
  const std::size_t keylen = m.keylen, rndlen = m.h.data_start;
  std::memcpy(key_part.bytes, m.key, std::min(keylen, rndlen));
  std::memcpy(validate_part.bytes, m.validate, kChallengeCells);
  std::memcpy(rnd, m.msg + m.h.header_len, rndlen);
  std::uint8_t* out = bytes_of(body.get());
  std::memcpy(out, m.msg + m.h.body_offset(), n);
  // Critical sections end in the reverse order of their beginning.
  held_data.let_go();
  held.let_go();
  LongBody b{st, self, kFunc7, framing::decode_buffer};
  cipher::KeyTable table;
  std::size_t done = 0;
  const BodyEnd end = transform_long_body(
      &b, table,
      [&](std::uint8_t* t) {
        return framing::setup_key(t, key_part.bytes, keylen, validate_part.bytes, rnd, rndlen);
      },
      out, n, &done);
  if (end == BodyEnd::kStepChanged) return finish_long_body(b, table, std::move(body), 0, done, n);
  return end == BodyEnd::kDone ? Road::done(std::move(body)) : Road::raised();
}

// The body, when the native decryption applies, is one new bytearray.
Road decrypt_natively(ModuleState& st, PyObject* self, PyObject* key, PyObject* validate,
                      PyObject* data) {
  Held held(key, validate), held_data(data);
  NativeMessage m;
  if (!decrypt_applies(st, self, key, validate, data, &m)) return Road::not_taken();
  // A bytearray is no object the cyclic collector tracks: making the body
  // runs no Python code, and the checks above (and m) still hold after it.
  const std::size_t n = m.len - m.h.body_offset();
  Ref body = new_bytearray(nullptr, n);
  if (!body) return Road::raised();
  if (n >= kReleaseLockAt) return decrypt_long(st, self, m, std::move(body), held, held_data);
  // Under the lock throughout: straight from the caller's message.
  framing::decrypt_body(m.key, m.keylen, m.validate, m.msg + m.h.header_len, m.h.data_start,
                        m.msg + m.h.body_offset(), bytes_of(body.get()), n, nullptr);
  return Road::done(std::move(body));
}

// What both public operations do once the message is there: a new key table,
// self.init(encxkey, key, validate, data) for the body, then the buffer step
// (func6 or func6e) fetched, len(body) taken and the step called over it.
// Returns the transformed body.
Ref init_and_transform(Steps& s, PyObject* self, PyObject* key, PyObject* validate, Arg data,
                       Method buffer_step) {
  Ref encxkey = zeros(s, kTableSize);
  FetchedStep init = s.fetch(self, kInit);
  Ref body = s.call(init, {encxkey, key, validate, data});
  FetchedStep transform = s.fetch(self, buffer_step);
  Ref len = s.length(body);
  s.call(transform, {encxkey, body, len});
  return body;
}

}  // namespace

PyObject* py_decrypt(ModuleState& st, PyObject* const* a) {
  PyObject *self = a[0], *key = a[1], *validate = a[2], *data = a[3];
  Steps s(st);
  if (!s.all_true({key, validate, data})) return s.none();
  Road road = decrypt_natively(st, self, key, validate, data);
  if (road.taken()) return road.result();
  // A message read into a new bytearray may take the native road after all.
  Ref message = message_to_read(s, data);
  if (message.get() != data && !s.failed())
    road = decrypt_natively(st, self, key, validate, message.get());
  if (road.taken()) return road.result();
  return s.result(init_and_transform(s, self, key, validate, message, kFunc6));
}

namespace {

// ---- encrypt ----------------------------------------------------------------

// The working buffer: 23 zero bytes followed by the data, as adding the data
// to a bytearray of 23 zeros makes it. Exact byte strings and bytearrays are
// copied into one new bytearray directly, to the same result.
Ref working_buffer(Steps& s, PyObject* data) {
  if (s.failed()) return Ref();
  {
    Held held(data);
    const std::uint8_t* p;
    std::size_t n;
    if (exact_bytes(data, &p, &n)) {
      if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX) - kHeaderSize)
        return s.take(PyErr_NoMemory());
      Ref buf = s.take(new_bytearray(nullptr, kHeaderSize + n).release());
      if (!buf) return buf;
      std::memset(bytes_of(buf.get()), 0, kHeaderSize);
      if (n) std::memcpy(bytes_of(buf.get()) + kHeaderSize, p, n);
      return buf;
    }
  }
  return s.add(zeros(s, kHeaderSize), data);
}

// The clock value T: int(time.time()), with `time` looked up as a global of
// the module, then among the builtins.
Ref read_clock(Steps& s) {
  if (s.failed()) return Ref();
  PyObject* found = PyDict_GetItem(s.state().globals, s.state().name_time);
  if (!found) found = PyDict_GetItem(PyModule_GetDict(s.state().builtins), s.state().name_time);
  if (!found) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "time");
    s.raised();
    return Ref();
  }
  Ref clock = Ref::borrow(found);
  Ref read = s.attr(clock, s.state().name_time);
  return s.to_int(s.call_object(read));
}

// The header generator and the four fixed stores on interpreter objects,
// step by step: the state grows without bound, and every byte is stored
// through the working buffer's item assignment.
void write_header_generic(Steps& s, PyObject* buf, PyObject* clock, PyObject* key,
                          PyObject* validate) {
  if (s.failed()) return;
  Ref keylen = s.size_int(PyByteArray_GET_SIZE(key));
  Ref vallen = s.size_int(PyByteArray_GET_SIZE(validate));
  Ref rnd = s.invert(clock);
  RangeLoop loop(s, s.cint(kC23));
  Ref i;
  while (loop.next(&i)) {
    rnd = s.add(s.mul(rnd, s.cint(kC214013)), s.cint(kC2531011));
    Ref b = s.bxor(rnd, s.item(key, s.mod(i, keylen)));
    b = s.bxor(b, s.item(validate, s.mod(i, vallen)));
    s.store(buf, i, s.band(b, s.cint(kC255)));
  }
  // Length byte, two zero fillers, start byte: (7 - 2) ^ 236 and 16 ^ 234.
  constexpr long kLen = static_cast<long>(kHeaderLen);
  constexpr long kStart = static_cast<long>(kDataStart);
  const struct {
    long at, value;
  } fixed[] = {{0, (kLen - 2) ^ framing::kLengthMask},
               {1, 0},
               {2, 0},
               {kLen - 1, kStart ^ framing::kStartMask}};
  for (const auto& f : fixed) {
    Ref at = s.integer(f.at);
    s.store(buf, at, s.integer(f.value));
  }
}

// bytearray(o) as encrypt takes it of its key and challenge, before the clock
// runs. An exact byte string cannot change, so its bytes serve as they are
// and the bytearray is made only if a step on interpreter objects needs it.
class LazyBytearray {
 public:
  LazyBytearray(Steps& s, PyObject* o) {
    if (!s.failed() && PyBytes_CheckExact(o))
      text_ = o;
    else
      copy_ = bytearray_of(s, o);
  }
  // Only once every step has succeeded.
  const std::uint8_t* bytes() const {
    if (text_) return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(text_));
    return bytes_of(copy_.get());
  }
  std::size_t size() const {
    if (text_) return static_cast<std::size_t>(PyBytes_GET_SIZE(text_));
    return size_of(copy_.get());
  }
  // The bytearray, made now if it is not yet.
  PyObject* object(Steps& s) {
    if (!copy_ && !s.failed()) copy_ = s.take(new_bytearray(bytes(), size()).release());
    return copy_.get();
  }

 private:
  PyObject* text_ = nullptr;  // borrowed: the caller's argument
  Ref copy_;
};

// For an exact int or long clock value only its low 32 bits can reach the
// bytes, and an exact bytearray buffer of the full length takes them without
// running any code, so the core's 32-bit generator writes them directly.
Road header_natively(const ModuleState& st, PyObject* buf, PyObject* clock,
                     const LazyBytearray& key, const LazyBytearray& validate) {
  const bool exact_clock = PyInt_CheckExact(clock) || PyLong_CheckExact(clock);
  if (!st.range_is_builtin || !exact_clock || !PyByteArray_CheckExact(buf) ||
      size_of(buf) < kHeaderSize || key.size() < 1 || validate.size() < 1)
    return Road::not_taken();
  const std::uint32_t t = PyInt_CheckExact(clock)
                              ? static_cast<std::uint32_t>(PyInt_AS_LONG(clock))
                              : static_cast<std::uint32_t>(PyLong_AsUnsignedLongMask(clock));
  framing::make_header(bytes_of(buf), t, key.bytes(), key.size(), validate.bytes(),
                       validate.size());
  return Road::done();
}

// Writes the 23 header bytes into the working buffer.
void write_header(Steps& s, PyObject* buf, PyObject* clock, LazyBytearray& key,
                  LazyBytearray& validate) {
  if (s.failed() || header_natively(s.state(), buf, clock, key, validate).taken()) return;
  PyObject* k = key.object(s);
  PyObject* v = validate.object(s);
  write_header_generic(s, buf, clock, k, v);
}

// The native encoding applies when every step after the header is the
// module's own, the working buffer is an exact bytearray of the call's own
// holding the header, the key copy holds a byte and the challenge copy
// eight. The body is then encoded in place, and the working buffer, equal to
// header plus body, is the result.
Road encode_natively(ModuleState& st, PyObject* self, const Ref& buf, const LazyBytearray& key,
                     const LazyBytearray& validate) {
  constexpr StepSet kSteps = step_bit(kInit) | step_bit(kEnctypexFuncx) | step_bit(kFunc4) |
                             step_bit(kFunc5) | step_bit(kFunc6e) | step_bit(kFunc7e);
  if (!st.range_is_builtin || !all_resolve_to_own(st, self, kSteps)) return Road::not_taken();
  PyObject* b = buf.get();
  if (!PyByteArray_CheckExact(b) || size_of(b) < kHeaderSize || key.size() < 1 ||
      validate.size() < kChallengeCells)
    return Road::not_taken();
  // Only a buffer that nothing else holds is the call's own: a working buffer
  // that the data's __radd__ handed back may be its owner's, and of that the
  // steps write only the header.
  if (Py_REFCNT(b) != 1) return Road::not_taken();
  // The key and challenge copies and the working buffer are the call's own,
  // and a byte string never changes: nothing can touch them while the lock
  // is released.
  std::uint8_t* msg = bytes_of(b);
  const std::uint8_t* k = key.bytes();
  const std::uint8_t* v = validate.bytes();
  const std::size_t keylen = key.size();
  const std::size_t n = size_of(b) - kHeaderSize;
  if (n < kReleaseLockAt) {
    framing::encrypt_body(k, keylen, v, msg + kHeaderLen, kDataStart, msg + kHeaderSize,
                          msg + kHeaderSize, n, nullptr);
    return Road::done(buf);
  }
  LongBody lb{st, self, kFunc7e, framing::encode_buffer};
  cipher::KeyTable table;
  std::size_t done = 0;
  const BodyEnd end = transform_long_body(
      &lb, table,
      [&](std::uint8_t* t) {
        return framing::setup_key(t, k, keylen, v, msg + kHeaderLen, kDataStart);
      },
      msg + kHeaderSize, n, &done);
  if (end == BodyEnd::kStepChanged) return finish_long_body(lb, table, buf, kHeaderSize, done, n);
  return end == BodyEnd::kDone ? Road::done(buf) : Road::raised();
}

// The first 23 bytes of the working buffer, as bytearray(buf[:23]) takes them.
Ref header_of(Steps& s, PyObject* buf) {
  if (!s.failed() && PyByteArray_CheckExact(buf) && size_of(buf) >= kHeaderSize)
    return s.take(new_bytearray(bytes_of(buf), kHeaderSize).release());
  return bytearray_of(s, s.slice(buf, nullptr, s.cint(kC23)));
}

// The steps after the header on interpreter objects: copy the header out,
// let init derive the key table and return the body, encode it through
// func6e, and join header and body.
Ref encrypt_generic(Steps& s, PyObject* self, PyObject* buf, PyObject* key, PyObject* validate) {
  Ref header = header_of(s, buf);
  Ref body = init_and_transform(s, self, key, validate, buf, kFunc6e);
  return s.add(header, body);
}

}  // namespace

PyObject* py_encrypt(ModuleState& st, PyObject* const* a) {
  PyObject *self = a[0], *key = a[1], *validate = a[2], *data = a[3];
  Steps s(st);
  if (!s.all_true({key, validate, data})) return s.none();
  // Copies first: the clock is Python code and may change the caller's
  // objects; what counts is what they held before it ran.
  LazyBytearray key_copy(s, key), validate_copy(s, validate);
  Ref buf = working_buffer(s, data);
  Ref clock = read_clock(s);
  write_header(s, buf.get(), clock.get(), key_copy, validate_copy);
  if (s.failed()) return nullptr;
  Road road = encode_natively(st, self, buf, key_copy, validate_copy);
  if (road.taken()) return road.result();
  PyObject* k = key_copy.object(s);
  PyObject* v = validate_copy.object(s);
  return s.result(encrypt_generic(s, self, buf.get(), k, v));
}

}  // namespace varkel
