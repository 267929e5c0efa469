// The two byte transforms.
//
// Each byte advances the state the same way: i steps by one, j by P[i], the
// four cells at m, j, l and i rotate (one store after another, so coinciding
// positions behave as in sequence), k steps by P[old P[m]], and the keystream
// byte is P[P[P[j] + P[l] + P[m]]] ^ P[P[i] + P[k]]. The two directions differ
// only in which byte they record as plain (l) and as coded (m).
//
// The five state cells are only ever reached through their fixed positions
// (every computed index is a byte), so the buffer loops keep them in locals
// and write them back once at the end.
//
// Each byte depends on the one before (through l or m), so the speed is that
// of one dependent chain of table loads. This is the portable form of the
// loop; on x86-64 the core runs the one in transform_x86_64.cpp, which
// shortens that chain.
#include <varkel/cipher.h>

#include "kernels.h"

namespace varkel {
namespace cipher {

namespace {

// The five state cells of the key table, held in locals by the buffer loops.
struct StateCells {
  std::uint8_t i, j, k, l, m;
};

inline StateCells load_cells(const std::uint8_t* table) {
  return StateCells{table[kCellI], table[kCellJ], table[kCellK], table[kCellPlain],
                    table[kCellCoded]};
}

inline void store_cells(std::uint8_t* table, const StateCells& s) {
  table[kCellI] = s.i;
  table[kCellJ] = s.j;
  table[kCellK] = s.k;
  table[kCellPlain] = s.l;
  table[kCellCoded] = s.m;
}

// Advances the state by one byte and returns the keystream byte. l and m are
// those of the previous byte; the caller records the new ones.
//
// The rotation moves P[j] to m, P[l] to j, P[i] to l and the old P[m] to i.
// When the four positions are distinct (all but about one byte in forty) the
// moved values are known in registers and the keystream reads of j, l and m
// need not wait for the stores; otherwise the four stores run one after
// another and the cells are read back, which is what makes coinciding
// positions come out right. The last store is always P[i] = x.
inline std::uint8_t step(std::uint8_t* p, StateCells& s) {
  s.j = static_cast<std::uint8_t>(s.j + p[s.i]);
  s.i = static_cast<std::uint8_t>(s.i + 1);
  const std::uint8_t i = s.i, j = s.j, l = s.l, m = s.m;
  const std::uint32_t x = p[m];
  std::uint32_t at_j, at_l, at_m;  // cells j, l and m after the rotation
  if (__builtin_expect(i != j && i != l && i != m && j != l && j != m && l != m, 1)) {
    const std::uint32_t from_j = p[j], from_l = p[l], from_i = p[i];
    p[m] = static_cast<std::uint8_t>(from_j);
    p[j] = static_cast<std::uint8_t>(from_l);
    p[l] = static_cast<std::uint8_t>(from_i);
    p[i] = static_cast<std::uint8_t>(x);
    at_j = from_l;
    at_l = from_i;
    at_m = from_j;
  } else {
    p[m] = p[j];
    p[j] = p[l];
    p[l] = p[i];
    p[i] = static_cast<std::uint8_t>(x);
    at_j = p[j];
    at_l = p[l];
    at_m = p[m];
  }
  s.k = static_cast<std::uint8_t>(s.k + p[x]);
  const std::uint8_t u = p[static_cast<std::uint8_t>(at_j + at_l + at_m)];
  const std::uint8_t v = p[static_cast<std::uint8_t>(x + p[s.k])];
  return static_cast<std::uint8_t>(p[u] ^ v);
}

enum class Direction { kDecode, kEncode };

// One byte: the keystream byte applied to d, then the plain byte recorded as
// l and the coded byte as m. Decoding takes d as the coded byte, encoding as
// the plain one.
template <Direction D>
inline std::uint8_t apply(std::uint8_t* p, StateCells& s, std::uint8_t d) {
  const std::uint8_t c = static_cast<std::uint8_t>(step(p, s) ^ d);
  s.l = D == Direction::kDecode ? c : d;
  s.m = D == Direction::kDecode ? d : c;
  return c;
}

template <Direction D>
void run(std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out, std::size_t len) {
  StateCells s = load_cells(table);
  for (std::size_t n = 0; n < len; ++n) out[n] = apply<D>(table, s, in[n]);
  store_cells(table, s);
}

// N streams a byte at a time each, in lockstep for n bytes: N independent
// chains, which the processor overlaps. Each stream's cells and pointers are
// held in locals, so no store to a table makes the compiler read them again.
template <Direction D, std::size_t N>
void lockstep(Stream* s, std::size_t n) {
  std::uint8_t* table[N];
  const std::uint8_t* in[N];
  std::uint8_t* out[N];
  StateCells cells[N];
  for (std::size_t q = 0; q < N; ++q) {
    table[q] = s[q].table;
    in[q] = s[q].in;
    out[q] = s[q].out;
    cells[q] = load_cells(table[q]);
  }
  for (std::size_t x = 0; x < n; ++x) {
    for (std::size_t q = 0; q < N; ++q) out[q][x] = apply<D>(table[q], cells[q], in[q][x]);
  }
  for (std::size_t q = 0; q < N; ++q) {
    store_cells(table[q], cells[q]);
    s[q].in += n;
    s[q].out += n;
    s[q].len -= n;
  }
}

// Up to four streams at once: all of them in lockstep to the end of the
// shortest, then the ones left, the last one alone through `single`.
template <Direction D>
void interleave(const Stream* streams, std::size_t count, SingleKernel single) {
  Stream live[kEncodeWays];
  std::size_t left = 0;
  for (std::size_t q = 0; q < count; ++q) {
    if (streams[q].len) live[left++] = streams[q];
  }
  while (left > 1) {
    std::size_t n = live[0].len;
    for (std::size_t q = 1; q < left; ++q) n = live[q].len < n ? live[q].len : n;
    switch (left) {
      case 2:
        lockstep<D, 2>(live, n);
        break;
      case 3:
        lockstep<D, 3>(live, n);
        break;
      default:
        lockstep<D, 4>(live, n);
        break;
    }
    std::size_t kept = 0;
    for (std::size_t q = 0; q < left; ++q) {
      if (live[q].len) live[kept++] = live[q];
    }
    left = kept;
  }
  if (left) single(live[0].table, live[0].in, live[0].out, live[0].len);
}

}  // namespace

void lockstep_decode(const Stream* s, std::size_t count, SingleKernel single) noexcept {
  interleave<Direction::kDecode>(s, count, single);
}

void lockstep_encode(const Stream* s, std::size_t count, SingleKernel single) noexcept {
  interleave<Direction::kEncode>(s, count, single);
}

namespace portable {

void decode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept {
  run<Direction::kDecode>(table, in, out, len);
}

void encode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept {
  run<Direction::kEncode>(table, in, out, len);
}

void decode_interleaved(const Stream* s, std::size_t count) noexcept {
  lockstep_decode(s, count, decode);
}

void encode_interleaved(const Stream* s, std::size_t count) noexcept {
  lockstep_encode(s, count, encode);
}

}  // namespace portable

std::uint8_t decode_byte(std::uint8_t table[kTableSize], std::uint8_t d) noexcept {
  std::uint8_t c;
  chosen_decode()(table, &d, &c, 1);
  return c;
}

std::uint8_t encode_byte(std::uint8_t table[kTableSize], std::uint8_t d) noexcept {
  std::uint8_t c;
  chosen_encode()(table, &d, &c, 1);
  return c;
}

void decode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept {
  chosen_decode()(table, in, out, len);
}

void encode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept {
  chosen_encode()(table, in, out, len);
}

}  // namespace cipher
}  // namespace varkel
