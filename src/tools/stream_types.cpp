// The Encryptor and the Decryptor over the core's streams, and the header
// reader: read_header, header_needs and encrypt_header.
//
// A stream call takes the chunk's bytes (which may run the chunk's own
// code), then, running no code that could change what it took, sizes and
// allocates its result and makes one core call: straight from the chunk's
// memory while it keeps the interpreter lock, from a copy inside the result
// when it releases the lock (or when the chunk's memory is not contiguous),
// so that the core only ever reads memory no other code can reach or change.
// A call that raises, a signal handler's exception between the slices of a
// long chunk included, leaves the stream as it was: the core's update stops
// without changing it, and the call commits its own part (the header's bytes
// and fields) only once the core's has succeeded.
//
// One call at a time: `busy`, taken by an atomic exchange before the call
// does anything and given back when it is done, refuses a call made from
// inside another (a chunk's __buffer__, a signal handler) and one from
// another thread alike, with RuntimeError, changing nothing. finalize keeps
// it: every later call is refused as finalized.
#include "tools/native.h"

#include <cstring>
#include <memory>
#include <new>

#include <varkel/wipe.h>
#include <varkel/stream.h>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

namespace varkel {
namespace tools {
namespace {

using framing::kMaxHeaderSize;

// ---- the header reader -------------------------------------------------------------

// The MalformedMessage text for a message of which only head[0..have) came.
Ref malformed_text(const std::uint8_t* head, std::size_t have) {
  if (have == 0) return Ref::steal(PyText_FromString("malformed message: it is empty."));
  const std::size_t header_len = framing::header_len_of(head[0]);
  if (have < header_len)
    return Ref::steal(PyText_FromFormat(
        "malformed message: its length byte %d announces a header of %zd bytes, but the "
        "message has only %zd.",
        head[0], static_cast<Py_ssize_t>(header_len), static_cast<Py_ssize_t>(have)));
  const std::uint8_t start_byte = head[header_len - 1];
  return Ref::steal(PyText_FromFormat(
      "malformed message: its start byte %d announces %zd random bytes after a %zd-byte "
      "header, but only %zd bytes follow it.",
      start_byte, static_cast<Py_ssize_t>(framing::data_start_of(start_byte)),
      static_cast<Py_ssize_t>(header_len), static_cast<Py_ssize_t>(have - header_len)));
}

// Raises MalformedMessage for head[0..have); returns NULL.
PyObject* raise_malformed(State* st, const std::uint8_t* head, std::size_t have) {
  Ref text = malformed_text(head, have);
  if (text) PyErr_SetObject(st->malformed, text.get());
  return nullptr;
}

// A Header of the whole header at head, h its fields. Made as
// tuple.__new__(Header, fields), as the class's own __new__ makes it.
Ref header_object(State* st, const std::uint8_t* head, const framing::Header& h) {
  Ref fields = Ref::steal(Py_BuildValue(
      "(nnniiNN)", static_cast<Py_ssize_t>(h.header_len), static_cast<Py_ssize_t>(h.data_start),
      static_cast<Py_ssize_t>(h.body_offset()), head[0], head[h.header_len - 1],
      new_bytearray(head + 1, h.header_len - 2).release(),
      new_bytearray(head + h.header_len, h.data_start).release()));
  if (!fields) return Ref();
  Ref args = Ref::steal(PyTuple_Pack(1, fields.get()));
  if (!args) return Ref();
  return Ref::steal(
      PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(st->header_type), args.get(), nullptr));
}

// Whether bytearray() takes o as a size: an integer of any kind. The
// package's check of key and challenge asks the same (is_integer below).
bool is_integer(PyObject* o) {
#ifndef VARKEL_PY3
  if (PyInstance_Check(o)) return PyObject_HasAttrString(o, "__index__") != 0;
#endif
  return PyIndex_Check(o) != 0;
}

// The first kMaxHeaderSize bytes of message into head: of a bytes-like
// object by the bytes rule, of a sequence of integers as bytearray() takes
// them. How many there are, or -1 with the exception set.
Py_ssize_t first_bytes(PyObject* message, std::uint8_t* head) {
  if (is_bytes_like(message)) {
    Held held;
    if (!held.take(message)) return -1;
    const std::size_t n = held.size() < kMaxHeaderSize ? held.size() : kMaxHeaderSize;
    return held.copy_to(head, n) ? static_cast<Py_ssize_t>(n) : -1;
  }
  if (PyUnicode_Check(message)) return refuse_bytes(message, "read_header() takes"), -1;
  if (message == Py_None) {
    PyErr_SetString(PyExc_TypeError,
                    "read_header() takes a message: a bytes-like object or a sequence of "
                    "integers, not None.");
    return -1;
  }
  if (is_integer(message)) {
    PyErr_Format(PyExc_TypeError,
                 "read_header() takes a message: a bytes-like object or a sequence of "
                 "integers, not '%.200s'.",
                 type_name(message));
    return -1;
  }
  Ref part = Ref::steal(PySequence_GetSlice(message, 0, kMaxHeaderSize));
  Ref bytes = part ? Ref::steal(PyByteArray_FromObject(part.get())) : Ref();
  if (!bytes) return -1;
  const Py_ssize_t n = PyByteArray_GET_SIZE(bytes.get());
  std::memcpy(head, PyByteArray_AS_STRING(bytes.get()), static_cast<std::size_t>(n));
  return n;
}

PyObject* read_header(PyObject* module, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"message", nullptr};
  PyObject* message;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:read_header", const_cast<char**>(names),
                                   &message))
    return nullptr;
  State* st = state_of_module(module);
  std::uint8_t head[kMaxHeaderSize];
  const Py_ssize_t n = first_bytes(message, head);
  if (n < 0) return nullptr;
  framing::Header h;
  if (framing::read_header(head, static_cast<std::size_t>(n), &h) != Status::kOk)
    return raise_malformed(st, head, static_cast<std::size_t>(n));
  return header_object(st, head, h).release();
}

