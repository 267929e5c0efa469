// Message framing on raw bytes: header reading, challenge mixing, key setup,
// the header generator, and whole messages each way.
//
// The message layout (length byte, filler, start byte, random bytes, body)
// is described once, under "the header" below (for users, in docs/internals.md
// under "Message layout").
// Nothing here allocates, throws or touches Python. Every pointer with a
// length must address at least that many bytes; every function checks that
// the lengths suffice and returns a Status; a refused call writes nothing
// (but the body length of decrypt_message on kShortOutput).
#ifndef VARKEL_FRAMING_H
#define VARKEL_FRAMING_H

#include <cstddef>
#include <cstdint>

#include <varkel/cipher.h>
#include <varkel/export.h>
#include <varkel/status.h>

namespace varkel {
namespace framing {

// ------------------------------------------------------------- the header
// A message is its header, then its body. The header is the length byte
// (header_len - 2) ^ kLengthMask, header_len - 2 filler bytes that nothing
// reads, the start byte data_start ^ kStartMask at header_len - 1, then
// data_start random bytes; the body runs from header_len + data_start to the
// end of the message. Everything that reads a header in the core, the module
// and the package reads it through what follows.

constexpr std::uint8_t kLengthMask = 236;
constexpr std::uint8_t kStartMask = 234;
constexpr std::size_t kMaxHeaderLen = 257;                               // length byte 255
constexpr std::size_t kMaxRandomBytes = 255;                             // data_start at most
constexpr std::size_t kMaxHeaderSize = kMaxHeaderLen + kMaxRandomBytes;  // 512

// What encrypt writes: header_len 7, data_start 16, a 23-byte header.
constexpr std::size_t kHeaderLen = 7;
constexpr std::size_t kDataStart = 16;
constexpr std::size_t kHeaderSize = kHeaderLen + kDataStart;  // 23
constexpr std::size_t kChallengeCells = 8;                    // challenge bytes that count

// The two fields from their bytes: header_len 2 .. 257, data_start 0 .. 255.
constexpr std::size_t header_len_of(std::uint8_t length_byte) noexcept {
  return static_cast<std::size_t>(length_byte ^ kLengthMask) + 2;
}
constexpr std::size_t data_start_of(std::uint8_t start_byte) noexcept {
  return static_cast<std::size_t>(start_byte ^ kStartMask);
}

// How long the header at the front of a message is, as far as its first
// have bytes msg[0..have) tell: 1 while have is 0 (the length byte missing),
// header_len while have is under header_len (the start byte missing), and
// header_len + data_start from then on. The header is whole once have is at
// least the answer, which is then its size (the body's offset); a reader
// that has fewer bytes gets up to that many and asks again, three rounds at
// most. Reads only msg[0] and msg[header_len - 1], and only below have.
inline std::size_t header_needs(const std::uint8_t* msg, std::size_t have) noexcept {
  if (have == 0) return 1;
  const std::size_t header_len = header_len_of(msg[0]);
  if (have < header_len) return header_len;
  return header_len + data_start_of(msg[header_len - 1]);
}

// How much of a key the functions below read. The key takes part byte by
// byte, key[i % keylen] for the i-th random byte (or header position), so of
// a key of keylen bytes only key[0 .. min(keylen, n)) is read, where n is
// the number of random bytes mixed (at most kMaxRandomBytes in a message) or
// kHeaderSize for the header. A caller may pass the true keylen with a
// buffer that holds only those bytes: the result is the same.

struct Header {
  std::size_t header_len;  // 2 .. 257
  std::size_t data_start;  // 0 .. 255, random bytes at msg[header_len ..]
  std::size_t body_offset() const noexcept { return header_len + data_start; }
};

// The reader's three checks, those of header_needs: kShortMessage when the
// message is empty, shorter than header_len, or shorter than header_len +
// data_start; otherwise kOk and *out filled. Reads at most bytes 0 and
// header_len - 1, and only inside msg[0..len).
VARKEL_API Status read_header(const std::uint8_t* msg, std::size_t len, Header* out) noexcept;

// For a reader of a message in chunks, which keeps the header's bytes in
// head (room for kMaxHeaderSize) until it is whole: copies to head[have..)
// the bytes at the front of chunk[0..len) that the header still lacks, as
// header_needs counts them, and returns how many it copied. *size receives
// the header's size once head[0..have + copied) holds it whole, 0 while it
// does not (every byte of the chunk then copied).
VARKEL_API std::size_t gather_header(std::uint8_t* head, std::size_t have,
                                     const std::uint8_t* chunk, std::size_t len,
                                     std::size_t* size) noexcept;

// For callers that hold a lock over these calls (an interpreter's) and may
// let other threads run during one: a body under this many bytes is done
// with the lock kept, since handing it to a waiting thread and taking it
// back costs more than the other threads gain. Measured with 2 and 4
// threads decrypting messages in a loop, throughput against one thread with
// the lock always released / never released:
//   16 B   0.8-1.3 / 0.9-1.0    128 B  0.7-1.1 / 0.7-1.1
//   256 B  1.2-1.4 / 0.8-1.0    512 B  1.2-1.9 / 0.8-1.0
//   1 KiB  1.4-2.5 / 0.9-1.0    4 KiB  1.7-3.2 / 0.9-1.0
// One thread alone runs as fast either way.
constexpr std::size_t kReleaseLockAt = 256;

// Challenge mixing, in place on validate[0..8): for each i < rndlen,
//   t = (key[i % keylen] * i) & 7;
//   validate[t] = validate[t] ^ (validate[i & 7] ^ rnd[i]);
// with every read of a pass before its store, so the three buffers may
// overlap. kEmptyKey when keylen is 0 and rndlen is not (with no random
// bytes the key is never read). Reads key[0 .. min(keylen, rndlen)).
VARKEL_API Status mix_challenge(const std::uint8_t* key, std::size_t keylen,
                                std::uint8_t validate[kChallengeCells], const std::uint8_t* rnd,
                                std::size_t rndlen) noexcept;

// Key setup: mixes key and random bytes into a copy of the first eight
// challenge bytes, then runs the key schedule with that copy, filling the
// whole table. kEmptyKey as for mix_challenge, the table then untouched.
// Reads key[0 .. min(keylen, rndlen)) and validate[0 .. 8).
VARKEL_API Status setup_key(std::uint8_t table[cipher::kTableSize], const std::uint8_t* key,
                            std::size_t keylen, const std::uint8_t validate[kChallengeCells],
                            const std::uint8_t* rnd, std::size_t rndlen) noexcept;

// The header generator: state starts at ~clock (mod 2^32) and steps
// state = state * 214013 + 2531011 once per position; byte i is
// (state ^ key[i % keylen] ^ validate[i % vallen]) & 255. Then bytes 0, 1, 2
// and 6 are set to 233, 0, 0 and 250. kEmptyKey when keylen is 0,
// kShortChallenge when vallen is 0. Reads key[0 .. min(keylen, kHeaderSize))
// and validate[0 .. min(vallen, kHeaderSize)), all before it writes, so the
// header may overlap them.
VARKEL_API Status make_header(std::uint8_t header[kHeaderSize], std::uint32_t clock,
                              const std::uint8_t* key, std::size_t keylen,
                              const std::uint8_t* validate, std::size_t vallen) noexcept;

// Bodies, whole or in slices. A long transform can be paused between slices
// of a fixed length: check(context) runs after each full slice that is not
// the last, and a false answer stops the transform there. The key table's
// state carries from one slice to the next, so the bytes are those of one
// pass.
struct Checkpoint {
  bool (*check)(void* context);
  void* context;
  std::size_t slice;  // bytes between two checks; 0 never checks
};

// A key table's transform of in[0..len) into out[0..len), in the slices of
// checkpoint (which may be null: one pass): decode_buffer decodes and
// encode_buffer encodes, as cipher::decode and cipher::encode do. kStopped
// when a check said stop, out then holding the transformed bytes of the
// slices before it; otherwise kOk. *done (if done is not null) receives the
// count of bytes transformed: len on kOk. in and out may overlap in any
// way (any overlap but in == out moves in to out first, so a stop leaves in
// changed there); neither may overlap the table.
VARKEL_API Status decode_buffer(std::uint8_t table[cipher::kTableSize], const std::uint8_t* in,
                                std::uint8_t* out, std::size_t len, const Checkpoint* checkpoint,
                                std::size_t* done) noexcept;
VARKEL_API Status encode_buffer(std::uint8_t table[cipher::kTableSize], const std::uint8_t* in,
                                std::uint8_t* out, std::size_t len, const Checkpoint* checkpoint,
                                std::size_t* done) noexcept;

// Key setup from the random bytes rnd[0..rndlen) as setup_key does it, then
// in[0..len) decoded (decrypt_body) or encoded (encrypt_body) into
// out[0..len), then the key state wiped. Reads key[0 .. min(keylen,
// rndlen)), validate[0..8), rnd and in; key, challenge and random bytes
// before anything is written, so out may overlap any of them, and in in any
// way, as for decode_buffer. checkpoint may be null (one pass). kEmptyKey as for setup_key, with
// nothing written; kStopped when a check said stop, out then holding the transformed bytes of the
// slices before it; otherwise kOk.
VARKEL_API Status decrypt_body(const std::uint8_t* key, std::size_t keylen,
                               const std::uint8_t validate[kChallengeCells],
                               const std::uint8_t* rnd, std::size_t rndlen, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t len,
                               const Checkpoint* checkpoint) noexcept;
VARKEL_API Status encrypt_body(const std::uint8_t* key, std::size_t keylen,
                               const std::uint8_t validate[kChallengeCells],
                               const std::uint8_t* rnd, std::size_t rndlen, const std::uint8_t* in,
                               std::uint8_t* out, std::size_t len,
                               const Checkpoint* checkpoint) noexcept;

// Whole messages. Both check, in this order: kEmptyKey (keylen 0),
// kShortChallenge (vallen below 8), then the message and the room in out.

// decrypt_message decodes the body of msg[0..len) into out[0..out_cap):
// kShortMessage when the header checks fail; kShortOutput when the body is
// longer than out_cap. On kOk and on kShortOutput *body_len (if body_len is
// not null) receives the length of the body, 0 or more; out is written only
// on kOk. Reads at most key[0 .. min(keylen, kMaxRandomBytes)) and
// validate[0 .. 8), and all it reads but the body before it writes: out may
// overlap msg, key and challenge in any way (the body's own place in msg is
// in place).
VARKEL_API Status decrypt_message(const std::uint8_t* key, std::size_t keylen,
                                  const std::uint8_t* validate, std::size_t vallen,
                                  const std::uint8_t* msg, std::size_t len, std::uint8_t* out,
                                  std::size_t out_cap, std::size_t* body_len) noexcept;

// encrypt_message writes kHeaderSize + len bytes to out[0..out_cap): the
// header made from clock, then the encoded data; kShortOutput when out_cap
// is smaller. Reads at most key[0 .. min(keylen, kHeaderSize)) and
// validate[0 .. min(vallen, kHeaderSize)), and all it reads but the data
// before it writes: data, key and challenge may overlap out in any way (data
// at out + kHeaderSize is in place).
VARKEL_API Status encrypt_message(const std::uint8_t* key, std::size_t keylen,
                                  const std::uint8_t* validate, std::size_t vallen,
                                  std::uint32_t clock, const std::uint8_t* data, std::size_t len,
                                  std::uint8_t* out, std::size_t out_cap) noexcept;

}  // namespace framing
}  // namespace varkel

#endif
