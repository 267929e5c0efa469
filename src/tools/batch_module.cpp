// varkel_tools._batch: decrypt_many and encrypt_many, many messages with one
// key in one call, for Python 2.7 and 3.
//
// A call runs in three parts. Under the interpreter lock: the arguments are
// checked and snapshotted (every bytes-like object either an exact byte
// string, read where it is, or copied into memory of the call's own), each
// item is checked the way one EncTypeX().decrypt or encrypt call on a
// bytearray checks it, and the results are allocated. Then, with the lock
// released once, one core call (varkel::framing::decrypt_many or
// encrypt_many) runs every message. Then, under the lock again, the results
// become a list. While the lock is released the call touches only byte
// strings, which nothing can change, and memory nobody else can reach, so
// another thread may resize, refill or release anything it passed meanwhile.
//
// Python.h comes first: it sets the platform feature macros. The binding's
// one header that includes it also silences Python 2.7's `register` warnings.
#include "binding/python.h"
#include "binding/ref.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <varkel/batch.h>
#include <varkel/framing.h>
#include <varkel/status.h>
#include <varkel/wipe.h>

namespace varkel {
namespace batch {
namespace {

using framing::ByteSpan;
using framing::kChallengeCells;
using framing::kHeaderSize;
using framing::OutSpan;

// ---- small owners ------------------------------------------------------------

struct MemFree {
  void operator()(void* p) const noexcept { PyMem_Free(p); }
};

// n objects of T in one PyMem block, value-initialised; empty and false when
// the allocation failed (MemoryError set). T is trivially destructible.
template <typename T>
class Array {
 public:
  bool allocate(std::size_t n) {
    if (n > PY_SSIZE_T_MAX / sizeof(T)) {
      PyErr_NoMemory();
      return false;
    }
    void* p = PyMem_Malloc(n ? n * sizeof(T) : 1);
    if (!p) {
      PyErr_NoMemory();
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) new (static_cast<T*>(p) + i) T();
    mem_.reset(p);
    return true;
  }
  T* get() const noexcept { return static_cast<T*>(mem_.get()); }
  T& operator[](std::size_t i) const noexcept { return get()[i]; }

 private:
  std::unique_ptr<void, MemFree> mem_;
};

// The per-interpreter state of the module on Python 3 (module state); Python
// 2.7 has one interpreter that matters and keeps the same names in statics.
struct State {
  PyObject* name_varkel;  // "varkel"
  PyObject* name_time;    // "time"
};

#ifndef VARKEL_PY3
State process_state;
#endif

State* state_of(PyObject* module) {
#ifdef VARKEL_PY3
  return static_cast<State*>(PyModule_GetState(module));
#else
  (void)module;
  return &process_state;
#endif
}

int fill_state(State* s) {
  if (s->name_varkel && s->name_time) return 0;
  s->name_varkel = PyText_InternFromString("varkel");
  s->name_time = PyText_InternFromString("time");
  return s->name_varkel && s->name_time ? 0 : -1;
}

// ---- bytes-like arguments ----------------------------------------------------

const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Text: str on Python 3, unicode on Python 2.7 (whose str is a byte string).
inline bool is_text(PyObject* o) { return PyUnicode_Check(o); }

// One bytes-like argument, held from the moment it is checked until its
// bytes are read. An exact byte string is read where it is: its bytes cannot
// change, and the snapshot the call holds keeps it alive. Any other exporter
// is copied out into memory of the call's own before the lock is released;
// until then it is held through a buffer export, which keeps a bytearray
// from being resized, or, for an exact bytearray while no code that could
// resize it has run since it was seen, by its bytes' address (see
// Call::hold).
struct Bytes {
  enum Kind : unsigned char { kImmutable, kSeen, kExported };
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Kind kind = kImmutable;
  bool contiguous = true;
  Py_buffer view;  // while kExported

  bool needs_copy() const { return kind != kImmutable; }

  // How many bytes copy_to copies when the core reads no more than the
  // first `reads` of them: all of a view that is not contiguous.
  std::size_t copied(std::size_t reads) const {
    return kind == kExported && !contiguous ? size : size < reads ? size : reads;
  }