PyObject* header_needs(PyObject*, PyObject* head) {
  if (!is_bytes_like(head)) return refuse_bytes(head, "header_needs() takes"), nullptr;
  Held held;
  std::uint8_t first[kMaxHeaderSize];
  if (!held.take(head)) return nullptr;
  const std::size_t n = held.size() < kMaxHeaderSize ? held.size() : kMaxHeaderSize;
  if (!held.copy_to(first, n)) return nullptr;
  return PyInt_FromSsize_t(static_cast<Py_ssize_t>(framing::header_needs(first, n)));
}

// bytes_of(data, what): the bytes of data by the bytes rule, as a new byte
// string, or the rule's TypeError naming what ("HeaderReader.feed()").
PyObject* bytes_of_data(PyObject*, PyObject* args) {
  PyObject* data;
  const char* what;
  if (!PyArg_ParseTuple(args, "Os:bytes_of", &data, &what)) return nullptr;
  if (!is_bytes_like(data)) {
    char subject[96];
    PyOS_snprintf(subject, sizeof subject, "%.60s takes", what);
    return refuse_bytes(data, subject), nullptr;
  }
  Held held;
  if (!held.take(data)) return nullptr;
  Ref copy = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(held.size())));
  if (!copy ||
      !held.copy_to(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(copy.get())), held.size()))
    return nullptr;
  return copy.release();
}

PyObject* is_integer_of(PyObject*, PyObject* value) { return PyBool_FromLong(is_integer(value)); }

// Key and challenge as varkel_tools.checked_secrets checks and copies them,
// into *secrets (a tuple of two bytearrays).
bool checked_secrets(State* st, PyObject* key, PyObject* validate, Ref* secrets) {
  secrets->reset(PyObject_CallFunctionObjArgs(st->checked_secrets, key, validate, nullptr));
  if (!*secrets) return false;
  if (PyTuple_Check(secrets->get()) && PyTuple_GET_SIZE(secrets->get()) == 2 &&
      PyByteArray_CheckExact(PyTuple_GET_ITEM(secrets->get(), 0)) &&
      PyByteArray_CheckExact(PyTuple_GET_ITEM(secrets->get(), 1)))
    return true;
  PyErr_SetString(PyExc_TypeError, "checked_secrets() must return two bytearrays");
  return false;
}

