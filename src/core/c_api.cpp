// The C interface: each function checks its pointers, calls the C++ function
// of the same name and returns its Status as a C code.
#include <varkel/varkel_c.h>

#include <varkel/cipher.h>
#include <varkel/framing.h>
#include <varkel/status.h>

namespace {

using varkel::Status;
namespace cipher = varkel::cipher;
namespace framing = varkel::framing;

static_assert(VARKEL_TABLE_SIZE == cipher::kTableSize, "the C and C++ key tables differ");
static_assert(VARKEL_HEADER_SIZE == framing::kHeaderSize, "the C and C++ headers differ");
static_assert(VARKEL_CHALLENGE_CELLS == framing::kChallengeCells, "the challenges differ");
static_assert(VARKEL_MAX_HEADER_SIZE == framing::kMaxHeaderSize, "the largest headers differ");

// Every Status with its C code: the one table between the two. A new Status
// is one more line here (and its code in varkel_c.h); -Wswitch names one that
// is missing.
#define VARKEL_STATUS_CODES(X)                 \
  X(kOk, VARKEL_OK)                            \
  X(kEmptyKey, VARKEL_EMPTY_KEY)               \
  X(kShortChallenge, VARKEL_SHORT_CHALLENGE)   \
  X(kShortMessage, VARKEL_SHORT_MESSAGE)       \
  X(kShortOutput, VARKEL_SHORT_OUTPUT)         \
  X(kEmptyIdentifier, VARKEL_EMPTY_IDENTIFIER) \
  X(kBadPosition, VARKEL_BAD_POSITION)         \
  X(kFinalized, VARKEL_FINALIZED)              \
  X(kStopped, VARKEL_STOPPED)                  \
  X(kBadCount, VARKEL_BAD_COUNT)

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

}  // namespace

extern "C" {

const char* varkel_status_text(int status) {
  if (status == VARKEL_NULL_POINTER) return "a null pointer was given for bytes to read or write";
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
  cipher::schedule(table, id, idlen);
  return VARKEL_OK;
}

int varkel_decode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len) {
  if (!table || !bytes(in, len) || !bytes(out, len)) return VARKEL_NULL_POINTER;
  cipher::decode(table, in, out, len);
  return VARKEL_OK;
}

int varkel_encode(uint8_t* table, const uint8_t* in, uint8_t* out, size_t len) {
  if (!table || !bytes(in, len) || !bytes(out, len)) return VARKEL_NULL_POINTER;
  cipher::encode(table, in, out, len);
  return VARKEL_OK;
}

}  // extern "C"