  // Copies the bytes the core reads (copied(reads) of them, in C order) into
  // dst, drops the export and points data at the copy; size stays the
  // length of the whole.
  // False with MemoryError set when a view that is not contiguous could not
  // be gathered (the interpreter allocates for that); the export is then
  // still held, and released with the rest of the call.
  bool copy_to(std::uint8_t* dst, std::size_t reads = SIZE_MAX) {
    if (kind == kImmutable) return true;
    if (kind == kSeen || contiguous) {
      const std::size_t n = copied(reads);
      if (n) std::memcpy(dst, kind == kSeen ? data : view.buf, n);
    } else if (PyBuffer_ToContiguous(dst, &view, static_cast<Py_ssize_t>(size), 'C') < 0) {
      return false;
    }
    release();
    kind = kImmutable;
    data = dst;
    return true;
  }
  void release() {
    if (kind == kExported) {
      kind = kSeen;
      PyBuffer_Release(&view);
    }
  }
  // Turns an exact bytearray that was seen into an export.
  bool export_seen(PyObject* o) {
    if (kind != kSeen) return true;
    if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) < 0) return false;
    kind = kExported;
    return true;
  }
};

// Whether o is taken as bytes, the way bytearray(o) reads a buffer (the
// bytes of every item in C order, whatever the view's shape and item size);
// otherwise (None, an integer, text, a list) false and a TypeError naming
// what, and index when it is not negative.
bool bytes_like(PyObject* o, const char* what, Py_ssize_t index) {
  if (PyBytes_CheckExact(o) || PyByteArray_CheckExact(o) ||
      (!is_text(o) && PyObject_CheckBuffer(o)))
    return true;
  if (index < 0)
    PyErr_Format(PyExc_TypeError, "%s must be a bytes-like object, not '%.200s'", what,
                 type_name(o));
  else
    PyErr_Format(PyExc_TypeError, "%s[%zd] must be a bytes-like object, not '%.200s'", what, index,
                 type_name(o));
  return false;
}

// A sequence argument as a tuple of its own: the call's snapshot, which no
// other code can change. A bytes-like object or text is refused: it would be
// one message taken for a sequence of them. refusal is the TypeError's text
// for anything that is no sequence, formatted with what and the type's name.
Ref snapshot(PyObject* seq, const char* what, const char* refusal) {
  if (is_text(seq) || PyObject_CheckBuffer(seq) || seq == Py_None ||
      !(PySequence_Check(seq) || Py_TYPE(seq)->tp_iter)) {
    PyErr_Format(PyExc_TypeError, refusal, what, type_name(seq));
    return Ref();
  }
  return Ref::steal(PySequence_Tuple(seq));
}

// Everything a call holds: the snapshots, the key, the challenges and the
// items, the copies and the results. Exports are dropped and results not
// handed out are freed when it goes.
struct Call {
  Ref items_tuple, validates_tuple;
  PyObject* key_obj = nullptr;  // borrowed from the caller for the call
  Bytes key;
  Array<Bytes> validates;  // one, or one per item
  std::size_t nvalidates = 0;
  Array<Bytes> items;
  std::size_t count = 0;
  Array<PyObject*> results;  // NULL: None
  Array<std::uint8_t> copies;
  std::size_t secret_bytes = 0;  // at the start of copies
  // Once code that could resize a bytearray may have run (an exporter's own
  // code, the clock), every bytearray is held through an export.
  bool exporting = false;

  ~Call() {
    if (secret_bytes) wipe(copies.get(), secret_bytes);
    key.release();
    for (std::size_t i = 0; i < nvalidates; ++i) validates[i].release();
    for (std::size_t i = 0; i < count; ++i) {
      items[i].release();
      Py_XDECREF(results[i]);
    }
  }

  const Bytes& validate_of(std::size_t i) const { return validates[nvalidates == 1 ? 0 : i]; }
  PyObject* validate_obj(std::size_t i) const {
    return validates_tuple ? PyTuple_GET_ITEM(validates_tuple.get(), i) : validates_obj;
  }
  PyObject* item_obj(std::size_t i) const { return PyTuple_GET_ITEM(items_tuple.get(), i); }
  PyObject* validates_obj = nullptr;  // the one challenge, borrowed