struct Secret {
  const std::uint8_t* data;
  std::size_t size;
};
Secret secret(const Ref& secrets, Py_ssize_t i) {
  PyObject* b = PyTuple_GET_ITEM(secrets.get(), i);
  return {bytes_of(b), static_cast<std::size_t>(PyByteArray_GET_SIZE(b))};
}

PyObject* encrypt_header(PyObject* module, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"key", "validate", "clock", nullptr};
  PyObject *key, *validate, *clock_arg;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:encrypt_header", const_cast<char**>(names),
                                   &key, &validate, &clock_arg))
    return nullptr;
  Ref secrets;
  std::uint32_t clock;
  if (!checked_secrets(state_of_module(module), key, validate, &secrets) ||
      !whole_seconds(clock_arg, &clock))
    return nullptr;
  const Secret k = secret(secrets, 0), v = secret(secrets, 1);
  Ref header = new_bytearray(nullptr, framing::kHeaderSize);
  if (header) framing::make_header(bytes_of(header.get()), clock, k.data, k.size, v.data, v.size);
  return header.release();
}

// ---- the streams ------------------------------------------------------------------

// One stream object: the core's Encryptor or Decryptor, made in place by
// __init__ (until then `ready` is false), and what the package adds to it.
struct Stream {
  PyObject_HEAD
  State* state;
  PyObject* weakrefs;
  PyObject* header;         // Encryptor: a bytearray; Decryptor: a Header once whole, NULL before
  unsigned char busy;       // the one-call guard, atomic
  unsigned char finalized;  // atomic
  unsigned char ready;      // atomic: set once the core stream is made
  union {
    Encryptor enc;
    Decryptor dec;
  };
  // Decryptor: the header's bytes so far, head_len of them, that make its
  // Header once it is whole.
  std::size_t head_len;
  std::uint8_t head[kMaxHeaderSize];
};

Stream* stream(PyObject* o) { return reinterpret_cast<Stream*>(o); }

bool is_ready(const Stream* s) { return __atomic_load_n(&s->ready, __ATOMIC_ACQUIRE) != 0; }
void set_ready(Stream* s) { __atomic_store_n(&s->ready, 1, __ATOMIC_RELEASE); }

bool enter(Stream* s) { return __atomic_exchange_n(&s->busy, 1, __ATOMIC_ACQUIRE) == 0; }
void leave(Stream* s) { __atomic_store_n(&s->busy, 0, __ATOMIC_RELEASE); }

// The error for a call made while another runs, or after the end.
PyObject* refused(PyObject* self, const char* method) {
  const char* name = type_name(self);
  if (__atomic_load_n(&stream(self)->finalized, __ATOMIC_ACQUIRE))
    PyErr_Format(PyExc_ValueError, "%s is finalized; start a new one for the next message.", name);
  else if (!is_ready(stream(self)))
    PyErr_Format(PyExc_ValueError, "%s.__init__() has not run; make one with %s(...).", name, name);
  else
    PyErr_Format(PyExc_RuntimeError,
                 "%s.%s() was called while another call on the same %s was running, from "
                 "inside it; it took nothing and changed nothing.",
                 name, method, name);
  return nullptr;
}

// Takes the guard for __init__, which makes a stream once: a stream serves
// one message, and nothing it holds changes under a reader.
bool enter_once(PyObject* self) {
  if (!is_ready(stream(self)) && enter(stream(self))) return true;
  if (is_ready(stream(self)))
    PyErr_Format(PyExc_ValueError,
                 "%s.__init__() was called on a stream already made; make a new "
                 "one for the next message.",
                 type_name(self));
  else
    refused(self, "__init__");
  return false;
}

