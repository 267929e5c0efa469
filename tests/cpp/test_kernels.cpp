// Every kernel the core can be built with, against the portable one: the same
// bytes out and the same table after, whichever kernel the build selected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernels.h"
#include "state_cells.h"

namespace {

namespace cipher = varkel::cipher;
using cipher::kTableSize;

using Table = std::array<std::uint8_t, kTableSize>;
using Bytes = std::vector<std::uint8_t>;

// A kernel's variants: the portable one first, then the others in this build.
template <typename Fn>
struct Variants {
  const cipher::Variant<Fn>* list;
  std::size_t count;
  const cipher::Variant<Fn>& portable() const { return list[0]; }
  const cipher::Variant<Fn>* begin() const { return list; }
  const cipher::Variant<Fn>* end() const { return list + count; }
  // Those held against the portable one.
  std::vector<cipher::Variant<Fn>> others() const { return {list + 1, list + count}; }
};
template <typename Fn, std::size_t N>
Variants<Fn> variants_of(const cipher::Variant<Fn> (&list)[N]) {
  return {list, N};
}

struct Direction {
  const char* name;
  Variants<cipher::TransformFn> variants;
};
const Direction kDirections[] = {{"decode", variants_of(cipher::kDecodeVariants)},
                                 {"encode", variants_of(cipher::kEncodeVariants)}};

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
  if (!VARKEL_HAVE_X86_64_KERNELS) GTEST_SKIP() << "no kernels but the portable ones"

// What the portable kernel makes of in, from the table start.
struct Result {
  Bytes out;
  Table table;
};
Result portable_result(const Direction& dir, const Table& start, const Bytes& in) {
  Result r{Bytes(in.size()), start};
  dir.variants.portable().fn(r.table.data(), in.data(), r.out.data(), in.size());
  return r;
}

// Each variant, both ways, from the table start: the portable kernel's bytes
// and table, and nothing written outside the output.
::testing::AssertionResult same_as_portable(const Table& start, const Bytes& in) {
  for (const Direction& dir : kDirections) {
    const Result want = portable_result(dir, start, in);
    for (const auto& k : dir.variants.others()) {
      Table table = start;
      Bytes out(in.size() + 2, 0xEE);  // a guard byte each side
      k.fn(table.data(), in.data(), out.data() + 1, in.size());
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
      for (const auto& k : dir.variants.others()) {
        // In place, in three calls.
        Table table = start;
        Bytes buf = in;
        k.fn(table.data(), buf.data(), buf.data(), cut1);
        k.fn(table.data(), buf.data() + cut1, buf.data() + cut1, cut2 - cut1);
        k.fn(table.data(), buf.data() + cut2, buf.data() + cut2, buf.size() - cut2);
        ASSERT_EQ(buf, want.out) << k.name << " " << dir.name << " cuts " << cut1 << " " << cut2;
        ASSERT_EQ(table, want.table) << k.name << " " << dir.name;
        // Byte by byte, alternating with the portable kernel on one table.
        table = start;
        Bytes out(in.size());
        for (std::size_t n = 0; n < in.size(); ++n) {
          const auto& by = n % 2 ? dir.variants.portable() : k;
          by.fn(table.data(), &in[n], &out[n], 1);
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

// ---------------------------------------------------------- interleaved

struct Interleaved {
  const char* name;
  Variants<cipher::InterleavedFn> variants;
  cipher::TransformFn single;  // the portable single-stream kernel
  std::size_t ways;
};
const Interleaved kInterleaved[] = {
    {"decode_interleaved", variants_of(cipher::kDecodeInterleavedVariants),
     cipher::portable::decode, cipher::kDecodeWays},
    {"encode_interleaved", variants_of(cipher::kEncodeInterleavedVariants),
     cipher::portable::encode, cipher::kEncodeWays},
};

// Every set's interleaved kernels (the portable set's too) on these streams,
// each from its own table: each stream's bytes and table as the portable
// single-stream kernel leaves them, nothing written outside an output, in
// place as well as apart.
::testing::AssertionResult interleaved_as_portable(const Interleaved& way,
                                                   const std::vector<Table>& starts,
                                                   const std::vector<Bytes>& ins) {
  const std::size_t count = ins.size();
  std::vector<Result> want;
  for (std::size_t q = 0; q < count; ++q) {
    Result r{Bytes(ins[q].size()), starts[q]};
    way.single(r.table.data(), ins[q].data(), r.out.data(), ins[q].size());
    want.push_back(r);
  }
  for (const auto& k : way.variants) {
    for (bool in_place : {false, true}) {
      std::vector<Table> tables = starts;
      std::vector<Bytes> outs;
      for (std::size_t q = 0; q < count; ++q) {
        Bytes out(ins[q].size() + 2, 0xEE);  // a guard byte each side
        if (in_place) std::copy(ins[q].begin(), ins[q].end(), out.begin() + 1);
        outs.push_back(out);
      }
      std::vector<cipher::Stream> streams;
      for (std::size_t q = 0; q < count; ++q) {
        const std::uint8_t* in = in_place ? outs[q].data() + 1 : ins[q].data();
        streams.push_back({tables[q].data(), in, outs[q].data() + 1, ins[q].size()});
      }
      const std::vector<cipher::Stream> given = streams;
      k.fn(streams.data(), count);
      for (std::size_t q = 0; q < count; ++q) {
        const Bytes& out = outs[q];
        const char* fault =
            out.front() != 0xEE || out.back() != 0xEE ? "wrote outside its output"
            : !std::equal(want[q].out.begin(), want[q].out.end(), out.begin() + 1) ? "bytes differ"
            : tables[q] != want[q].table                                           ? "tables differ"
            : streams[q].len != given[q].len || streams[q].in != given[q].in       ? "moved s[]"
                                                                                   : nullptr;
        if (fault) {
          return ::testing::AssertionFailure()
                 << k.name << " " << way.name << (in_place ? " in place" : "") << ", stream " << q
                 << " of " << count << " (length " << ins[q].size() << "): " << fault;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Kernels, InterleavedMatchPortableAtEveryLength) {
  std::mt19937 rng(27);
  for (std::size_t len = 0; len <= 4096; ++len) {
    for (const Interleaved& way : kInterleaved) {
      // One stream of this length, the others at it, near it or anywhere
      // up to it, so that every stream is at times the one that ends first.
      std::vector<Table> starts;
      std::vector<Bytes> ins;
      for (std::size_t q = 0; q < way.ways; ++q) {
        const std::size_t r = rng() % 4;
        const std::size_t n = q == 0 || r == 0 ? len
                              : r == 1         ? len + rng() % 3
                              : r == 2         ? len - std::min<std::size_t>(len, rng() % 3)
                                               : rng() % (len + 1);
        starts.push_back(random_table(rng));
        ins.push_back(random_bytes(rng, n));
      }
      std::shuffle(ins.begin(), ins.end(), rng);
      ASSERT_TRUE(interleaved_as_portable(way, starts, ins)) << "length " << len;
    }
  }
}

// Fewer streams than the kernel takes, empty ones among them, and lengths far
// apart.
TEST(Kernels, InterleavedMatchPortableOnFewAndUnequalStreams) {
  std::mt19937 rng(28);
  for (const Interleaved& way : kInterleaved) {
    for (std::size_t count = 0; count <= way.ways; ++count) {
      for (int round = 0; round < 100; ++round) {
        std::vector<Table> starts;
        std::vector<Bytes> ins;
        for (std::size_t q = 0; q < count; ++q) {
          const std::size_t n = rng() % 4 == 0 ? 0 : rng() % (rng() % 2 ? 40 : 3000);
          starts.push_back(random_table(rng));
          ins.push_back(random_bytes(rng, n));
        }
        ASSERT_TRUE(interleaved_as_portable(way, starts, ins)) << count << " streams";
      }
    }
  }
}

// Each stream's first byte meets a pattern of equal positions, every pattern
// in every stream.
TEST(Kernels, InterleavedMatchPortableWhereRotatedPositionsCoincide) {
  std::mt19937 rng(29);
  for (const Interleaved& way : kInterleaved) {
    for (const char* groups : kCoincidences) {
      for (int d = 0; d < 64; ++d) {
        std::vector<Table> starts;
        std::vector<Bytes> ins;
        for (std::size_t q = 0; q < way.ways; ++q) {
          starts.push_back(table_with_pattern(kCoincidences[(d + q) % 15], rng));
          ins.push_back(random_bytes(rng, 1 + rng() % 8));
        }
        starts[d % way.ways] = table_with_pattern(groups, rng);
        ASSERT_TRUE(interleaved_as_portable(way, starts, ins)) << groups << ", round " << d;
      }
    }
  }
}

// ---------------------------------------------------------------- schedule

const Variants<cipher::ScheduleFn> kSchedules = variants_of(cipher::kScheduleVariants);

TEST(Kernels, ScheduleMatchesPortable) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(24);
  for (int round = 0; round < 20000; ++round) {
    // Every length up to 300, then short and long ones at random; identifiers
    // of few distinct bytes as well as random ones.
    const std::size_t idlen = round < 300 ? round + 1 : 1 + rng() % (round % 2 ? 16 : 600);
    const Bytes id = random_bytes(rng, idlen);
    Table want{};
    kSchedules.portable().fn(want.data(), id.data(), idlen);
    for (const auto& k : kSchedules.others()) {
      Table table = random_table(rng);  // what the table held must not matter
      k.fn(table.data(), id.data(), idlen);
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
    kSchedules.portable().fn(want.data(), id.data(), id.size());
    for (const auto& k : kSchedules.others()) {
      Table table = random_table(rng);
      k.fn(table.data(), id.data(), id.size());
      ASSERT_EQ(table, want) << k.name << " round " << round;
    }
  }
}

// Two key setups at once: each table as the portable schedule leaves it,
// whichever of the two schedules ends first.
TEST(Kernels, SchedulePairMatchesPortable) {
  std::mt19937 rng(30);
  for (int round = 0; round < 100000; ++round) {
    const Bytes id_a = random_bytes(rng, 8);
    const Bytes id_b = rng() % 8 ? random_bytes(rng, 8) : id_a;
    Table want_a{}, want_b{};
    kSchedules.portable().fn(want_a.data(), id_a.data(), 8);
    kSchedules.portable().fn(want_b.data(), id_b.data(), 8);
    for (const auto& k : variants_of(cipher::kSchedulePairVariants)) {
      Table a = random_table(rng), b = random_table(rng);
      k.fn(a.data(), id_a.data(), b.data(), id_b.data());
      ASSERT_EQ(a, want_a) << k.name << " round " << round << ", first table";
      ASSERT_EQ(b, want_b) << k.name << " round " << round << ", second table";
    }
  }
}

TEST(Kernels, ScheduleOfEmptyIdentifierLeavesTable) {
  SKIP_WITHOUT_VARIANTS();
  std::mt19937 rng(25);
  const Table start = random_table(rng);
  for (const auto& k : kSchedules.others()) {
    Table table = start;
    k.fn(table.data(), nullptr, 0);
    EXPECT_EQ(table, start) << k.name;
  }
}

}  // namespace

// ------------------------------------------------------------------ choice

namespace {

using cipher::Kernel;

TEST(KernelChoice, EnvironmentSyntax) {
  const char* const names[] = {"portable", "x86_64", "x86_64_deferred"};
  struct Case {
    const char* setting;
    Kernel kernel;
    long want;
  };
  const Case cases[] = {
      {nullptr, Kernel::kDecode, -1},
      {"", Kernel::kDecode, -1},
      {"portable", Kernel::kDecode, 0},
      {"x86_64", Kernel::kEncode, 1},
      {"x86_64_deferred", Kernel::kDecode, 2},
      {"x86_64_deferre", Kernel::kDecode, -1},  // no prefixes
      {"x86_64_deferred_", Kernel::kDecode, -1},
      {"decode=x86_64_deferred", Kernel::kDecode, 2},
      {"decode=x86_64_deferred", Kernel::kEncode, -1},  // another kernel's
      {"decode=x86_64_deferred,x86_64", Kernel::kEncode, 1},
      {"portable,decode=x86_64_deferred", Kernel::kDecode, 2},  // named before bare
      {"x86_64,portable", Kernel::kSchedule, 1},                // the first bare one
      {"decode_interleaved=portable", Kernel::kDecode, -1},     // not a prefix match
      {"decode=portable", Kernel::kDecodeInterleaved, -1},
      {"schedule_pair=x86_64", Kernel::kSchedulePair, 1},
      {",,decode=,=x86_64,decode=portable,", Kernel::kDecode, 0},
      {"nonsense,encode=x86_64", Kernel::kEncode, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cipher::variant_named(c.setting, c.kernel, names, 3), c.want)
        << (c.setting ? c.setting : "(none)") << " for "
        << cipher::kKernelNames[unsigned(c.kernel)];
  }
}

// Each kernel's choice is one of its variants, forced exactly where the
// environment names one (CTest runs this with VARKEL_KERNELS set as well),
// timed otherwise, and the public functions run it.
TEST(KernelChoice, FollowsTheEnvironmentOrTheTiming) {
  const char* env = std::getenv("VARKEL_KERNELS");
  for (unsigned k = 0; k < cipher::kKernelCount; ++k) {
    const cipher::Choice c = cipher::choice_of(Kernel(k));
    ASSERT_LT(c.variant, c.count) << cipher::kKernelNames[k];
    const long named = cipher::variant_named(env, Kernel(k), c.names, c.count);
    if (cipher::kBuiltPortable) {
      EXPECT_EQ(c.variant, 0u) << cipher::kKernelNames[k];
    } else if (named >= 0) {
      EXPECT_TRUE(c.forced) << cipher::kKernelNames[k];
      EXPECT_EQ(static_cast<long>(c.variant), named) << cipher::kKernelNames[k];
    } else {
      EXPECT_FALSE(c.forced) << cipher::kKernelNames[k];
      if (c.count > 1) EXPECT_GT(c.ns[c.variant], 0) << cipher::kKernelNames[k];
      for (std::size_t v = 0; v < c.count; ++v) {
        if (c.count > 1 && v != c.variant) EXPECT_GT(c.ns[v], 0) << c.names[v];
      }
    }
  }
  EXPECT_EQ(cipher::chosen_decode(),
            cipher::kDecodeVariants[cipher::choice_of(Kernel::kDecode).variant].fn);
  EXPECT_EQ(cipher::chosen_schedule(),
            cipher::kScheduleVariants[cipher::choice_of(Kernel::kSchedule).variant].fn);
}

// The first calls of a kernel from many threads at once, while one of them
// chooses (CTest runs this alone, before anything else chose): each gives
// the portable kernel's bytes, and once chosen every call runs the choice.
TEST(KernelChoice, FirstCallsFromManyThreads) {
  std::mt19937 rng(31);
  const Table start = random_table(rng);
  const Bytes in = random_bytes(rng, 3000);
  const Result want = portable_result(kDirections[1], start, in);
  std::vector<Result> got(8, Result{Bytes(in.size()), start});
  std::vector<std::thread> threads;
  for (Result& r : got) {
    threads.emplace_back(
        [&r, &in] { cipher::encode(r.table.data(), in.data(), r.out.data(), in.size()); });
  }
  for (std::thread& t : threads) t.join();
  for (const Result& r : got) {
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.table, want.table);
  }
  EXPECT_EQ(cipher::chosen_encode(),
            cipher::kEncodeVariants[cipher::choice_of(Kernel::kEncode).variant].fn);
}

}  // namespace
