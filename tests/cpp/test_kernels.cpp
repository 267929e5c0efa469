// Every kernel the core can be built with, against the portable one: the same
// bytes out and the same table after, whichever kernel the build selected.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "state_cells.h"

namespace {

namespace cipher = varkel::cipher;
using cipher::kTableSize;

using Table = std::array<std::uint8_t, kTableSize>;
using Bytes = std::vector<std::uint8_t>;
using Kernels = cipher::KernelSet;
using Transform = decltype(Kernels::decode);

const Kernels& kPortable = cipher::kKernelSets[0];

// Every other set of kernels in this build.
const std::vector<Kernels>& variants() {
  static const std::vector<Kernels> all(std::begin(cipher::kKernelSets) + 1,
                                        std::end(cipher::kKernelSets));
  return all;
}

struct Direction {
  const char* name;
  Transform Kernels::*fn;
};
const Direction kDirections[] = {{"decode", &Kernels::decode}, {"encode", &Kernels::encode}};

// A scheduled permutation whose state cells often coincide, so that the
// rotation meets every pattern of equal positions.
Table random_table(std::mt19937& rng) {
  Table t{};
  std::uint8_t id[8];
  for (auto& b : id) b = static_cast<std::uint8_t>(rng());
  cipher::portable::schedule(t.data(), id, sizeof id);
  varkel_tests::set_coinciding_cells(t, rng);
  return t;
}

// Input bytes, drawn from a small alphabet every other time: repeated bytes
// make l and m coincide with each other and with i and j far more often.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  const unsigned alphabet = rng() % 2 ? 256 : 1 + rng() % 4;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % alphabet);
  return b;
}

#define SKIP_WITHOUT_VARIANTS() \
  if (variants().empty()) GTEST_SKIP() << "no kernels but the portable ones"

// What the portable kernel makes of in, from the table start.
struct Result {
  Bytes out;
  Table table;
};
Result portable_result(const Direction& dir, const Table& start, const Bytes& in) {
  Result r{Bytes(in.size()), start};
  (kPortable.*dir.fn)(r.table.data(), in.data(), r.out.data(), in.size());
  return r;
}

