// decrypt_many and encrypt_many: many messages with one key in one call.
//
// A call runs in three parts. Under the interpreter lock: the arguments are
// checked and snapshotted (every bytes-like object either an exact byte
// string, read where it is, or copied into memory of the call's own), each
// item is checked the way one EncTypeX().decrypt or encrypt call on a
// bytearray checks it, and the results are allocated. Then, with the lock
// released, the core runs every message (framing::decrypt_many or
// encrypt_many on groups of them), pausing between groups of 16 MiB for the
// signal handlers that are due. Then, under the lock again, the results
// become a list. While the lock is released the call touches only byte
// strings, which nothing can change, and memory nobody else can reach, so
// another thread may resize, refill or release anything it passed meanwhile,
// and a handler that raises ends the call with every input as it was.
#include "tools/native.h"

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
namespace tools {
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
// the allocation failed (MemoryError set). T's destructor is not run: its
// owner gives back what a T holds before the block goes.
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

// ---- bytes-like arguments ----------------------------------------------------

// One bytes-like argument, held from the moment it is checked until its
// bytes are read. An exact byte string is read where it is: its bytes cannot
// change, and the snapshot the call holds keeps it alive. Any other object is
// copied out into memory of the call's own before the lock is released;
// until then it is held (Held), or, for an exact bytearray while no code that
// could resize it has run since it was seen, by its bytes' address (see
// Call::hold).
struct Bytes {
  enum Kind : unsigned char { kImmutable, kSeen, kHeld };
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Kind kind = kImmutable;
  Held held;  // while kHeld

  bool needs_copy() const { return kind != kImmutable; }

  // How many bytes copy_to copies when the core reads no more than the
  // first `reads` of them.
  std::size_t copied(std::size_t reads) const { return size < reads ? size : reads; }