  // Exports every exact bytearray seen so far, before code that could
  // resize it runs.
  bool export_all() {
    if (exporting) return true;
    exporting = true;
    if (!key.export_seen(key_obj)) return false;
    for (std::size_t i = 0; i < nvalidates; ++i)
      if (!validates[i].export_seen(validate_obj(i))) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (!items[i].export_seen(item_obj(i))) return false;
    return true;
  }

  // Takes hold of o (checked by bytes_like) into *b.
  bool hold(PyObject* o, Bytes* b) {
    if (PyBytes_CheckExact(o)) {
      b->data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
      b->size = static_cast<std::size_t>(PyBytes_GET_SIZE(o));
      return true;
    }
    if (PyByteArray_CheckExact(o) && !exporting) {
      // Nothing has run that could resize it; if something may before its
      // bytes are copied, export_all comes first.
      b->data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(o));
      b->size = static_cast<std::size_t>(PyByteArray_GET_SIZE(o));
      b->kind = Bytes::kSeen;
      return true;
    }
    // Another exporter's code may do anything.
    if (!export_all() || PyObject_GetBuffer(o, &b->view, PyBUF_FULL_RO) < 0) return false;
    b->kind = Bytes::kExported;
    b->size = static_cast<std::size_t>(b->view.len);
    b->contiguous = PyBuffer_IsContiguous(&b->view, 'C') != 0;
    return true;
  }

  // Checks the types of key, validates and the items (messages or datas)
  // and makes the snapshots; no bytes are held yet.
  bool check(PyObject* key_arg, PyObject* validates_arg, PyObject* items_arg, const char* what) {
    if (!bytes_like(key_arg, "key", -1)) return false;
    key_obj = key_arg;
    items_tuple =
        snapshot(items_arg, what, "%s must be a sequence of bytes-like objects, not '%.200s'");
    if (!items_tuple) return false;
    const std::size_t n_items = static_cast<std::size_t>(PyTuple_GET_SIZE(items_tuple.get()));
    std::size_t n_validates = 1;
    if (is_text(validates_arg) || PyObject_CheckBuffer(validates_arg) || validates_arg == Py_None) {
      if (!bytes_like(validates_arg, "validates", -1)) return false;
      validates_obj = validates_arg;
    } else {
      validates_tuple = snapshot(validates_arg, "validates",
                                 "%s must be a bytes-like challenge or a sequence of them, one "
                                 "per message, not '%.200s'");
      if (!validates_tuple) return false;
      n_validates = static_cast<std::size_t>(PyTuple_GET_SIZE(validates_tuple.get()));
      if (n_validates != n_items) {
        PyErr_Format(PyExc_ValueError,
                     "validates holds %zd challenges for %zd %s: give one challenge, or one per "
                     "message",
                     static_cast<Py_ssize_t>(n_validates), static_cast<Py_ssize_t>(n_items), what);
        return false;
      }
      for (std::size_t i = 0; i < n_validates; ++i)
        if (!bytes_like(PyTuple_GET_ITEM(validates_tuple.get(), i), "validates",
                        static_cast<Py_ssize_t>(i)))
          return false;
    }
    for (std::size_t i = 0; i < n_items; ++i)
      if (!bytes_like(PyTuple_GET_ITEM(items_tuple.get(), i), what, static_cast<Py_ssize_t>(i)))
        return false;
    if (!validates.allocate(n_validates) || !items.allocate(n_items) || !results.allocate(n_items))
      return false;
    nvalidates = n_validates;
    count = n_items;
    return true;
  }

  // Holds the bytes of key, challenges and items. From here until they are
  // copied out no code runs but this call's and the exporters' own.
  bool hold_all() {
    if (!hold(key_obj, &key)) return false;
    for (std::size_t i = 0; i < nvalidates; ++i)
      if (!hold(validate_obj(i), &validates[i])) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (!hold(item_obj(i), &items[i])) return false;
    return true;
  }

