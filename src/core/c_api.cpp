// The C interface: each function checks its pointers, calls the C++ function
// of the same name and returns its Status as a C code.
#include <varkel/varkel_c.h>

#include <cstdint>
#include <new>
#include <utility>

#include <varkel/cipher.h>
#include <varkel/framing.h>
#include <varkel/status.h>
#include <varkel/stream.h>

namespace {

using varkel::Decryptor;
using varkel::Encryptor;
using varkel::Status;
namespace cipher = varkel::cipher;
namespace framing = varkel::framing;

static_assert(VARKEL_TABLE_SIZE == cipher::kTableSize, "the C and C++ key tables differ");
static_assert(VARKEL_HEADER_SIZE == framing::kHeaderSize, "the C and C++ headers differ");
static_assert(VARKEL_CHALLENGE_CELLS == framing::kChallengeCells, "the challenges differ");
static_assert(VARKEL_MAX_HEADER_SIZE == framing::kMaxHeaderSize, "the largest headers differ");

// The codes of the C++ index draw and batches, which no C function returns
// but which keep their numbers and their texts.
constexpr int kDrawEmptyCode = 5, kDrawPositionCode = 6, kBatchCode = 9;

// Every Status with its C code: the one table between the two. A new Status
// is one more line here (and its code in varkel_c.h where a C function
// returns it); -Wswitch names one that is missing.
#define VARKEL_STATUS_CODES(X)               \
  X(kOk, VARKEL_OK)                          \
  X(kEmptyKey, VARKEL_EMPTY_KEY)             \
  X(kShortChallenge, VARKEL_SHORT_CHALLENGE) \
  X(kShortMessage, VARKEL_SHORT_MESSAGE)     \
  X(kShortOutput, VARKEL_SHORT_OUTPUT)       \
  X(kEmptyIdentifier, kDrawEmptyCode)        \
  X(kBadPosition, kDrawPositionCode)         \
  X(kFinalized, VARKEL_FINALIZED)            \
  X(kStopped, VARKEL_STOPPED)                \
  X(kBadCount, kBatchCode)

int code(Status s) noexcept {
  switch (s) {
#define VARKEL_CASE(status, c) \
  case Status::status:         \
    return c;
    VARKEL_STATUS_CODES(VARKEL_CASE)
#undef VARKEL_CASE
  }
  return VARKEL_NULL_POINTER;  // not reached: the switch names every Status
}

// Whether p may stand for n bytes: any pointer for none, a real one for more.
inline bool bytes(const void* p, std::size_t n) noexcept { return p != nullptr || n == 0; }

// Whether n bytes at p lie (partly) in the object at q of qn bytes; compared
// as integers, since pointers into different objects have no order.
inline bool lies_in(const void* p, std::size_t n, const void* q, std::size_t qn) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto b = reinterpret_cast<std::uintptr_t>(q);
  return n && a < b + qn && b < a + n;
}

// The pointer checks of a buffer transform: its bytes, and the table apart
// from both (input and output may lie over each other).
int check_transform(const uint8_t* table, const uint8_t* in, const uint8_t* out,
                    size_t len) noexcept {
  if (!table || !bytes(in, len) || !bytes(out, len)) return VARKEL_NULL_POINTER;
  if (lies_in(in, len, table, cipher::kTableSize) || lies_in(out, len, table, cipher::kTableSize))
    return VARKEL_OVERLAP;
  return VARKEL_OK;
}

// ------------------------------------------------------------------ streams

// The C++ stream lives in the caller's state, made there by init.
template <typename Stream, typename State>
Stream* stream_in(State* state) noexcept {
  static_assert(sizeof(Stream) <= sizeof(State), "the stream outgrew its C state");
  static_assert(alignof(Stream) <= alignof(State), "the stream needs a stricter alignment");
  return std::launder(reinterpret_cast<Stream*>(state));
}

// What init leaves in a state it refuses before the stream could read key
// and challenge: a stream moved from, which refuses every call as finalized.
template <typename Stream, typename... None>
int refuse_init(void* state, int c, None... none) noexcept {
  Stream* made = new (state) Stream(none...);
  Stream taken(std::move(*made));
  (void)taken;
  return c;
}

