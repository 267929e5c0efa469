// Key schedule and index draw.
#include <varkel/cipher.h>

#include "kernels.h"

namespace varkel {
namespace cipher {

namespace {

constexpr unsigned kDrawPasses = 12;  // pass at which the candidate is reduced

// Smallest 2^k - 1 not below cnt, with k >= 2 once cnt exceeds 1: all bits
// up to the highest set bit of cnt (1 for cnt 1, 3 for 2 and 3, 7 for 4 to 7).
std::uint64_t draw_mask(std::uint64_t cnt) noexcept {
  std::uint64_t mask = cnt;
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  mask |= mask >> 32;
  return mask;
}

}  // namespace

// ---------------------------------------------------------------- index draw

// The draw itself, for 0 <= n2 < idlen (the schedule's own calls and the
// checked draw_index below).
static std::uint64_t draw(const std::uint8_t perm[kPermutationSize], std::uint64_t cnt,
                          const std::uint8_t* id, std::size_t idlen, std::uint64_t& n1,
                          std::size_t& n2) noexcept {
  if (cnt == 0) return 0;
  const std::uint64_t mask = draw_mask(cnt);
  std::uint64_t run = n1;
  std::size_t pos = n2;
  std::uint64_t tmp;
  unsigned pass = 0;
  do {
    // The running value is kept whole; only its low byte indexes the table.
    run = std::uint64_t{perm[run & 255]} + id[pos];
    if (++pos >= idlen) {
      pos = 0;
      run += idlen;
    }
    tmp = run & mask;
    if (++pass >= kDrawPasses) tmp %= cnt;
  } while (tmp > cnt);
  n1 = run;
  n2 = pos;
  return tmp;
}

Status draw_index(const std::uint8_t perm[kPermutationSize], std::uint64_t cnt,
                  const std::uint8_t* id, std::size_t idlen, std::uint64_t& n1, std::size_t& n2,
                  std::uint64_t& index) noexcept {
  if (cnt != 0) {
    if (idlen == 0) return Status::kEmptyIdentifier;
    if (n2 >= idlen) return Status::kBadPosition;
  }
  index = draw(perm, cnt, id, idlen, n1, n2);
  return Status::kOk;
}

// -------------------------------------------------------------- key schedule

namespace portable {

void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id, std::size_t idlen) noexcept {
  if (idlen == 0) return;
  fill_identity(table);
  std::uint64_t n1 = 0;
  std::size_t n2 = 0;
  for (std::size_t i = kPermutationSize; i-- > 0;) {
    // Position i takes its value from a cell at or below it.
    const std::size_t t1 = static_cast<std::size_t>(draw(table, i, id, idlen, n1, n2));
    const std::uint8_t t2 = table[i];
    table[i] = table[t1];
    table[t1] = t2;
  }
  set_state_cells(table, n1);
}

void schedule8_pair(std::uint8_t* table_a, const std::uint8_t* id_a, std::uint8_t* table_b,
                    const std::uint8_t* id_b) noexcept {
  schedule(table_a, id_a, 8);
  schedule(table_b, id_b, 8);
}

}  // namespace portable

void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id, std::size_t idlen) noexcept {
  chosen_schedule()(table, id, idlen);
}

}  // namespace cipher
}  // namespace varkel