  // Copies what is not an exact byte string out of its exporter, into one
  // block of the call's own, and drops every export: of the key and the
  // challenges what the core reads of them (key_reads and validate_reads
  // bytes at most), of the items all; with_items false leaves the items held
  // (encrypt copies its data straight into the results). The copies of key
  // and challenges are secrets, wiped when the call is done.
  bool copy_out(std::size_t key_reads, std::size_t validate_reads, bool with_items) {
    std::size_t total = 0;  // no overflow: each part lies in memory
    if (key.needs_copy()) total += key.copied(key_reads);
    for (std::size_t i = 0; i < nvalidates; ++i)
      if (validates[i].needs_copy()) total += validates[i].copied(validate_reads);
    const std::size_t secrets = total;
    if (with_items)
      for (std::size_t i = 0; i < count; ++i)
        if (items[i].needs_copy()) total += items[i].size;
    if (!copies.allocate(total)) return false;
    secret_bytes = secrets;
    std::uint8_t* at = copies.get();
    auto copy = [&at](Bytes& b, std::size_t reads) {
      if (!b.needs_copy()) return true;
      const std::size_t n = b.copied(reads);
      if (!b.copy_to(at, reads)) return false;
      at += n;
      return true;
    };
    if (!copy(key, key_reads)) return false;
    for (std::size_t i = 0; i < nvalidates; ++i)
      if (!copy(validates[i], validate_reads)) return false;
    if (with_items)
      for (std::size_t i = 0; i < count; ++i)
        if (!copy(items[i], SIZE_MAX)) return false;
    return true;
  }

  // The results as a new list, None where an item made none.
  PyObject* result_list() {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      PyObject* r = results[i];
      results[i] = nullptr;
      if (!r) {
        r = Py_None;
        Py_INCREF(r);
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), r);
    }
    return list;
  }
};

// Whether a batch is worth releasing the interpreter lock for: handing the
// lock to a waiting thread and taking it back costs more than a short
// message's work, so a batch that amounts to less than one 256-byte message
// (a key setup costs about as much as 160 bytes of transform) keeps it, as
// one call of the module does.
bool worth_releasing(std::size_t messages, std::size_t bytes) {
  constexpr std::size_t kSetupBytes = 160;
  constexpr std::size_t kReleaseAt = 256 + kSetupBytes;
  return messages >= 3 || bytes + messages * kSetupBytes >= kReleaseAt;
}

// Runs the core's call, which touches only byte strings and the call's own
// memory, with the lock released when the batch is worth it.
template <typename Work>
void run_core(std::size_t messages, std::size_t bytes, Work work) {
  if (worth_releasing(messages, bytes)) {
    Py_BEGIN_ALLOW_THREADS
    work();
    Py_END_ALLOW_THREADS
  } else {
    work();
  }
}

// The refusal of a batch that one call of the module would not have made:
// every check was done before, so the core refusing is a fault here.
PyObject* core_refused(Status s, std::size_t at, const char* what) {
  PyErr_Format(PyExc_SystemError, "%s[%zd]: the core refused the item: %s", what,
               static_cast<Py_ssize_t>(at), status_text(s));
  return nullptr;
}

// The TypeError for message i, which read_header refused: what it lacks.
PyObject* short_message(std::size_t i, const Bytes& m) {
  const unsigned length_byte = m.data[0];
  const std::size_t header_len = (length_byte ^ 236u) + 2;
  if (m.size < header_len) {
    PyErr_Format(PyExc_TypeError,
                 "messages[%zd] is shorter than its header: its length byte %u announces a "
                 "header of %zd bytes, but it has only %zd",
                 static_cast<Py_ssize_t>(i), length_byte, static_cast<Py_ssize_t>(header_len),
                 static_cast<Py_ssize_t>(m.size));
  } else {
    const unsigned start_byte = m.data[header_len - 1];
    PyErr_Format(PyExc_TypeError,
                 "messages[%zd] is shorter than its header: its start byte %u announces %u "
                 "random bytes after a %zd-byte header, but only %zd bytes follow it",
                 static_cast<Py_ssize_t>(i), start_byte, start_byte ^ 234u,
                 static_cast<Py_ssize_t>(header_len), static_cast<Py_ssize_t>(m.size - header_len));
  }
  return nullptr;
}