// A C checkpoint as the core's: the core asks the caller's function.
struct Pause {
  explicit Pause(const varkel_checkpoint* c) noexcept
      : core{&Pause::ask, const_cast<varkel_checkpoint*>(c), c ? c->slice : 0} {}
  static bool ask(void* c) noexcept {
    const auto* checkpoint = static_cast<const varkel_checkpoint*>(c);
    return checkpoint->check(checkpoint->context) != 0;
  }
  const framing::Checkpoint* get() const noexcept { return core.slice ? &core : nullptr; }
  framing::Checkpoint core;
};

// The pointer checks of an update: its bytes, its checkpoint and the state
// apart from both.
template <typename State>
int check_update(const State* state, const uint8_t* in, size_t len, const uint8_t* out,
                 size_t out_cap, const varkel_checkpoint* checkpoint) noexcept {
  if (!state || !bytes(in, len) || !bytes(out, out_cap)) return VARKEL_NULL_POINTER;
  if (checkpoint && checkpoint->slice && !checkpoint->check) return VARKEL_NULL_POINTER;
  if (lies_in(in, len, state, sizeof *state) || lies_in(out, out_cap, state, sizeof *state))
    return VARKEL_OVERLAP;
  return VARKEL_OK;
}

// The pointer checks of init, before the stream is made in the state.
int check_init(const void* state, std::size_t size, const uint8_t* key, size_t keylen,
               const uint8_t* validate, size_t vallen) noexcept {
  if (!bytes(key, keylen) || !bytes(validate, vallen)) return VARKEL_NULL_POINTER;
  if (lies_in(key, keylen, state, size) || lies_in(validate, vallen, state, size))
    return VARKEL_OVERLAP;
  return VARKEL_OK;
}

}  // namespace

extern "C" {

const char* varkel_status_text(int status) {
  if (status == VARKEL_NULL_POINTER) return "a null pointer was given for bytes to read or write";
  if (status == VARKEL_OVERLAP) return "a key table or stream state overlaps the bytes in or out";
#define VARKEL_TEXT(s, c) \
  if (status == c) return varkel::status_text(Status::s);
  VARKEL_STATUS_CODES(VARKEL_TEXT)
#undef VARKEL_TEXT
  return "unknown status";
}

const char* varkel_version(void) { return VARKEL_VERSION_STRING; }

int varkel_read_header(const uint8_t* msg, size_t len, varkel_header* out) {
  if (!bytes(msg, len) || !out) return VARKEL_NULL_POINTER;
  framing::Header h;
  const Status s = framing::read_header(msg, len, &h);
  if (s == Status::kOk) {
    out->header_len = h.header_len;
    out->data_start = h.data_start;
    out->body_offset = h.body_offset();
  }
  return code(s);
}

int varkel_decrypt(const uint8_t* key, size_t keylen, const uint8_t* validate, size_t vallen,
                   const uint8_t* msg, size_t len, uint8_t* out, size_t out_cap, size_t* body_len) {
  if (!bytes(key, keylen) || !bytes(validate, vallen) || !bytes(msg, len) || !bytes(out, out_cap))
    return VARKEL_NULL_POINTER;
  return code(
      framing::decrypt_message(key, keylen, validate, vallen, msg, len, out, out_cap, body_len));
}

int varkel_encrypt(const uint8_t* key, size_t keylen, const uint8_t* validate, size_t vallen,
                   uint32_t clock, const uint8_t* data, size_t len, uint8_t* out, size_t out_cap) {
  if (!bytes(key, keylen) || !bytes(validate, vallen) || !bytes(data, len) || !bytes(out, out_cap))
    return VARKEL_NULL_POINTER;
  return code(
      framing::encrypt_message(key, keylen, validate, vallen, clock, data, len, out, out_cap));
}

int varkel_make_header(uint8_t* header, uint32_t clock, const uint8_t* key, size_t keylen,
                       const uint8_t* validate, size_t vallen) {
  if (!header || !bytes(key, keylen) || !bytes(validate, vallen)) return VARKEL_NULL_POINTER;
  return code(framing::make_header(header, clock, key, keylen, validate, vallen));
}

int varkel_setup_key(uint8_t* table, const uint8_t* key, size_t keylen, const uint8_t* validate,
                     size_t vallen, const uint8_t* rnd, size_t rndlen) {
  if (!table || !bytes(key, keylen) || !bytes(validate, vallen) || !bytes(rnd, rndlen))
    return VARKEL_NULL_POINTER;
  // The C++ function takes the challenge as its eight cells; a C caller
  // gives its length, checked after the key as for whole messages.
  if (keylen == 0 && rndlen != 0) return VARKEL_EMPTY_KEY;
  if (vallen < framing::kChallengeCells) return VARKEL_SHORT_CHALLENGE;
  return code(framing::setup_key(table, key, keylen, validate, rnd, rndlen));
}

int varkel_schedule(uint8_t* table, const uint8_t* id, size_t idlen) {
  if (!table || !bytes(id, idlen)) return VARKEL_NULL_POINTER;
  if (lies_in(id, idlen, table, cipher::kTableSize)) return VARKEL_OVERLAP;
  cipher::schedule(table, id, idlen);
  return VARKEL_OK;
}

int varkel_decode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len) {
  const int c = check_transform(table, in, out, len);
  if (c != VARKEL_OK) return c;
  return code(framing::decode_buffer(table, in, out, len, nullptr, nullptr));
}