// Takes a chunk's bytes for self's update; false with the TypeError of the
// bytes rule or the exporter's exception.
bool take_chunk(PyObject* self, PyObject* chunk, Held* held) {
  if (is_bytes_like(chunk)) return held->take(chunk);
  char subject[96];
  PyOS_snprintf(subject, sizeof subject, "%.60s.update() takes", type_name(self));
  return refuse_bytes(chunk, subject);
}

// Where the core reads a chunk of len bytes from: the chunk's own memory
// while the lock is kept and it is contiguous, otherwise a copy at place (in
// the result, or in scratch memory of the call's own). NULL with MemoryError
// when a view that is not contiguous could not be gathered.
const std::uint8_t* chunk_source(const Held& in, std::uint8_t* place) {
  const bool released = in.size() >= framing::kReleaseLockAt;
  if (in.contiguous() && !(released && in.mutable_bytes())) return in.data();
  return in.copy_to(place, in.size()) ? place : nullptr;
}

// The one argument of update, named name: positional, the call's usual
// form, taken at once; by keyword through the interpreter's own parser.
#ifdef VARKEL_PY3
#define VARKEL_UPDATE_PARAMS \
  PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames
#define VARKEL_UPDATE_FLAGS (METH_FASTCALL | METH_KEYWORDS)
bool one_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name,
                  PyObject** out) {
  if (nargs == 1 && !kwnames) {
    *out = args[0];
    return true;
  }
  Ref tuple = Ref::steal(PyTuple_New(nargs));
  Ref dict = Ref::steal(PyDict_New());
  if (!tuple || !dict) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tuple.get(), i, args[i]);
  }
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nkw; ++i)
    if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return false;
  const char* names[] = {name, nullptr};
  return PyArg_ParseTupleAndKeywords(tuple.get(), dict.get(), "O:update", const_cast<char**>(names),
                                     out) != 0;
}
#define VARKEL_ONE_ARGUMENT(name, out) one_argument(args, nargs, kwnames, name, out)
#else
#define VARKEL_UPDATE_PARAMS PyObject *self, PyObject *args, PyObject *kwargs
#define VARKEL_UPDATE_FLAGS (METH_VARARGS | METH_KEYWORDS)
bool one_argument(PyObject* args, PyObject* kwargs, const char* name, PyObject** out) {
  if (!kwargs && PyTuple_GET_SIZE(args) == 1) {
    *out = PyTuple_GET_ITEM(args, 0);
    return true;
  }
  const char* names[] = {name, nullptr};
  return PyArg_ParseTupleAndKeywords(args, kwargs, "O:update", const_cast<char**>(names), out) != 0;
}
#define VARKEL_ONE_ARGUMENT(name, out) one_argument(args, kwargs, name, out)
#endif

// ---- Encryptor

PyObject* encrypt_chunk(Stream* s, const Held& in) {
  const std::size_t len = in.size();
  const std::size_t n = s->enc.output_size(len);
  Ref out = new_bytearray(nullptr, n);
  if (!out) return nullptr;
  std::uint8_t* o = bytes_of(out.get());
  const std::uint8_t* src = chunk_source(in, o + (n - len));
  if (!src) return nullptr;
  const bool done = run_released(len, [&](const framing::Checkpoint* checkpoint) {
    return s->enc.update(src, len, o, n, nullptr, checkpoint);
  });
  return done ? out.release() : nullptr;
}

PyObject* encryptor_update(VARKEL_UPDATE_PARAMS) {
  PyObject* data;
  if (!VARKEL_ONE_ARGUMENT("data", &data)) return nullptr;
  Stream* s = stream(self);
  if (!is_ready(s) || !enter(s)) return refused(self, "update");
  Held in;
  PyObject* result = take_chunk(self, data, &in) ? encrypt_chunk(s, in) : nullptr;
  in.release();  // the exporter's code runs while the call is still in charge
  leave(s);
  return result;
}

PyObject* encryptor_finalize(PyObject* self, PyObject*) {
  Stream* s = stream(self);
  if (!is_ready(s) || !enter(s)) return refused(self, "finalize");
  Ref out = new_bytearray(nullptr, s->enc.output_size(0));
  if (!out) {
    leave(s);
    return nullptr;
  }
  s->enc.finalize(bytes_of(out.get()), s->enc.output_size(0), nullptr);
  __atomic_store_n(&s->finalized, 1, __ATOMIC_RELEASE);  // and busy stays taken
  return out.release();
}