  // Copies the bytes the core reads (copied(reads) of them, in C order) into
  // dst, drops the hold and points data at the copy; size stays the length
  // of the whole. False with MemoryError set when a view that is not
  // contiguous could not be gathered (the interpreter allocates for that);
  // the hold is then kept, and dropped with the rest of the call.
  bool copy_to(std::uint8_t* dst, std::size_t reads = SIZE_MAX) {
    if (kind == kImmutable) return true;
    const std::size_t n = copied(reads);
    if (kind == kSeen) {
      if (n) std::memcpy(dst, data, n);
    } else if (!held.copy_to(dst, n)) {
      return false;
    }
    release();
    kind = kImmutable;
    data = dst;
    return true;
  }
  void release() {
    if (kind == kHeld) {
      kind = kSeen;
      held.release();
    }
  }
  // Holds o, an exact bytearray that was seen, through an export.
  bool hold_seen(PyObject* o) {
    if (kind != kSeen) return true;
    if (!held.take(o)) return false;
    kind = kHeld;
    return true;
  }
  bool hold(PyObject* o) {
    if (!held.take(o)) return false;
    kind = held.mutable_bytes() ? kHeld : kImmutable;
    data = held.data();
    size = held.size();
    return true;
  }
};

// Whether o is taken as bytes (the bytes rule); otherwise false and a
// TypeError naming what, and index when it is not negative.
bool bytes_like(PyObject* o, const char* what, Py_ssize_t index) {
  if (is_bytes_like(o)) return true;
  char subject[64];
  if (index < 0)
    PyOS_snprintf(subject, sizeof subject, "%s must be", what);
  else
    PyOS_snprintf(subject, sizeof subject, "%s[%zd] must be", what, index);
  return refuse_bytes(o, subject);
}

// A sequence argument as a tuple of its own: the call's snapshot, which no
// other code can change. A bytes-like object or text is refused: it would be
// one message taken for a sequence of them. refusal is the TypeError's text
// for anything that is no sequence, formatted with what and the type's name.
Ref snapshot(PyObject* seq, const char* what, const char* refusal) {
  if (PyUnicode_Check(seq) || is_bytes_like(seq) || seq == Py_None ||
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
  // code, the clock), every bytearray is held through an export; without
  // the GIL, another thread may resize one at any time.
#ifdef Py_GIL_DISABLED
  bool exporting = true;
#else
  bool exporting = false;
#endif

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
    if (!key.hold_seen(key_obj)) return false;
    for (std::size_t i = 0; i < nvalidates; ++i)
      if (!validates[i].hold_seen(validate_obj(i))) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (!items[i].hold_seen(item_obj(i))) return false;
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
    return export_all() && b->hold(o);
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
    if (PyUnicode_Check(validates_arg) || is_bytes_like(validates_arg) ||
        validates_arg == Py_None) {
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
// message's work, so a batch that amounts to less than one message of
// framing::kReleaseLockAt bytes (a key setup costs about as much as 160
// bytes of transform) keeps it, as one call of the module does.
bool worth_releasing(std::size_t messages, std::size_t bytes) {
  constexpr std::size_t kSetupBytes = 160;
  return messages >= 3 || bytes + messages * kSetupBytes >= framing::kReleaseLockAt + kSetupBytes;
}

// The items of a batch as the core takes them: position k is item index[k]
// of the call, read from inputs[k] (a message, or a data inside its result)
// into outs[k]; one challenge for all or one per position.
struct Spans {
  Array<ByteSpan> validates, inputs;
  Array<OutSpan> outs;
  Array<std::size_t> index;
  std::size_t n = 0, bytes = 0;
  bool one_validate = true;

  bool allocate(std::size_t count, bool one) {
    one_validate = one;
    return validates.allocate(one ? 1 : count) && inputs.allocate(count) && outs.allocate(count) &&
           index.allocate(count);
  }
  const ByteSpan* validates_at(std::size_t k) const { return &validates[one_validate ? 0 : k]; }
  std::size_t nvalidates(std::size_t count) const { return one_validate ? 1 : count; }
  // Adds item i, its challenge v (when one per position), input and output.
  void add(std::size_t i, const Bytes& v, ByteSpan input, OutSpan out, std::size_t work) {
    if (!one_validate) validates[n] = {v.data, v.size};
    inputs[n] = input;
    outs[n] = out;
    index[n] = i;
    bytes += work;
    ++n;
  }
};

// Runs positions [0, n) through the core, one call per group: positions
// whose outputs come to at most kSignalSlice bytes together, or `ways` of
// them (as many as the core works side by side, so that a group of long
// messages still runs at full width), by group(first, count, &k), k the
// refusal's place in the group; one longer than kSignalSlice alone, by
// alone(first, checkpoint), the checkpoint pausing it between slices. *failed
// receives the position of a refusal. The interpreter lock is released when
// the batch is worth it. Between two groups the signal handlers that are due
// run, as between the slices of a long one: kStopped when one raised (its
// exception set), the inputs then as they were and the results of no use.
template <typename Alone, typename Group>
Status run_groups(const Spans& sp, std::size_t ways, Alone alone, Group group,
                  std::size_t* failed) {
  if (!worth_releasing(sp.n, sp.bytes)) return group(0, sp.n, failed);
  const bool check = runs_signal_handlers();
  LockReleased released{PyEval_SaveThread()};
  const framing::Checkpoint checkpoint{signal_handlers_done, &released, kSignalSlice};
  Status s = Status::kOk;
  for (std::size_t first = 0; first < sp.n && s == Status::kOk;) {
    const bool long_one = sp.outs[first].size > kSignalSlice;
    std::size_t count = 1, bytes = sp.outs[first].size;
    while (!long_one && first + count < sp.n) {
      const std::size_t next = sp.outs[first + count].size;
      if (next > kSignalSlice || (count >= ways && bytes + next > kSignalSlice)) break;
      bytes += next;
      ++count;
    }
    std::size_t k = 0;
    s = check && long_one ? alone(first, &checkpoint) : group(first, count, &k);
    *failed = first + k;
    first += count;
    if (s == Status::kOk && check && first < sp.n && !signal_handlers_done(&released))
      s = Status::kStopped;
  }
  PyEval_RestoreThread(released.thread);
  return s;
}

// The end of a call whose core part returned s: the results, or the
// exception of a handler that stopped it, or the core's refusal.
PyObject* batch_result(Call& call, const Spans& sp, Status s, std::size_t failed, const char* what);

// The refusal of a batch that one call of the module would not have made:
// every check was done before, so the core refusing is a fault here.
PyObject* core_refused(Status s, std::size_t at, const char* what) {
  PyErr_Format(PyExc_SystemError, "%s[%zd]: the core refused the item: %s", what,
               static_cast<Py_ssize_t>(at), status_text(s));
  return nullptr;
}

PyObject* batch_result(Call& call, const Spans& sp, Status s, std::size_t failed,
                       const char* what) {
  if (s == Status::kStopped) return nullptr;  // a signal handler raised
  if (s != Status::kOk) return core_refused(s, sp.index[failed], what);
  return call.result_list();
}

// The TypeError for message i, which read_header refused: what it lacks.
bool short_message(std::size_t i, const Bytes& m) {
  const unsigned length_byte = m.data[0];
  const std::size_t header_len = framing::header_len_of(m.data[0]);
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
                 static_cast<Py_ssize_t>(i), start_byte,
                 static_cast<unsigned>(framing::data_start_of(m.data[header_len - 1])),
                 static_cast<Py_ssize_t>(header_len), static_cast<Py_ssize_t>(m.size - header_len));
  }
  return false;
}

bool short_challenge(const char* what, std::size_t i, std::size_t vallen) {
  // The module's key setup reads challenge cells 0 to 7 and fails with
  // IndexError on the first one missing.
  PyErr_Format(PyExc_IndexError, "%s[%zd]: the challenge has %zd bytes, fewer than the %d it needs",
               what, static_cast<Py_ssize_t>(i), static_cast<Py_ssize_t>(vallen),
               static_cast<int>(kChallengeCells));
  return false;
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

// Fills sp with the messages that make a result, each checked as one call
// checks it, and their results; false with the exception of the first
// refused.
bool decrypt_spans(Call& call, Spans& sp) {
  if (!sp.allocate(call.count, call.nvalidates == 1)) return false;
  if (sp.one_validate) sp.validates[0] = {call.validates[0].data, call.validates[0].size};
  for (std::size_t i = 0; call.key.size && i < call.count; ++i) {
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
    Ref out = new_bytearray(nullptr, body);
    if (!out) return false;
    sp.add(i, v, {m.data, m.size}, {bytes_of(out.get()), body}, body);
    call.results[i] = out.release();
  }
  return true;
}

// One message longer than a slice, alone: its key setup and its body in
// slices, as framing::decrypt_many does it for one.
Status decrypt_long(const Bytes& key, const ByteSpan& v, const ByteSpan& m, const OutSpan& out,
                    const framing::Checkpoint* checkpoint) {
  framing::Header h;
  const Status s = framing::read_header(m.data, m.size, &h);
  if (s != Status::kOk) return s;
  return framing::decrypt_body(key.data, key.size, v.data, m.data + h.header_len, h.data_start,
                               m.data + h.body_offset(), out.data, out.size, checkpoint);
}

PyObject* decrypt_many(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"key", "validates", "messages", nullptr};
  PyObject *key_arg, *validates_arg, *messages_arg;
  if (!unpack(args, kwargs, "OOO:decrypt_many", names, &key_arg, &validates_arg, &messages_arg,
              nullptr))
    return nullptr;
  Call call;
  Spans sp;
  if (!call.check(key_arg, validates_arg, messages_arg, "messages") || !call.hold_all() ||
      !call.copy_out(framing::kMaxRandomBytes, kChallengeCells, true) || !decrypt_spans(call, sp))
    return nullptr;
  // From here on every byte read is the call's own or a byte string's.
  std::size_t failed = 0;
  const Status s = run_groups(
      sp, framing::kBatchWays,
      [&](std::size_t first, const framing::Checkpoint* checkpoint) {
        return decrypt_long(call.key, *sp.validates_at(first), sp.inputs[first], sp.outs[first],
                            checkpoint);
      },
      [&](std::size_t first, std::size_t count, std::size_t* k) {
        return framing::decrypt_many(call.key.data, call.key.size, sp.validates_at(first),
                                     sp.nvalidates(count), &sp.inputs[first], count,
                                     &sp.outs[first], nullptr, k);
      },
      &failed);
  return batch_result(call, sp, s, failed, "messages");
}

// ---- encrypt_many ----------------------------------------------------------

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

// The batch's clock: clock_arg in whole seconds, or when it is None the
// module's clock, read once, unless no item makes a result. It comes before
// any bytes are held: its code may do anything, but the snapshots cannot
// change. One call returns None at the first empty argument, before it reads
// the clock.
bool batch_clock(PyObject* module, const Call& call, PyObject* clock_arg, std::uint32_t* clock) {
  *clock = 0;
  if (clock_arg != Py_None) return whole_seconds(clock_arg, clock);
  if (!may_be_nonempty(call.key_obj)) return true;
  bool any = false;
  for (std::size_t i = 0; i < call.count && !any; ++i)
    any = may_be_nonempty(call.validate_obj(i)) && may_be_nonempty(call.item_obj(i));
  return !any || read_clock(state_of_module(module), clock);
}

// Fills sp with the items that make a result and their results, each data
// copied once, into its result behind the header, to be encrypted there in
// place; then drops the hold on every item.
bool encrypt_spans(Call& call, Spans& sp) {
  if (!sp.allocate(call.count, call.nvalidates == 1) ||
      !call.copy_out(kHeaderSize, kHeaderSize, false))
    return false;
  if (sp.one_validate) sp.validates[0] = {call.validates[0].data, call.validates[0].size};
  for (std::size_t i = 0; i < call.count; ++i) {
    const Bytes& v = call.validate_of(i);
    Bytes& d = call.items[i];
    if (!v.size || !d.size) continue;
    if (d.size > static_cast<std::size_t>(PY_SSIZE_T_MAX) - kHeaderSize) {
      PyErr_NoMemory();
      return false;
    }
    Ref out = new_bytearray(nullptr, kHeaderSize + d.size);
    if (!out) return false;
    std::uint8_t* place = bytes_of(out.get());
    call.results[i] = out.release();
    if (!d.needs_copy())
      std::memcpy(place + kHeaderSize, d.data, d.size);
    else if (!d.copy_to(place + kHeaderSize))
      return false;
    sp.add(i, v, {place + kHeaderSize, d.size}, {place, kHeaderSize + d.size}, d.size);
  }
  for (std::size_t i = 0; i < call.count; ++i) call.items[i].release();
  return true;
}

// Whether some item makes a result, once every item is held; false with the
// IndexError of the first challenge under 8 bytes that would key a table.
bool encrypt_checks(const Call& call, bool* any) {
  *any = false;
  for (std::size_t i = 0; call.key.size && i < call.count && !*any; ++i)
    *any = call.validate_of(i).size && call.items[i].size;
  for (std::size_t i = 0; *any && i < call.count; ++i) {
    const Bytes& v = call.validate_of(i);
    if (v.size && v.size < kChallengeCells && call.items[i].size)
      return short_challenge("datas", i, v.size);
  }
  return true;
}

// One item longer than a slice, alone: its header, then its data in slices,
// as framing::encrypt_many does it for one.
Status encrypt_long(const Bytes& key, const ByteSpan& v, std::uint32_t clock, const ByteSpan& d,
                    const OutSpan& out, const framing::Checkpoint* checkpoint) {
  Status s = framing::make_header(out.data, clock, key.data, key.size, v.data, v.size);
  if (s != Status::kOk) return s;
  return framing::encrypt_body(key.data, key.size, v.data, out.data + framing::kHeaderLen,
                               framing::kDataStart, d.data, out.data + kHeaderSize, d.size,
                               checkpoint);
}

PyObject* encrypt_many(PyObject* module, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"key", "validates", "datas", "clock", nullptr};
  PyObject *key_arg, *validates_arg, *datas_arg, *clock_arg = Py_None;
  if (!unpack(args, kwargs, "OOO|O:encrypt_many", names, &key_arg, &validates_arg, &datas_arg,
              &clock_arg))
    return nullptr;
  Call call;
  Spans sp;
  std::uint32_t clock;
  bool any;
  if (!call.check(key_arg, validates_arg, datas_arg, "datas") ||
      !batch_clock(module, call, clock_arg, &clock) || !call.hold_all() ||
      !encrypt_checks(call, &any))
    return nullptr;
  if (!any) return call.result_list();
  if (!encrypt_spans(call, sp)) return nullptr;
  std::size_t failed = 0;
  const Status s = run_groups(
      sp, framing::kBatchWays,
      [&](std::size_t first, const framing::Checkpoint* checkpoint) {
        return encrypt_long(call.key, *sp.validates_at(first), clock, sp.inputs[first],
                            sp.outs[first], checkpoint);
      },
      [&](std::size_t first, std::size_t count, std::size_t* k) {
        return framing::encrypt_many(call.key.data, call.key.size, sp.validates_at(first),
                                     sp.nvalidates(count), clock, &sp.inputs[first], count,
                                     &sp.outs[first], k);
      },
      &failed);
  return batch_result(call, sp, s, failed, "datas");
}

}  // namespace

// ---- the table -----------------------------------------------------------------

PyMethodDef batch_functions[] = {
    {"decrypt_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decrypt_many)),
     METH_VARARGS | METH_KEYWORDS, kDecryptDoc},
    {"encrypt_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encrypt_many)),
     METH_VARARGS | METH_KEYWORDS, kEncryptDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tools
}  // namespace varkel