int varkel_encode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len) {
  const int c = check_transform(table, in, out, len);
  if (c != VARKEL_OK) return c;
  return code(framing::encode_buffer(table, in, out, len, nullptr, nullptr));
}

// ------------------------------------------------------------------ streams

int varkel_encryptor_init(varkel_encryptor* state, const uint8_t* key, size_t keylen,
                          const uint8_t* validate, size_t vallen, uint32_t clock) {
  if (!state) return VARKEL_NULL_POINTER;
  const int c = check_init(state, sizeof *state, key, keylen, validate, vallen);
  if (c != VARKEL_OK) return refuse_init<Encryptor>(state, c, nullptr, 0, nullptr, 0, 0u);
  return code((new (state) Encryptor(key, keylen, validate, vallen, clock))->status());
}

int varkel_encryptor_update(varkel_encryptor* state, const uint8_t* data, size_t len, uint8_t* out,
                            size_t out_cap, size_t* written, const varkel_checkpoint* checkpoint) {
  const int c = check_update(state, data, len, out, out_cap, checkpoint);
  if (c != VARKEL_OK) return c;
  const Pause pause(checkpoint);
  return code(stream_in<Encryptor>(state)->update(data, len, out, out_cap, written, pause.get()));
}

int varkel_encryptor_final(varkel_encryptor* state, uint8_t* out, size_t out_cap, size_t* written) {
  const int c = check_update(state, nullptr, 0, out, out_cap, nullptr);
  if (c != VARKEL_OK) return c;
  return code(stream_in<Encryptor>(state)->finalize(out, out_cap, written));
}

int varkel_decryptor_init(varkel_decryptor* state, const uint8_t* key, size_t keylen,
                          const uint8_t* validate, size_t vallen) {
  if (!state) return VARKEL_NULL_POINTER;
  const int c = check_init(state, sizeof *state, key, keylen, validate, vallen);
  if (c != VARKEL_OK) return refuse_init<Decryptor>(state, c, nullptr, 0, nullptr, 0);
  return code((new (state) Decryptor(key, keylen, validate, vallen))->status());
}

int varkel_decryptor_update(varkel_decryptor* state, const uint8_t* chunk, size_t len, uint8_t* out,
                            size_t out_cap, size_t* written, const varkel_checkpoint* checkpoint) {
  const int c = check_update(state, chunk, len, out, out_cap, checkpoint);
  if (c != VARKEL_OK) return c;
  const Pause pause(checkpoint);
  return code(stream_in<Decryptor>(state)->update(chunk, len, out, out_cap, written, pause.get()));
}

int varkel_decryptor_header(const varkel_decryptor* state, varkel_header* out) {
  if (!state || !out) return VARKEL_NULL_POINTER;
  const Decryptor* d = stream_in<const Decryptor>(state);
  if (!d->has_header()) return VARKEL_SHORT_MESSAGE;
  const framing::Header h = d->header();
  out->header_len = h.header_len;
  out->data_start = h.data_start;
  out->body_offset = h.body_offset();
  return VARKEL_OK;
}

int varkel_decryptor_final(varkel_decryptor* state) {
  if (!state) return VARKEL_NULL_POINTER;
  return code(stream_in<Decryptor>(state)->finalize());
}

}  // extern "C"
