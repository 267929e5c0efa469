// Key schedule: any identifier. schedule() leaves a permutation and the five
// state cells as the step-by-step schedule defines them, whatever the table
// held before, and leaves the table alone for an empty identifier. Then a
// few direct index draws with counts, running values and read positions
// taken from the input: each agrees with the model, stays in 0..cnt and
// reads only inside the identifier. Every variant of the schedule in the
// build leaves the same table as the portable one, and every variant of the
// pair makes the same two tables of two 8-byte identifiers scheduled at once
// (the first and last eight bytes).
//
// Input: a length byte, that many bytes of previous table contents (cycled),
// then the identifier (the rest).
#include <cstdint>
#include <cstring>

#include <varkel/cipher.h>
#include "input.h"
#include "kernels.h"
#include "reference.h"

namespace cipher = varkel::cipher;
using cipher::kTableSize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t fill_len = in.byte();
  std::uint8_t fill[256];
  in.bytes(fill, fill_len);
  const fuzz::Exact id(in.rest(), in.left());
  const std::size_t idlen = id.size();

  std::uint8_t table[kTableSize];
  for (std::size_t c = 0; c < kTableSize; ++c) {
    table[c] = fill_len ? fill[c % fill_len] : static_cast<std::uint8_t>(c * 7);
  }
  std::uint8_t before[kTableSize];
  std::memcpy(before, table, kTableSize);

  // Every variant of the schedule against the portable one (the first).
  std::uint8_t want[kTableSize];
  std::memcpy(want, before, kTableSize);
  cipher::kScheduleVariants[0].fn(want, id.get(), idlen);
  for (const auto& k : cipher::kScheduleVariants) {
    std::uint8_t own[kTableSize];
    std::memcpy(own, before, kTableSize);
    k.fn(own, id.get(), idlen);
    ref::check(std::memcmp(own, want, kTableSize) == 0, "kernels schedule differently");
  }

  // Two 8-byte schedules at once (the first and the last eight bytes), as
  // each set makes them, against the portable schedule of each.
  if (idlen >= 8) {
    const std::uint8_t* id_b = id.get() + idlen - 8;
    std::uint8_t want_a[kTableSize], want_b[kTableSize];
    cipher::kScheduleVariants[0].fn(want_a, id.get(), 8);
    cipher::kScheduleVariants[0].fn(want_b, id_b, 8);
    for (const auto& k : cipher::kSchedulePairVariants) {
      std::uint8_t a[kTableSize], b[kTableSize];
      std::memcpy(a, before, kTableSize);
      std::memcpy(b, before, kTableSize);
      k.fn(a, id.get(), b, id_b);
      ref::check(std::memcmp(a, want_a, kTableSize) == 0 && std::memcmp(b, want_b, kTableSize) == 0,
                 "two schedules at once differ from one at a time");
    }
  }

  cipher::schedule(table, id.get(), idlen);
  if (idlen == 0) {
    ref::check(std::memcmp(before, table, kTableSize) == 0,
               "an empty identifier changed the table");
    return 0;
  }
  ref::Table model;
  model.from_bytes(before);
  const ref::i64 n1 = ref::schedule(model, id.get(), static_cast<ref::i64>(idlen));
  ref::check(ref::is_permutation(table), "schedule left no permutation");
  ref::check(model.equals(table), "schedule differs from the step-by-step model");
  ref::check(table[256] == table[1] && table[257] == table[3] && table[258] == table[5] &&
                 table[259] == table[7] && table[260] == table[n1 & 255],
             "state cells");

  // Direct draws on the scheduled permutation, parameters from the identifier.
  fuzz::Input params(id.get(), idlen);
  for (int k = 0; k < 4 && params.left(); ++k) {
    std::uint64_t cnt = params.u32();
    if (k & 1) cnt &= 0xff;  // the schedule's own range, half of the time
    const std::uint64_t n1_in = params.u32();
    std::size_t n2 = params.byte() % idlen;
    std::uint64_t run = n1_in;
    const ref::Draw want =
        ref::draw(model.K, static_cast<ref::i64>(cnt), id.get(), static_cast<ref::i64>(idlen),
                  static_cast<ref::i64>(n1_in), static_cast<ref::i64>(n2));
    std::uint64_t got = 0;
    ref::check(cipher::draw_index(table, cnt, id.get(), idlen, run, n2, got) == varkel::Status::kOk,
               "draw refused a position inside the identifier");
    ref::check(got <= cnt, "draw above cnt");
    ref::check(static_cast<ref::i64>(got) == want.tmp, "drawn index");
    ref::check(static_cast<ref::i64>(run) == want.n1, "running value");
    ref::check(static_cast<ref::i64>(n2) == want.n2, "read position");
  }
  return 0;
}