// Encryptor(key, validate, clock=None)
int encryptor_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"key", "validate", "clock", nullptr};
  PyObject *key, *validate, *clock_arg = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:Encryptor", const_cast<char**>(names), &key,
                                   &validate, &clock_arg))
    return -1;
  Stream* s = stream(self);
  Ref secrets;
  std::uint32_t clock;
  if (!checked_secrets(s->state, key, validate, &secrets) ||
      !(clock_arg == Py_None ? read_clock(s->state, &clock) : whole_seconds(clock_arg, &clock)))
    return -1;
  if (!enter_once(self)) return -1;
  const Secret k = secret(secrets, 0), v = secret(secrets, 1);
  Ref header = new_bytearray(nullptr, framing::kHeaderSize);
  if (header) {
    new (&s->enc) Encryptor(k.data, k.size, v.data, v.size, clock);
    std::memcpy(bytes_of(header.get()), s->enc.header(), framing::kHeaderSize);
    s->header = header.release();
    set_ready(s);
  }
  leave(s);
  return is_ready(s) ? 0 : -1;
}

// ---- Decryptor

// The part of update while the header is not whole: from the chunk's bytes
// (or a copy of the call's own, which no code can change while the Header is
// made), the header's bytes, then the body's.
PyObject* decrypt_first(Stream* s, const Held& in) {
  const std::size_t len = in.size();
  std::unique_ptr<std::uint8_t, void (*)(void*)> scratch(nullptr, PyMem_Free);
  const std::uint8_t* src = in.data();
  if (in.mutable_bytes() || !in.contiguous()) {
    scratch.reset(static_cast<std::uint8_t*>(PyMem_Malloc(len ? len : 1)));
    if (!scratch) return PyErr_NoMemory();
    if (!in.copy_to(scratch.get(), len)) return nullptr;
    src = scratch.get();
  }
  std::size_t end;
  const std::size_t taken = framing::gather_header(s->head, s->head_len, src, len, &end);
  Ref out = new_bytearray(nullptr, end ? len - taken : 0);
  Ref header;
  if (end) {
    framing::Header h;
    framing::read_header(s->head, end, &h);
    header = header_object(s->state, s->head, h);
  }
  if (!out || (end && !header)) return nullptr;
  const bool done = run_released(len - taken, [&](const framing::Checkpoint* checkpoint) {
    return s->dec.update(src, len, bytes_of(out.get()), len - taken, nullptr, checkpoint);
  });
  if (!done) return nullptr;
  s->head_len += taken;
  if (end) __atomic_store_n(&s->header, header.release(), __ATOMIC_RELEASE);
  return out.release();
}

PyObject* decrypt_chunk(Stream* s, const Held& in) {
  if (!s->dec.has_header()) return decrypt_first(s, in);
  const std::size_t len = in.size();
  Ref out = new_bytearray(nullptr, len);
  if (!out) return nullptr;
  std::uint8_t* o = bytes_of(out.get());
  const std::uint8_t* src = chunk_source(in, o);
  if (!src) return nullptr;
  const bool done = run_released(len, [&](const framing::Checkpoint* checkpoint) {
    return s->dec.update(src, len, o, len, nullptr, checkpoint);
  });
  return done ? out.release() : nullptr;
}

PyObject* decryptor_update(VARKEL_UPDATE_PARAMS) {
  PyObject* chunk;
  if (!VARKEL_ONE_ARGUMENT("chunk", &chunk)) return nullptr;
  Stream* s = stream(self);
  if (!is_ready(s) || !enter(s)) return refused(self, "update");
  Held in;
  PyObject* result = take_chunk(self, chunk, &in) ? decrypt_chunk(s, in) : nullptr;
  in.release();  // the exporter's code runs while the call is still in charge
  leave(s);
  return result;
}