PyObject* short_challenge(const char* what, std::size_t i, std::size_t vallen) {
  // The module's key setup reads challenge cells 0 to 7 and fails with
  // IndexError on the first one missing.
  PyErr_Format(PyExc_IndexError, "%s[%zd]: the challenge has %zd bytes, fewer than the %d it needs",
               what, static_cast<Py_ssize_t>(i), static_cast<Py_ssize_t>(vallen),
               static_cast<int>(kChallengeCells));
  return nullptr;
}

bool unpack(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
            PyObject** a, PyObject** b, PyObject** c, PyObject** d) {
  char** kw = const_cast<char**>(names);
  if (d) return PyArg_ParseTupleAndKeywords(args, kwargs, format, kw, a, b, c, d) != 0;
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, kw, a, b, c) != 0;
}

// ---- decrypt_many ----------------------------------------------------------

// A docstring's first line: the signature, which Python 3 takes apart from
// the text (for inspect.signature) when a line "--" follows it.
#ifdef VARKEL_PY3
#define BATCH_SIGNATURE_END "\n--\n\n"
#else
#define BATCH_SIGNATURE_END " -> list\n\n"
#endif

const char kDecryptDoc[] =
    "decrypt_many(key, validates, messages)" BATCH_SIGNATURE_END
    "Decrypts every message of `messages` with one key: a list with, item\n"
    "for item, what EncTypeX().decrypt(key, validate, bytearray(message))\n"
    "returns, a bytearray (None for an empty message). `validates` is one\n"
    "challenge for all or a sequence of one per message. Key, challenges and\n"
    "messages are bytes-like objects. A message that one call would refuse\n"
    "makes the whole call raise that call's exception (TypeError for a\n"
    "message shorter than its header, IndexError for a challenge under 8\n"
    "bytes), its text naming the index; nothing is returned then.";

PyObject* decrypt_many(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  static const char* const names[] = {"key", "validates", "messages", nullptr};
  PyObject *key_arg, *validates_arg, *messages_arg;
  if (!unpack(args, kwargs, "OOO:decrypt_many", names, &key_arg, &validates_arg, &messages_arg,
              nullptr))
    return nullptr;
  Call call;
  if (!call.check(key_arg, validates_arg, messages_arg, "messages") || !call.hold_all() ||
      !call.copy_out(framing::kMaxRandomBytes, kChallengeCells, true))
    return nullptr;
  // From here on every byte read is the call's own or a byte string's.
  const std::size_t count = call.count;
  Array<ByteSpan> validates, messages;
  Array<OutSpan> outs;
  Array<std::size_t> index;  // batch position -> item
  if (!validates.allocate(call.nvalidates == 1 ? 1 : count) || !messages.allocate(count) ||
      !outs.allocate(count) || !index.allocate(count))
    return nullptr;
  if (call.nvalidates == 1) validates[0] = {call.validates[0].data, call.validates[0].size};
  std::size_t n = 0, bytes = 0;
  for (std::size_t i = 0; call.key.size && i < count; ++i) {
    const Bytes& v = call.validate_of(i);
    const Bytes& m = call.items[i];
    // One call returns None at the first empty argument.
    if (!v.size || !m.size) continue;
    // Then the header's checks; the module's failure there is the TypeError
    // of taking the length of the None its header reader returned.
    framing::Header h;
    if (framing::read_header(m.data, m.size, &h) != Status::kOk) return short_message(i, m);
    if (v.size < kChallengeCells) return short_challenge("messages", i, v.size);
    const std::size_t body = m.size - h.body_offset();
    PyObject* out = PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(body));
    if (!out) return nullptr;
    call.results[i] = out;
    if (call.nvalidates != 1) validates[n] = {v.data, v.size};
    messages[n] = {m.data, m.size};
    outs[n] = {reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(out)), body};
    index[n] = i;
    bytes += body;
    ++n;
  }
  Status s = Status::kOk;
  std::size_t failed = 0;
  if (n) {
    const std::size_t nv = call.nvalidates == 1 ? 1 : n;
    run_core(n, bytes, [&] {
      s = framing::decrypt_many(call.key.data, call.key.size, validates.get(), nv, messages.get(),
                                n, outs.get(), nullptr, &failed);
    });
  }
  if (s != Status::kOk) return core_refused(s, index[failed], "messages");
  return call.result_list();
}

// ---- encrypt_many ----------------------------------------------------------