// Each variant, both ways, from the table start: the portable kernel's bytes
// and table, and nothing written outside the output.
::testing::AssertionResult same_as_portable(const Table& start, const Bytes& in) {
  for (const Direction& dir : kDirections) {
    const Result want = portable_result(dir, start, in);
    for (const Kernels& k : variants()) {
      Table table = start;
      Bytes out(in.size() + 2, 0xEE);  // a guard byte each side
      (k.*dir.fn)(table.data(), in.data(), out.data() + 1, in.size());
      const char* fault = out.front() != 0xEE || out.back() != 0xEE ? "wrote outside its output"
                          : !std::equal(want.out.begin(), want.out.end(), out.begin() + 1)
                              ? "bytes differ"
                          : table != want.table ? "tables differ"
                                                : nullptr;
      if (fault) {
        return ::testing::AssertionFailure() << k.name << " " << dir.name << ": " << fault;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- transforms

TEST(Kernels, TransformsMatchPortableAtEveryLength) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(21);
  for (std::size_t len = 0; len <= 4096; ++len) {
    const Table start = random_table(rng);
    ASSERT_TRUE(same_as_portable(start, random_bytes(rng, len))) << "length " << len;
  }
}

TEST(Kernels, TransformsMatchPortableInPlaceAndSplit) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(22);
  for (int round = 0; round < 200; ++round) {
    const Table start = random_table(rng);
    const Bytes in = random_bytes(rng, rng() % 700);
    const std::size_t cut1 = rng() % (in.size() + 1);
    const std::size_t cut2 = cut1 + rng() % (in.size() - cut1 + 1);
    for (const Direction& dir : kDirections) {
      const Result want = portable_result(dir, start, in);
      for (const Kernels& k : variants()) {
        // In place, in three calls.
        Table table = start;
        Bytes buf = in;
        (k.*dir.fn)(table.data(), buf.data(), buf.data(), cut1);
        (k.*dir.fn)(table.data(), buf.data() + cut1, buf.data() + cut1, cut2 - cut1);
        (k.*dir.fn)(table.data(), buf.data() + cut2, buf.data() + cut2, buf.size() - cut2);
        ASSERT_EQ(buf, want.out) << k.name << " " << dir.name << " cuts " << cut1 << " " << cut2;
        ASSERT_EQ(table, want.table) << k.name << " " << dir.name;
        // Byte by byte, alternating with the portable kernel on one table.
        table = start;
        Bytes out(in.size());
        for (std::size_t n = 0; n < in.size(); ++n) {
          const Kernels& by = n % 2 ? kPortable : k;
          (by.*dir.fn)(table.data(), &in[n], &out[n], 1);
        }
        ASSERT_EQ(out, want.out) << k.name << " " << dir.name << " alternating";
        ASSERT_EQ(table, want.table) << k.name << " " << dir.name << " alternating";
      }
    }
  }
}

// The partitions of the four positions a byte rotates (i, j, l, m, in that
// order) into equal groups: each digit names the group of one position.
const char* const kCoincidences[] = {
    "0123", "0012", "0102", "0120", "0112", "0121", "0122", "0011",
    "0101", "0110", "0001", "0010", "0100", "0111", "0000",
};

// A table on which the first byte rotates positions in the given pattern of
// equal groups; groups get distinct positions drawn from rng.
Table table_with_pattern(const char* groups, std::mt19937& rng) {
  Table t = random_table(rng);
  std::array<std::uint8_t, 4> at{};
  std::uint8_t pick[4];
  for (int g = 0; g < 4; ++g) {
    bool fresh;
    do {
      pick[g] = static_cast<std::uint8_t>(rng());
      fresh = true;
      for (int h = 0; h < g; ++h) fresh = fresh && pick[h] != pick[g];
    } while (!fresh);
  }
  for (int p = 0; p < 4; ++p) at[p] = pick[groups[p] - '0'];
  // i becomes at[0] and j becomes j + P[old i].
  const std::uint8_t old_i = static_cast<std::uint8_t>(at[0] - 1);
  t[cipher::kCellI] = old_i;
  t[cipher::kCellJ] = static_cast<std::uint8_t>(at[1] - t[old_i]);
  t[cipher::kCellPlain] = at[2];
  t[cipher::kCellCoded] = at[3];
  return t;
}

TEST(Kernels, TransformsMatchPortableWhereRotatedPositionsCoincide) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(23);
  for (const char* groups : kCoincidences) {
    for (int d = 0; d < 256; ++d) {
      const Table start = table_with_pattern(groups, rng);
      Bytes in = random_bytes(rng, 1 + rng() % 8);
      in[0] = static_cast<std::uint8_t>(d);
      ASSERT_TRUE(same_as_portable(start, in)) << groups << ", first byte " << d;
    }
  }
}

// ---------------------------------------------------------------- schedule

TEST(Kernels, ScheduleMatchesPortable) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(24);
  for (int round = 0; round < 20000; ++round) {
    // Every length up to 300, then short and long ones at random; identifiers
    // of few distinct bytes as well as random ones.
    const std::size_t idlen = round < 300 ? round + 1 : 1 + rng() % (round % 2 ? 16 : 600);
    const Bytes id = random_bytes(rng, idlen);
    Table want{};
    kPortable.schedule(want.data(), id.data(), idlen);
    for (const Kernels& k : variants()) {
      Table table = random_table(rng);  // what the table held must not matter
      k.schedule(table.data(), id.data(), idlen);
      ASSERT_EQ(table, want) << k.name << " round " << round << " idlen " << idlen;
    }
  }
}

// The key setup of every message schedules eight bytes, on a path of its own
// in the x86-64 kernel: many identifiers, random ones and ones of few distinct
// bytes.
TEST(Kernels, ScheduleOfEightBytesMatchesPortable) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(26);
  for (int round = 0; round < 200000; ++round) {
    const Bytes id = random_bytes(rng, 8);
    Table want{};
    kPortable.schedule(want.data(), id.data(), id.size());
    for (const Kernels& k : variants()) {
      Table table{};
      k.schedule(table.data(), id.data(), id.size());
      ASSERT_EQ(table, want) << k.name << " round " << round;
    }
  }
}

TEST(Kernels, ScheduleOfEmptyIdentifierLeavesTable) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(25);
  const Table start = random_table(rng);
  for (const Kernels& k : variants()) {
    Table table = start;
    k.schedule(table.data(), nullptr, 0);
    EXPECT_EQ(table, start) << k.name;
  }
}

}  // namespace
