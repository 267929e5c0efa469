// The enctypex cipher core: key table, index draw, key schedule and the two
// byte transforms, on raw bytes.
//
// The whole state of one message is a key table of 261 bytes: cells 0 to 255
// hold a permutation of the byte values, cells 256 to 260 are five state
// cells (three running indices, the last plain byte, the last encoded byte).
//
// This cipher is table-driven and indexes its table with secret state: nothing
// here is constant time. Nothing here allocates, throws or touches Python.
//
// Every pointer with a length must address at least that many bytes; a
// table parameter, 261 (or, for the draw, 256).
#ifndef VARKEL_CIPHER_H
#define VARKEL_CIPHER_H

#include <cstddef>
#include <cstdint>

#include <varkel/export.h>
#include <varkel/status.h>
#include <varkel/wipe.h>

namespace varkel {
namespace cipher {

constexpr std::size_t kTableSize = 261;
constexpr std::size_t kPermutationSize = 256;

// A key table that is wiped when it goes out of scope: the state of one
// message, table.bytes for the functions below.
using KeyTable = Wiped<kTableSize>;

// Indices of the five state cells.
constexpr std::size_t kCellI = 256;      // running index, +1 per byte
constexpr std::size_t kCellJ = 257;      // running index
constexpr std::size_t kCellK = 258;      // running index
constexpr std::size_t kCellPlain = 259;  // last plain byte
constexpr std::size_t kCellCoded = 260;  // last encoded byte

// Index draw: one pseudo-random index in 0..cnt from the permutation and the
// identifier. Reads perm[0..255] and id[0..idlen), writes nothing but its
// three output arguments, and those only on kOk.
//   cnt == 0: index 0, n1 and n2 left as they are, nothing read.
//   otherwise: kEmptyIdentifier when idlen is 0, kBadPosition when n2 is not
//   below idlen. Only the low eight bits of the incoming n1 are used; n1
//   receives the new running value whole and n2 the new read position. At
//   most twelve identifier bytes are read.
VARKEL_API Status draw_index(const std::uint8_t perm[kPermutationSize], std::uint64_t cnt,
                             const std::uint8_t* id, std::size_t idlen, std::uint64_t& n1,
                             std::size_t& n2, std::uint64_t& index) noexcept;

// Key schedule: fills all 261 cells from the first idlen bytes of id.
// idlen == 0 leaves the table untouched. id must not overlap the table.
VARKEL_API void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id,
                         std::size_t idlen) noexcept;

// One byte each way. Both advance the table by one byte; on tables in the same
// state, decode_byte(encode_byte(p)) == p and the two tables end equal.
VARKEL_API std::uint8_t decode_byte(std::uint8_t table[kTableSize], std::uint8_t d) noexcept;
VARKEL_API std::uint8_t encode_byte(std::uint8_t table[kTableSize], std::uint8_t d) noexcept;

// A buffer each way, byte after byte: out[i] = transform(in[i]) for i < len.
// in may equal out (in place); neither may overlap the table.
VARKEL_API void decode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
                       std::size_t len) noexcept;
VARKEL_API void encode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
                       std::size_t len) noexcept;

}  // namespace cipher
}  // namespace varkel

#endif