// A clock value in whole seconds, as int(o) makes them, modulo 2**32: only
// that reaches a header.
bool whole_seconds(PyObject* o, std::uint32_t* clock) {
#ifdef VARKEL_PY3
  Ref whole = Ref::steal(PyNumber_Long(o));
  if (!whole) return false;
  const unsigned long v = PyLong_AsUnsignedLongMask(whole.get());
#else
  Ref whole = Ref::steal(PyNumber_Int(o));
  if (!whole) return false;
  const unsigned long v = PyInt_AsUnsignedLongMask(whole.get());
#endif
  if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
  *clock = static_cast<std::uint32_t>(v);
  return true;
}

// The clock as encrypt reads it: `time` among the globals of the module
// varkel (then the builtins), its time() called, in whole seconds.
bool read_clock(State* st, std::uint32_t* clock) {
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* varkel = PyDict_GetItem(modules, st->name_varkel);  // borrowed
  Ref imported;
  if (!varkel || !PyModule_Check(varkel)) {
    imported.reset(PyImport_Import(st->name_varkel));
    if (!imported) return false;
    varkel = imported.get();
  }
  PyObject* source = nullptr;  // borrowed
  if (PyModule_Check(varkel)) source = PyDict_GetItem(PyModule_GetDict(varkel), st->name_time);
  if (!source) {
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins) source = PyDict_GetItem(builtins, st->name_time);
  }
  if (!source) {
    PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", "time");
    return false;
  }
  Ref hold_source = Ref::borrow(source);
  Ref read = Ref::steal(PyObject_GetAttr(source, st->name_time));
  if (!read) return false;
  Ref now = Ref::steal(PyObject_CallObject(read.get(), nullptr));
  return now && whole_seconds(now.get(), clock);
}

// False for an empty byte string, bytearray or memoryview; true for anything
// else, whose size is known once it is held.
bool may_be_nonempty(PyObject* o) {
  if (PyBytes_CheckExact(o)) return PyBytes_GET_SIZE(o) != 0;
  if (PyByteArray_CheckExact(o)) return PyByteArray_GET_SIZE(o) != 0;
  if (PyMemoryView_Check(o)) return PyMemoryView_GET_BUFFER(o)->len != 0;
  return true;
}

const char kEncryptDoc[] =
    "encrypt_many(key, validates, datas, clock=None)" BATCH_SIGNATURE_END
    "Encrypts every item of `datas` with one key and one clock: a list with,\n"
    "item for item, what EncTypeX().encrypt(key, validate, bytearray(data))\n"
    "returns, a bytearray of a 23-byte header and the encoded data (None for\n"
    "empty data). `validates` is one challenge for all or a sequence of one\n"
    "per item. The clock, in whole seconds, is `clock`, or when it is None\n"
    "varkel.time.time(), read once for the batch. A challenge under 8 bytes\n"
    "makes the whole call raise IndexError naming the item's index.";

