// varkel_tools._native, the package's native part for Python 2.7 and 3: what
// its three parts share. args.cpp holds the argument handling of every
// function (the bytes rule, the clock, the module state), batch_calls.cpp
// decrypt_many and encrypt_many, stream_types.cpp the Encryptor and the
// Decryptor over the core's streams and the header reader; native_module.cpp
// puts them together into the module.
//
// Python.h comes first: it sets the platform feature macros. The binding's
// one header that includes it also silences Python 2.7's `register` warnings.
#ifndef VARKEL_TOOLS_NATIVE_H
#define VARKEL_TOOLS_NATIVE_H

#include "binding/bytearray.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "binding/signals.h"

#include <cstddef>
#include <cstdint>

#include <varkel/framing.h>
#include <varkel/status.h>

namespace varkel {
namespace tools {

// ---- module state --------------------------------------------------------------

// What the module holds, per interpreter on Python 3 (module state); Python
// 2.7 has one interpreter that matters and one such state. The package's own
// Python objects are taken from varkel_tools when the module starts, which the
// package imports once they are defined.
struct State {
  PyObject* name_varkel;      // "varkel"
  PyObject* name_time;        // "time"
  PyObject* header_type;      // varkel_tools.Header
  PyObject* malformed;        // varkel_tools.MalformedMessage
  PyObject* checked_secrets;  // varkel_tools.checked_secrets
  PyObject* encryptor_type;
  PyObject* decryptor_type;
};

// The state of module, one of this module's objects.
State* state_of_module(PyObject* module);
// The state of the module whose type is type or a base of type; NULL with
// TypeError set when there is none.
State* state_of_type(PyTypeObject* type);

// ---- the bytes rule --------------------------------------------------------------

// Every function of the package takes the same objects as bytes: anything
// with the buffer interface but text (on Python 2.7 the old one too, which
// array.array and mmap have there), read as bytearray() reads a buffer: the
// bytes of every item in C order, whatever the item size and shape, a view
// whose memory is not contiguous gathered into a copy.
bool is_bytes_like(PyObject* o);

// The TypeError for o, which the bytes rule refuses (text, None, an integer,
// a list...): subject says who refuses, as "Decryptor.update() takes" or
// "messages[3] must be". Returns false.
bool refuse_bytes(PyObject* o, const char* subject);

// The bytes of one object taken by the bytes rule, held from the moment they
// are taken until release: an exact byte string where it is (nothing can
// change it), any other exporter through a buffer export (which keeps a
// bytearray from being resized), or on Python 2.7 through the old buffer
// interface, which holds nothing: such bytes are read before any code that
// could change the object runs.
class Held {
 public:
  Held() noexcept = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { release(); }

  // Takes the bytes of o (checked by is_bytes_like); may run the exporter's
  // code. False with the exception set when the export fails.
  bool take(PyObject* o);
  // Drops the export (which may run the exporter's code), if any.
  void release();

  std::size_t size() const { return size_; }
  // Whether the bytes can change once held: false for an exact byte string.
  bool mutable_bytes() const { return !immutable_; }
  // Whether the bytes lie one after the other at data().
  bool contiguous() const { return contiguous_; }
  const std::uint8_t* data() const { return data_; }
  // Copies the first n bytes (of size(), in C order) to dst; false with
  // MemoryError set when a view that is not contiguous could not be
  // gathered (the interpreter allocates for that).
  bool copy_to(std::uint8_t* dst, std::size_t n) const;

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool immutable_ = false;
  bool contiguous_ = true;
  bool exported_ = false;
  Py_buffer view_;
};

// ---- calls that pause for signal handlers ------------------------------------------

// Runs work(checkpoint), one core call over memory no other code can reach,
// with the interpreter lock released when `bytes` is worth it
// (framing::kReleaseLockAt), pausing every kSignalSlice bytes for due signal
// handlers when they run on this thread. False when a handler raised (its
// exception set; the work saw kStopped).
template <typename Work>
bool run_released(std::size_t bytes, Work work);

struct LockReleased {
  PyThreadState* thread;
};
bool signal_handlers_done(void* context);

template <typename Work>
bool run_released(std::size_t bytes, Work work) {
  if (bytes < framing::kReleaseLockAt) return work(nullptr) == Status::kOk;
  const bool check = bytes > kSignalSlice && runs_signal_handlers();
  LockReleased released{PyEval_SaveThread()};
  const framing::Checkpoint checkpoint{signal_handlers_done, &released, kSignalSlice};
  const Status s = work(check ? &checkpoint : nullptr);
  PyEval_RestoreThread(released.thread);
  return s == Status::kOk;
}

// ---- other arguments ---------------------------------------------------------

// A clock value in whole seconds, as int(o) makes them, modulo 2**32: only
// that reaches a header.
bool whole_seconds(PyObject* o, std::uint32_t* clock);
// The clock as encrypt reads it: `time` among the globals of the module
// varkel (then the builtins), its time() called, in whole seconds.
bool read_clock(State* st, std::uint32_t* clock);

// The name of o's type as type(o).__name__ gives it.
const char* type_name(PyObject* o);

inline std::uint8_t* bytes_of(PyObject* bytearray) {
  return reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(bytearray));
}

// A docstring's first line is the signature, which Python 3 takes apart
// from the text (for inspect.signature) when a line "--" follows it, with
// $self for the instance of a method; Python 2.7 shows the line as it is.
#ifdef VARKEL_PY3
#define VARKEL_SIGNATURE_END "\n--\n\n"
#define VARKEL_SELF "$self"
#define VARKEL_SELF_AND "$self, "
#define VARKEL_POSITIONAL ", /"
#else
#define VARKEL_SIGNATURE_END "\n\n"
#define VARKEL_SELF ""
#define VARKEL_SELF_AND ""
#define VARKEL_POSITIONAL ""
#endif

// ---- what each part adds to the module ----------------------------------------

extern PyMethodDef batch_functions[];   // decrypt_many, encrypt_many
extern PyMethodDef header_functions[];  // read_header, header_needs, encrypt_header
// Makes the stream types into st and adds them to module; -1 with the
// exception set on failure.
int add_stream_types(PyObject* module, State* st);

}  // namespace tools
}  // namespace varkel

#endif