PyObject* decryptor_finalize(PyObject* self, PyObject*) {
  Stream* s = stream(self);
  if (!is_ready(s) || !enter(s)) return refused(self, "finalize");
  Ref out = new_bytearray(nullptr, 0);
  if (!out) {
    leave(s);
    return nullptr;
  }
  const Status st = s->dec.finalize();
  __atomic_store_n(&s->finalized, 1, __ATOMIC_RELEASE);  // and busy stays taken
  if (st != Status::kOk) return raise_malformed(s->state, s->head, s->head_len);
  return out.release();
}

// Decryptor(key, validate)
int decryptor_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"key", "validate", nullptr};
  PyObject *key, *validate;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Decryptor", const_cast<char**>(names), &key,
                                   &validate))
    return -1;
  Stream* s = stream(self);
  Ref secrets;
  if (!checked_secrets(s->state, key, validate, &secrets)) return -1;
  if (!enter_once(self)) return -1;
  const Secret k = secret(secrets, 0), v = secret(secrets, 1);
  new (&s->dec) Decryptor(k.data, k.size, v.data, v.size);
  set_ready(s);
  leave(s);
  return 0;
}

PyObject* get_header(PyObject* self, void*) {
  PyObject* header = __atomic_load_n(&stream(self)->header, __ATOMIC_ACQUIRE);
  if (!header) header = Py_None;
  Py_INCREF(header);
  return header;
}

// ---- the types

PyObject* stream_new(PyTypeObject* type, PyObject*, PyObject*) {
  State* st = state_of_type(type);
  if (!st) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (self) stream(self)->state = st;
  return self;
}

int stream_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(stream(self)->header);
#if PY_VERSION_HEX >= 0x03090000
  Py_VISIT(Py_TYPE(self));
#endif
  return 0;
}

template <bool kEncrypting>
void stream_dealloc(PyObject* self) {
  Stream* s = stream(self);
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (s->weakrefs) PyObject_ClearWeakRefs(self);
  if (is_ready(s)) {
    if (kEncrypting)
      s->enc.~Encryptor();  // wipes its key state
    else
      s->dec.~Decryptor();
  }
  wipe(s->head, sizeof s->head);
  Py_CLEAR(s->header);
  type->tp_free(self);
#ifdef VARKEL_PY3
  Py_DECREF(type);
#endif
}