PyObject* encrypt_many(PyObject* module, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"key", "validates", "datas", "clock", nullptr};
  PyObject *key_arg, *validates_arg, *datas_arg, *clock_arg = Py_None;
  if (!unpack(args, kwargs, "OOO|O:encrypt_many", names, &key_arg, &validates_arg, &datas_arg,
              &clock_arg))
    return nullptr;
  Call call;
  if (!call.check(key_arg, validates_arg, datas_arg, "datas")) return nullptr;
  const std::size_t count = call.count;
  // The clock first: its code may do anything, but the snapshots cannot
  // change, and no bytes are held yet. One call returns None at the first
  // empty argument, before it reads the clock.
  std::uint32_t clock = 0;
  if (clock_arg != Py_None) {
    if (!whole_seconds(clock_arg, &clock)) return nullptr;
  } else if (may_be_nonempty(call.key_obj)) {
    bool any = false;
    for (std::size_t i = 0; i < count && !any; ++i)
      any = may_be_nonempty(call.validate_obj(i)) && may_be_nonempty(call.item_obj(i));
    if (any && !read_clock(state_of(module), &clock)) return nullptr;
  }
  if (!call.hold_all()) return nullptr;
  bool any = false;
  for (std::size_t i = 0; call.key.size && i < count && !any; ++i)
    any = call.validate_of(i).size && call.items[i].size;
  if (!any) return call.result_list();
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& v = call.validate_of(i);
    if (v.size && v.size < kChallengeCells && call.items[i].size)
      return short_challenge("datas", i, v.size);
  }
  Array<ByteSpan> validates, datas;
  Array<OutSpan> outs;
  Array<std::size_t> index;  // batch position -> item
  if (!validates.allocate(call.nvalidates == 1 ? 1 : count) || !datas.allocate(count) ||
      !outs.allocate(count) || !index.allocate(count) ||
      !call.copy_out(kHeaderSize, kHeaderSize, false))
    return nullptr;
  if (call.nvalidates == 1) validates[0] = {call.validates[0].data, call.validates[0].size};
  // Each item's data is copied once, into its result behind the header, and
  // encrypted there in place.
  std::size_t n = 0, bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& v = call.validate_of(i);
    Bytes& d = call.items[i];
    if (!v.size || !d.size) continue;
    if (d.size > static_cast<std::size_t>(PY_SSIZE_T_MAX) - kHeaderSize) {
      PyErr_NoMemory();
      return nullptr;
    }
    const std::size_t size = kHeaderSize + d.size;
    PyObject* out = PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (!out) return nullptr;
    call.results[i] = out;
    std::uint8_t* place = reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(out));
    if (d.needs_copy()) {
      if (!d.copy_to(place + kHeaderSize)) return nullptr;
    } else {
      std::memcpy(place + kHeaderSize, d.data, d.size);
      d.data = place + kHeaderSize;
    }
    if (call.nvalidates != 1) validates[n] = {v.data, v.size};
    datas[n] = {place + kHeaderSize, d.size};
    outs[n] = {place, size};
    index[n] = i;
    bytes += d.size;
    ++n;
  }
  for (std::size_t i = 0; i < count; ++i) call.items[i].release();
  Status s = Status::kOk;
  std::size_t failed = 0;
  const std::size_t nv = call.nvalidates == 1 ? 1 : n;
  run_core(n, bytes, [&] {
    s = framing::encrypt_many(call.key.data, call.key.size, validates.get(), nv, clock, datas.get(),
                              n, outs.get(), &failed);
  });
  if (s != Status::kOk) return core_refused(s, index[failed], "datas");
  return call.result_list();
}

// ---- the module --------------------------------------------------------------

PyMethodDef functions[] = {
    {"decrypt_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decrypt_many)),
     METH_VARARGS | METH_KEYWORDS, kDecryptDoc},
    {"encrypt_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encrypt_many)),
     METH_VARARGS | METH_KEYWORDS, kEncryptDoc},
    {nullptr, nullptr, 0, nullptr},
};

const char kModuleDoc[] =
    "Many messages with one key in one call: decrypt_many and encrypt_many,\n"
    "exported by varkel_tools.";

#ifdef VARKEL_PY3

int exec_module(PyObject* module) { return fill_state(state_of(module)); }

int traverse(PyObject* module, visitproc visit, void* arg) {
  State* s = state_of(module);
  if (s) {
    Py_VISIT(s->name_varkel);
    Py_VISIT(s->name_time);
  }
  return 0;
}

int clear(PyObject* module) {
  State* s = state_of(module);
  if (s) {
    Py_CLEAR(s->name_varkel);
    Py_CLEAR(s->name_time);
  }
  return 0;
}

void free_module(void* module) { clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // Everything the module holds is in its state: each interpreter, with a
    // lock of its own or not, gets a module of its own.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "varkel_tools._batch",
    kModuleDoc,
    sizeof(State),
    functions,
    slots,
    traverse,
    clear,
    free_module,
};

#endif

}  // namespace
}  // namespace batch
}  // namespace varkel

#ifdef VARKEL_PY3

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__batch(void) {
  return PyModuleDef_Init(&varkel::batch::module_def);
}

#else

extern "C" __attribute__((visibility("default"))) void init_batch(void) {
  using namespace varkel::batch;
  PyObject* module = Py_InitModule4("_batch", functions, kModuleDoc, nullptr, PYTHON_API_VERSION);
  if (!module) return;
  fill_state(&process_state);
}

#endif
