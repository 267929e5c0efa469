// Message framing on raw bytes: header reading, challenge mixing, key setup,
// the header generator, and whole messages each way.
//
// Message layout: byte 0 is the length byte, (header_len - 2) ^ 236; bytes
// 1 .. header_len - 2 are filler; byte header_len - 1 is the start byte,
// data_start ^ 234; then data_start random bytes; then the body, to the end.
// Nothing here allocates, throws or touches Python.
#ifndef VARKEL_FRAMING_H
#define VARKEL_FRAMING_H

#include <cstddef>
#include <cstdint>

#include <varkel/cipher.h>

namespace varkel {
namespace framing {

// What encrypt writes: header_len 7, data_start 16, a 23-byte header.
constexpr std::size_t kHeaderLen = 7;
constexpr std::size_t kDataStart = 16;
constexpr std::size_t kHeaderSize = kHeaderLen + kDataStart;  // 23
constexpr std::size_t kChallengeCells = 8;  // challenge bytes that count

struct Header {
  std::size_t header_len;  // 2 .. 257
  std::size_t data_start;  // 0 .. 255, random bytes at msg[header_len ..]
  std::size_t body_offset() const { return header_len + data_start; }
};

// The reader's three checks: false when the message is empty, shorter than
// header_len, or shorter than header_len + data_start. Reads at most bytes 0
// and header_len - 1, and only inside msg[0..len).
bool read_header(const std::uint8_t* msg, std::size_t len, Header* out);

// Challenge mixing, in place on validate[0..8): for each i < rndlen,
//   t = (key[i % keylen] * i) & 7;
//   validate[t] = validate[t] ^ (validate[i & 7] ^ rnd[i]);
// with every read of a pass before its store, so the three buffers may
// overlap. Requires keylen >= 1 when rndlen >= 1.
void mix_challenge(const std::uint8_t* key, std::size_t keylen,
                   std::uint8_t* validate, const std::uint8_t* rnd,
                   std::size_t rndlen);

// Key setup: mixes key and random bytes into a copy of the first eight
// challenge bytes, then runs the key schedule with that copy.
// Requires keylen >= 1 when rndlen >= 1.
void setup_key(std::uint8_t table[cipher::kTableSize],
               const std::uint8_t* key, std::size_t keylen,
               const std::uint8_t validate[kChallengeCells],
               const std::uint8_t* rnd, std::size_t rndlen);

// The header generator: state starts at ~clock (mod 2^32) and steps
// state = state * 214013 + 2531011 once per position; byte i is
// (state ^ key[i % keylen] ^ validate[i % vallen]) & 255. Then bytes 0, 1, 2
// and 6 are set to 233, 0, 0 and 250. Requires keylen >= 1, vallen >= 1.
void make_header(std::uint8_t header[kHeaderSize], std::uint32_t clock,
                 const std::uint8_t* key, std::size_t keylen,
                 const std::uint8_t* validate, std::size_t vallen);

// Whole messages. decrypt_message writes the decoded body of msg to out
// (room for len - body offset bytes) and returns its length, or returns
// false when the header checks fail. Requires keylen >= 1, vallen >= 8.
bool decrypt_message(const std::uint8_t* key, std::size_t keylen,
                     const std::uint8_t* validate, std::size_t vallen,
                     const std::uint8_t* msg, std::size_t len,
                     std::uint8_t* out, std::size_t* body_len);

// encrypt_message writes kHeaderSize + len bytes to out: the header made
// from clock, then the encoded data. Requires keylen >= 1, vallen >= 8.
void encrypt_message(const std::uint8_t* key, std::size_t keylen,
                     const std::uint8_t* validate, std::size_t vallen,
                     std::uint32_t clock, const std::uint8_t* data,
                     std::size_t len, std::uint8_t* out);

}  // namespace framing
}  // namespace varkel

#endif