PyMethodDef encryptor_methods[] = {
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encryptor_update)),
     VARKEL_UPDATE_FLAGS,
     "update(" VARKEL_SELF_AND "data)" VARKEL_SIGNATURE_END
     "Encodes `data` (bytes-like, counted in bytes); returns a new bytearray:\n"
     "the header first on the first call."},
    {"finalize", encryptor_finalize, METH_NOARGS,
     "finalize(" VARKEL_SELF ")" VARKEL_SIGNATURE_END
     "Ends the message; returns the last bytes out, as a new bytearray: the\n"
     "header alone when no update came before, otherwise nothing."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef decryptor_methods[] = {
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decryptor_update)),
     VARKEL_UPDATE_FLAGS,
     "update(" VARKEL_SELF_AND "chunk)" VARKEL_SIGNATURE_END
     "Decodes the body bytes in `chunk` (bytes-like, counted in bytes);\n"
     "returns a new bytearray, empty while the header is not whole."},
    {"finalize", decryptor_finalize, METH_NOARGS,
     "finalize(" VARKEL_SELF ")" VARKEL_SIGNATURE_END
     "Ends the message: returns an empty bytearray, or raises MalformedMessage\n"
     "(a ValueError) when the header never arrived whole."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef encryptor_getset[] = {
    {const_cast<char*>("header"), get_header, nullptr,
     const_cast<char*>("The 23-byte header of the message, a bytearray."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef decryptor_getset[] = {
    {const_cast<char*>("header"), get_header, nullptr,
     const_cast<char*>("The message's Header once it is whole, None before."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define VARKEL_STREAM_DOC_TAIL                                                   \
  "A chunk is anything with the buffer interface, taken as the bytes of its\n"   \
  "memory in C order whatever its item size or shape. A stream takes one call\n" \
  "at a time: a call made while another runs (from inside it, or from another\n" \
  "thread) raises RuntimeError and changes nothing; a call that raises, a\n"     \
  "signal handler's exception included, changes nothing either."

const char kEncryptorDoc[] =
    "Encryptor(key, validate, clock=None)" VARKEL_SIGNATURE_END
    "Encrypts a message in pieces.\n\n"
    "`update(data)` returns the next bytes of the message as a bytearray (the\n"
    "first call's begin with the 23-byte header); `finalize()` returns what is\n"
    "left: the header alone when no `update` came before, otherwise nothing.\n"
    "The outputs joined are what `EncTypeX().encrypt(key, validate, data)`\n"
    "returns with its clock at `clock` (for data of at least one byte; for\n"
    "none, the header alone); `clock=None` reads the module's clock\n"
    "(`varkel.time.time()`) once, here. " VARKEL_STREAM_DOC_TAIL;

const char kDecryptorDoc[] =
    "Decryptor(key, validate)" VARKEL_SIGNATURE_END
    "Decrypts a message that arrives in pieces.\n\n"
    "`update(chunk)` returns the body bytes decoded so far, as a bytearray;\n"
    "the header may be split across any number of chunks (the calls return\n"
    "nothing until it is whole). `finalize()` ends the message and raises\n"
    "`MalformedMessage` (a ValueError) when the header never arrived whole.\n"
    "The outputs joined are what `EncTypeX().decrypt(key, validate, message)`\n"
    "returns for the whole message. " VARKEL_STREAM_DOC_TAIL;

constexpr unsigned long kStreamFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;

#ifdef VARKEL_PY3

PyMemberDef stream_members[] = {
    {const_cast<char*>("__weaklistoffset__"), Py_T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(Stream, weakrefs)), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

template <bool kEncrypting>
PyType_Slot stream_slots[] = {
    {Py_tp_doc, const_cast<char*>(kEncrypting ? kEncryptorDoc : kDecryptorDoc)},
    {Py_tp_new, reinterpret_cast<void*>(stream_new)},
    {Py_tp_init, reinterpret_cast<void*>(kEncrypting ? encryptor_init : decryptor_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc<kEncrypting>)},
    {Py_tp_traverse, reinterpret_cast<void*>(stream_traverse)},
    {Py_tp_methods, kEncrypting ? encryptor_methods : decryptor_methods},
    {Py_tp_getset, kEncrypting ? encryptor_getset : decryptor_getset},
    {Py_tp_members, stream_members},
    {0, nullptr},
};

PyType_Spec encryptor_shape = {"varkel_tools.Encryptor", sizeof(Stream), 0,
                               static_cast<unsigned int>(kStreamFlags), stream_slots<true>};
PyType_Spec decryptor_shape = {"varkel_tools.Decryptor", sizeof(Stream), 0,
                               static_cast<unsigned int>(kStreamFlags), stream_slots<false>};

// A type of the module made from shape, in st and in the module.
PyObject* make_type(PyObject* module, PyType_Spec* shape, const char* name) {
#if PY_VERSION_HEX >= 0x03090000
  Ref type = Ref::steal(PyType_FromModuleAndSpec(module, shape, nullptr));
#else
  Ref type = Ref::steal(PyType_FromSpec(shape));
  // Python 3.8 takes no __weaklistoffset__ from a type's slots.
  if (type)
    reinterpret_cast<PyTypeObject*>(type.get())->tp_weaklistoffset =
        static_cast<Py_ssize_t>(offsetof(Stream, weakrefs));
  if (type && PyDict_SetItemString(reinterpret_cast<PyTypeObject*>(type.get())->tp_dict,
                                   "__varkel_module__", module) < 0)
    type.reset();
#endif
  if (!type || PyModule_AddObject(module, name, Ref(type).release()) < 0) return nullptr;
  return type.release();
}

}  // namespace

int add_stream_types(PyObject* module, State* st) {
  st->encryptor_type = make_type(module, &encryptor_shape, "Encryptor");
  if (!st->encryptor_type) return -1;
  st->decryptor_type = make_type(module, &decryptor_shape, "Decryptor");
  return st->decryptor_type ? 0 : -1;
}

#else

template <bool kEncrypting>
PyTypeObject stream_type = [] {
  PyTypeObject t;
  std::memset(&t, 0, sizeof t);
  Py_REFCNT(&t) = 1;  // static: never freed
  t.tp_name = kEncrypting ? "varkel_tools.Encryptor" : "varkel_tools.Decryptor";
  t.tp_basicsize = sizeof(Stream);
  t.tp_flags = kStreamFlags | Py_TPFLAGS_HAVE_WEAKREFS;
  t.tp_doc = kEncrypting ? kEncryptorDoc : kDecryptorDoc;
  t.tp_new = stream_new;
  t.tp_init = kEncrypting ? encryptor_init : decryptor_init;
  t.tp_dealloc = stream_dealloc<kEncrypting>;
  t.tp_traverse = stream_traverse;
  t.tp_free = PyObject_GC_Del;
  t.tp_methods = kEncrypting ? encryptor_methods : decryptor_methods;
  t.tp_getset = kEncrypting ? encryptor_getset : decryptor_getset;
  t.tp_weaklistoffset = static_cast<Py_ssize_t>(offsetof(Stream, weakrefs));
  return t;
}();

}  // namespace

int add_stream_types(PyObject* module, State* st) {
  PyTypeObject* types[] = {&stream_type<true>, &stream_type<false>};
  const char* names[] = {"Encryptor", "Decryptor"};
  for (int i = 0; i < 2; ++i) {
    if (PyType_Ready(types[i]) < 0) return -1;
    Py_INCREF(types[i]);
    if (PyModule_AddObject(module, names[i], reinterpret_cast<PyObject*>(types[i])) < 0) return -1;
  }
  st->encryptor_type = reinterpret_cast<PyObject*>(types[0]);
  st->decryptor_type = reinterpret_cast<PyObject*>(types[1]);
  return 0;
}

#endif

PyMethodDef header_functions[] = {
    {"read_header", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_header)),
     METH_VARARGS | METH_KEYWORDS,
     "read_header(message)" VARKEL_SIGNATURE_END
     "Reads the header at the front of `message` (any bytes-like object,\n"
     "counted in bytes whatever the item size of its buffer, or a sequence of\n"
     "integers) exactly as the cipher reads it, and returns it as a `Header`.\n"
     "The message may be cut after the header: the body is not needed. A\n"
     "message too short for the header it announces raises `MalformedMessage`\n"
     "(a ValueError) with a sentence saying what is missing."},
    {"header_needs", header_needs, METH_O,
     "header_needs(head" VARKEL_POSITIONAL ")" VARKEL_SIGNATURE_END
     "How many bytes the header at the front of `head` (bytes-like) takes, as\n"
     "far as its first bytes tell: 1 for nothing yet, header_len while the\n"
     "start byte is missing, header_len + data_start from then on."},
    {"bytes_of", bytes_of_data, METH_VARARGS,
     "bytes_of(data, what" VARKEL_POSITIONAL ")" VARKEL_SIGNATURE_END
     "The bytes of `data` as every function of the package takes them, as a\n"
     "new byte string; TypeError naming `what` for what none takes."},
    {"is_integer", is_integer_of, METH_O,
     "is_integer(value" VARKEL_POSITIONAL ")" VARKEL_SIGNATURE_END
     "Whether bytearray() takes `value` as a size: an integer of any kind,\n"
     "which no function of the package takes for bytes."},
    {"encrypt_header", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encrypt_header)),
     METH_VARARGS | METH_KEYWORDS,
     "encrypt_header(key, validate, clock)" VARKEL_SIGNATURE_END
     "The 23-byte header that `encrypt` writes for this key and challenge\n"
     "with its clock at `clock` (whole seconds), as a new bytearray; key and\n"
     "challenge are checked as checked_secrets checks them."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tools
}  // namespace varkel
