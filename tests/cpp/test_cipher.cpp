// Key schedule, index draw and the two byte transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <varkel/cipher.h>
#include "reference.h"
#include "state_cells.h"

namespace {

using varkel::cipher::decode;
using varkel::cipher::decode_byte;
using varkel::cipher::draw_index;
using varkel::cipher::encode;
using varkel::cipher::encode_byte;
using varkel::cipher::kTableSize;
using varkel::cipher::schedule;

using Table = std::array<std::uint8_t, kTableSize>;

// ------------------------------------------------------------------ helpers

Table identity_table() {
  // The braces set every cell to zero, and the loop then fills only the first 256. The five state
  // cells at 256 to 260 keep the zeros, which the worked examples below start from.
  Table t{};
  for (int x = 0; x < 256; ++x) t[x] = static_cast<std::uint8_t>(x);
  return t;
}

bool is_permutation(const Table& t) { return ref::is_permutation(t.data()); }

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Takes two digits at a time, so "9bce" becomes 155 and 206. The condition n + 1 < size stops
  // before a single leftover digit, and also copes with an empty string without wrapping below
  // zero.
  for (std::size_t n = 0; n + 1 < hex.size(); n += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(n, 2), nullptr, 16)));
  }
  return out;
}

// A random permutation with state cells that often coincide with each other,
// so the rotation sees every pattern of equal positions.
Table random_table(std::mt19937& rng) {
  Table t = identity_table();
  // Only the permutation is shuffled. Shuffling the whole array would mix the state cells into it
  // and could leave a value twice among the first 256.
  std::shuffle(t.begin(), t.begin() + 256, rng);
  varkel_tests::set_coinciding_cells(t, rng);
  return t;
}

// The step-by-step transforms of the reference model, on a byte table: one
// table access per read or store in the order the cipher defines it, on wide
// cells. The fast transforms must match them in every table state.
std::uint8_t ref_transform(Table& t, bool encoding, std::uint8_t d) {
  // The model works on its own wide copy, so the table is loaded before the step and all 261 cells
  // are written back after it. The narrowing to bytes makes the result directly comparable with
  // the table of the fast transform.
  ref::Table wide;
  wide.from_bytes(t.data());
  const ref::i64 c = encoding ? ref::encode_byte(wide, d) : ref::decode_byte(wide, d);
  for (std::size_t n = 0; n < kTableSize; ++n) t[n] = static_cast<std::uint8_t>(wide.K[n]);
  return static_cast<std::uint8_t>(c);
}

// ---------------------------------------------------------------- index draw

struct DrawCase {
  const char* what;
  std::uint64_t cnt;
  std::vector<std::uint8_t> id;
  // Values before and after the draw stand side by side, because the running value n1 and the read
  // position n2 are passed by reference and carry over into the next draw.
  std::uint64_t n1, expect_n1;
  std::size_t n2, expect_n2;
  std::uint64_t expect;
};

TEST(DrawIndex, CasesOnIdentityTable) {
  const Table perm = identity_table();
  // A pass looks up the low byte of n1, adds the identifier byte at n2 and moves n2 on; when n2
  // wraps, the identifier length is added too. The masked sum is the candidate. For count 3 and
  // {5}: 0 + 5 + 1 = 6, and 6 & 3 = 2. For count 2 and {2} the first sum 3 exceeds the count, the
  // next is 3 + 2 + 1 = 6, giving 2. In the twelve-pass case each candidate is 5, so the last is
  // reduced: 5 % 4 = 1.
  const DrawCase cases[] = {
      {"worked draw: one pass, wrap adds idlen", 3, {5}, 0, 6, 0, 0, 2},
      {"cnt 1 keeps mask 1, one pass", 1, {4}, 0, 5, 0, 0, 1},
      {"cnt 2 uses mask 3 and redraws 3", 2, {2}, 0, 6, 0, 0, 2},
      {"candidate equal to cnt accepted", 6, {5}, 0, 6, 0, 0, 6},
      {"twelve passes, then remainder", 4, {7}, 5, 101, 0, 0, 1},
      {"running value stored unmasked", 255, {200}, 100, 301, 0, 0, 45},
      {"only low byte of incoming n1 used", 255, {200}, 356, 301, 0, 0, 45},
      {"read position advances without wrap", 255, {1, 2, 3}, 0, 1, 0, 1, 1},
      {"cnt 128 uses mask 255", 128, {1, 2, 3}, 0, 2, 1, 2, 2},
      {"cnt 127 uses mask 127, last byte wraps", 127, {200, 100}, 0, 102, 1, 0, 102},
      {"wrap from the middle of the id", 5, {9, 9, 9}, 7, 19, 2, 0, 3},
      {"wide count keeps every low mask bit", std::uint64_t{1} << 40, {5}, 0, 6, 0, 0, 6},
  };
  for (const DrawCase& c : cases) {
    std::uint64_t n1 = c.n1;
    std::size_t n2 = c.n2;
    std::uint64_t got = 999;
    ASSERT_EQ(draw_index(perm.data(), c.cnt, c.id.data(), c.id.size(), n1, n2, got),
              varkel::Status::kOk)
        << c.what;
    EXPECT_EQ(got, c.expect) << c.what;
    // The stored sum is checked as well as the index, since it feeds the next draw. With count
    // 255, 100 + 200 + 1 = 301 is kept whole, although the index is only its low byte, 45.
    EXPECT_EQ(n1, c.expect_n1) << c.what;
    EXPECT_EQ(n2, c.expect_n2) << c.what;
  }
}

TEST(DrawIndex, CountZeroReadsNothingAndKeepsRunningValues) {
  const Table perm = identity_table();
  std::uint64_t n1 = 123456789;
  std::size_t n2 = 77;
  std::uint64_t got = 999;
  // A null identifier and a position of 77 are harmless with count 0, because the draw returns
  // index 0 before looking at either.
  EXPECT_EQ(draw_index(perm.data(), 0, nullptr, 0, n1, n2, got), varkel::Status::kOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(n1, 123456789u);
  EXPECT_EQ(n2, 77u);
}

TEST(DrawIndex, StaysWithinCountOverRandomInputs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    const Table perm = random_table(rng);
    // Lengths run from 1 to 20 and the position is taken modulo the length, since an empty
    // identifier or a position beyond it would be refused and not drawn from.
    std::vector<std::uint8_t> id(1 + rng() % 20);
    for (auto& b : id) b = static_cast<std::uint8_t>(rng());
    const std::uint64_t cnt = 1 + rng() % 255;
    std::uint64_t n1 = rng() % 1000;
    std::size_t n2 = rng() % id.size();
    std::uint64_t got = 999;
    ASSERT_EQ(draw_index(perm.data(), cnt, id.data(), id.size(), n1, n2, got), varkel::Status::kOk);
    ASSERT_LE(got, cnt);
    ASSERT_LT(n2, id.size());
    // The last pass adds a table byte and an identifier byte, at most 255 each, and on a wrap the
    // identifier length. For 20 bytes the bound is 530. It holds although n1 may start as high as
    // 999, because only its low byte enters the sum.
    ASSERT_LE(n1, 510 + id.size());
  }
}

// -------------------------------------------------------------- key schedule

// Whole tables produced by an independent transcription of the schedule on
// unbounded integers.
struct ScheduleVector {
  std::vector<std::uint8_t> id;
  const char* table_hex;
};

std::vector<std::uint8_t> spaced_id() {
  std::vector<std::uint8_t> id(255);
  // Since 37 is odd, the 255 values are all different modulo 256: the first is 11, the eighth is
  // 270 and stored as 14, and the one value left out is 230.
  for (int i = 0; i < 255; ++i) id[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return id;
}

TEST(Schedule, MatchesKnownTables) {
  // The identifiers are 1, 8, 6 and 255 bytes long, so most are read many times over during the
  // schedule and the last one seldom. Each table is given in full, with the five state cells as
  // its final ten hex digits.
  const ScheduleVector vectors[] = {
      {{5},
       "9bcede9cc7b9a7738fbe9f878a7c94ad7fa082b4aebc8cb0cdaca6dabdbf6dab9899aac9"
       "afe79a898db788b1a9a18e8ba2a8cf81a37793dbddc3b3a4747dc6b5c0b6c4c5bab8bba5"
       "cacbccc1b2c2d0d1d2d3d4d584d7d8d99291e9ea6f7e807a76e890e5e6dfed797bebece0"
       "8378859ddc9e95e1c8e38696e2ee75d66ee470977172ef6768696a6b6cf0616263646566"
       "f15b5c5d5e5f60f255565758595af34f5051525354f4494a4b4c4d4ef5434445464748f6"
       "3d3e3f404142f73738393a3b3cf8313233343536f92b2c2d2e2f30fa25262728292afb1f"
       "2021222324fc191a1b1c1d1efd131415161718fe0d0e0f101112ff0708090a0b0c000102"
       "03040506ce9cb973ed"},
      {{'v', 'a', 'l', 'i', 'd', 'a', 't', 'e'},
       "37b57bf5110b9d21ba2307b79253797f7385d78968bbcb788ca7a0dab39a9cf2ab70d36f"
       "9867872bc37a84651795ca0d1380c7d29045cf57c5414b43e23f033325ad751f3b0f9fdf"
       "6d7205d59491e7c2298649996ce38f7431db8e2f7796f78382cd395197eba51b694dfb47"
       "637c88277edd5f4fff5b7d597101bf81646b8a61bd8defe51955f3ea1d8bfaedb25d1535"
       "2d939ba309aaa23d02fdaf9e060a00a1a4a804a60e1208a9acb00cae161a10b1b4b814b6"
       "1e2218b9bcc01cbe262a20c1c4c824c62e3228c9ccd02cce363a30d1d4d834d63e4238d9"
       "dce03cde464a40e1e4e844e64e5248e9ecf04cee565a50f1f4f854f65e6258f9fc6e5cfe"
       "666a6076b5f50b217c"},
      {{250, 251, 252, 253, 254, 255},
       "43421538402a62283c24041d09552313454e1f6149172c470e5a363018396951521a5667"
       "5b66444b054a070d5c0f4d0a1016191114791e573d582220275e3b762f5f643565413a3e"
       "534873026808010b03060c121b2559261c212b3334602e31296c2d32373f46504f4c545d"
       "636a6f756e6d83fb716b7074727a807c777d787b7e827f8681888584918a8b87898c8d8f"
       "8e9490969392959a999c9897a99b9f9da5a09ea2a7a1a3a4b0b6aaa6a8adacabb3b2afb1"
       "aebcb8b5b9c5ceb4bdc2bebbb7babfc0c1c6c4c8d4cac7c3d1d0c9cbcccdd7dfcfd6d2da"
       "d3d5e5dcddd8dbd9dee1e0e2e7e4e3e6ebeae8eff9e9f2edeeecf1f3f0f6f7f8f4f500fc"
       "fdfefffa42382a28c7"},
      {spaced_id(),
       "988efe8672e701b53814eb2d0d80b664aa6929438217169646943e1b339ccee5611cd052"
       "064c552a7623a61e4a87f27cc13f8b8ffc51dce66218ae3679dd5c4e4032bd08f1ff57c7"
       "d4cac45a9fb2abbe8cd28904e1efd7d35eacc0243c1021fdaf8ae013c3609dcbcf1af71f"
       "5bb926d9d6124295f8ea8320885867e2b03771a3e922ccc8709175a266a0007bc5fbf3c2"
       "47255fec926ebce46328b84909deedee6bf0e86af4a834fa4df5f60ff97450ba689ac684"
       "2e0a317854302c9e7a566d0e3aa17d593511a7a4813bc9a5da5d391505cda9857e3d1902"
       "d1ad9965411d0cd5b18d7f45b3d8b4906c4844dbb7936f4b2703dfbb97734f2b07e3bf9b"
       "77532f0b8e86e7b588"},
  };
  for (const ScheduleVector& v : vectors) {
    Table t{};
    schedule(t.data(), v.id.data(), v.id.size());
    const std::vector<std::uint8_t> want = from_hex(v.table_hex);
    // The length has to be settled first, because the three-iterator form of std::equal takes it
    // for granted that the second range is as long as the table.
    ASSERT_EQ(want.size(), kTableSize);
    EXPECT_TRUE(std::equal(t.begin(), t.end(), want.begin())) << "idlen " << v.id.size();
  }
}

TEST(Schedule, ZeroLengthLeavesTableUntouched) {
  Table t;
  // A filler other than zero is used so that a schedule which cleared the table, or wrote the
  // identity into it, would be noticed.
  t.fill(0xA5);
  const Table before = t;
  schedule(t.data(), nullptr, 0);
  EXPECT_EQ(t, before);
}

TEST(Schedule, DependsOnlyOnFirstIdlenBytes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    const std::size_t idlen = 1 + rng() % 12;
    std::vector<std::uint8_t> a(idlen + 8), b(idlen + 8);
    for (std::size_t n = 0; n < a.size(); ++n) {
      a[n] = static_cast<std::uint8_t>(rng());
      // Up to idlen both buffers agree; in the eight bytes after it each one differs, because an
      // XOR with 0x5A changes any byte. A read past the stated length would then lead to two
      // different tables.
      b[n] = n < idlen ? a[n] : static_cast<std::uint8_t>(a[n] ^ 0x5A);
    }
    Table fresh{};
    Table used = random_table(rng);  // earlier contents must not matter
    schedule(fresh.data(), a.data(), idlen);
    schedule(used.data(), b.data(), idlen);
    // The comparison includes the state cells, so the schedule must set those anew as well and not
    // carry them over from the used table.
    ASSERT_EQ(fresh, used);
    ASSERT_TRUE(is_permutation(fresh));
  }
}

// ---------------------------------------------------------------- transforms

// The identity table with the given cells changed: {position, value} pairs.
Table identity_with(std::initializer_list<std::pair<std::size_t, std::uint8_t>> cells) {
  Table t = identity_table();
  for (const auto& c : cells) t[c.first] = c.second;
  return t;
}

// Decoding 67 gives 65 and encoding 65 gives 67, so the first keystream byte is 67 ^ 65 = 2. Both
// directions must end in the same table, because each stores the plain byte in cell 259 and the
// coded byte in cell 260 whichever of them was the input.
TEST(Transform, WorkedExampleBothDirections) {
  Table dec = identity_table();
  Table enc = identity_table();

  EXPECT_EQ(decode_byte(dec.data(), 67), 65);
  EXPECT_EQ(encode_byte(enc.data(), 65), 67);
  Table want = identity_with({{0, 1}, {1, 0}, {256, 1}, {257, 0}, {258, 1}, {259, 65}, {260, 67}});
  EXPECT_EQ(dec, want);
  EXPECT_EQ(enc, want);

  EXPECT_EQ(decode_byte(dec.data(), 128), 66);
  EXPECT_EQ(encode_byte(enc.data(), 66), 128);
  // The second step depends on the first byte: positions 65 and 67, the previous plain and coded
  // values, now take part in the exchange of cells. Cell 256 has gone from 1 to 2, and the
  // keystream byte is 128 ^ 66 = 194.
  want = identity_with({{0, 65},
                        {1, 0},
                        {2, 67},
                        {65, 2},
                        {67, 1},
                        {256, 2},
                        {257, 0},
                        {258, 2},
                        {259, 66},
                        {260, 128}});
  EXPECT_EQ(dec, want);
  EXPECT_EQ(enc, want);
}

TEST(Transform, FirstKeystreamByteOnIdentityTable) {
  struct Case {
    bool encoding;
    std::uint8_t in, out, plain, coded;
  };
  // The keystream byte is 2 here, and an XOR with it gives 2 ^ 2 = 0 and 0 ^ 2 = 2. The encoding
  // case with input 0 must leave the same state as the decoding case with input 2.
  const Case cases[] = {
      {false, 2, 0, 0, 2},
      {false, 0, 2, 2, 0},
      {true, 0, 2, 0, 2},
  };
  for (const Case& c : cases) {
    Table t = identity_table();
    const std::uint8_t got = c.encoding ? encode_byte(t.data(), c.in) : decode_byte(t.data(), c.in);
    EXPECT_EQ(got, c.out);
    // Cells 256 to 258 end up the same in all three cases, as they move on before the data byte
    // has any influence. Only the last two cells record the byte itself.
    EXPECT_EQ(t[256], 1);
    EXPECT_EQ(t[257], 0);
    EXPECT_EQ(t[258], 1);
    EXPECT_EQ(t[259], c.plain);
    EXPECT_EQ(t[260], c.coded);
  }
}

// The fast transforms against the step-by-step one, byte after byte, from
// random states in which the state cells often coincide.
TEST(Transform, SingleBytesMatchStepByStep) {
  std::mt19937 rng(1);
  for (int round = 0; round < 3000; ++round) {
    Table fast = random_table(rng);
    Table ref = fast;
    // Odd rounds encode and even rounds decode, so each direction gets half of the random states.
    const bool encoding = round & 1;
    for (int n = 0; n < 16; ++n) {
      const std::uint8_t d = static_cast<std::uint8_t>(rng());
      const std::uint8_t got = encoding ? encode_byte(fast.data(), d) : decode_byte(fast.data(), d);
      const std::uint8_t want = ref_transform(ref, encoding, d);
      ASSERT_EQ(got, want) << "round " << round << " byte " << n;
      // The tables are compared after every byte, not just at the end, so a wrong cell is reported
      // at the step that wrote it, even if it has not yet changed any output.
      ASSERT_EQ(fast, ref) << "round " << round << " byte " << n;
    }
  }
}

TEST(Transform, BuffersMatchStepByStep) {
  std::mt19937 rng(2);
  for (int round = 0; round < 400; ++round) {
    Table fast = random_table(rng);
    Table ref = fast;
    const bool encoding = round & 1;
    // Lengths run from 0 to 299, so empty buffers are included along with ones longer than the
    // permutation.
    std::vector<std::uint8_t> in(rng() % 300), out(in.size()), want(in.size());
    for (auto& b : in) b = static_cast<std::uint8_t>(rng() % 4);  // repeats feed coincidences
    (encoding ? encode : decode)(fast.data(), in.data(), out.data(), in.size());
    for (std::size_t n = 0; n < in.size(); ++n) {
      // The model steps through the same input from its own copy of the starting table, and the
      // buffer transform has to agree with it in output and final state.
      want[n] = ref_transform(ref, encoding, in[n]);
    }
    ASSERT_EQ(out, want) << "round " << round;
    ASSERT_EQ(fast, ref) << "round " << round;
  }
}

TEST(Transform, DecodeInvertsEncodeInEveryState) {
  std::mt19937 rng(4);
  for (int round = 0; round < 200; ++round) {
    const Table start = random_table(rng);
    // Trying all 256 plain bytes from one state shows that no two of them encode to the same byte,
    // since each must decode back to itself from that state.
    for (int p = 0; p < 256; ++p) {
      Table enc = start, dec = start;
      const std::uint8_t e = encode_byte(enc.data(), static_cast<std::uint8_t>(p));
      ASSERT_EQ(decode_byte(dec.data(), e), p);
      // Equal tables after the byte matter as much as the byte: if the two sides drifted apart
      // here, everything after it would decode wrongly.
      ASSERT_EQ(enc, dec);
    }
  }
}

TEST(Transform, PermutationSurvivesLongRuns) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Table t = random_table(rng);
    // A run of 5000 bytes, transformed in place and drawn from just the values 0 to 2, keeps the
    // recent-byte cells coinciding. A faulty exchange would sooner or later duplicate one value
    // and lose another.
    std::vector<std::uint8_t> buf(5000);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng() % 3);
    (round & 1 ? encode : decode)(t.data(), buf.data(), buf.data(), buf.size());
    ASSERT_TRUE(is_permutation(t)) << "round " << round;
  }
}

TEST(Transform, BufferInPlaceSplitAndBounds) {
  std::mt19937 rng(6);
  const Table start = random_table(rng);
  std::vector<std::uint8_t> in(257);
  for (auto& b : in) b = static_cast<std::uint8_t>(rng());
  // Both directions go through the same checks by function pointer, each beginning from a copy of
  // the same start table.
  for (auto* run : {&encode, &decode}) {
    // One pass into a guarded buffer.
    Table whole = start;
    // One extra byte on either side holds 0xEE, and the run writes from the second byte on. A
    // write before or after the 257 output bytes would change one of them.
    std::vector<std::uint8_t> out(in.size() + 2, 0xEE);
    run(whole.data(), in.data(), out.data() + 1, in.size());
    EXPECT_EQ(out.front(), 0xEE);
    EXPECT_EQ(out.back(), 0xEE);
    // The output without its two border bytes is the reference for the in-place and split runs
    // that follow.
    const std::vector<std::uint8_t> once(out.begin() + 1, out.end() - 1);

    // In place gives the same bytes and table.
    Table inplace = start;
    std::vector<std::uint8_t> buf = in;
    run(inplace.data(), buf.data(), buf.data(), buf.size());
    EXPECT_EQ(buf, once);
    EXPECT_EQ(inplace, whole);

    // Every split point: two calls equal one.
    for (std::size_t cut = 0; cut <= in.size(); cut += 37) {
      Table split = start;
      std::vector<std::uint8_t> parts(in.size());
      run(split.data(), in.data(), parts.data(), cut);
      // The second call continues on the table the first one left, with input and output moved on
      // by the same amount. A fresh table here would restart the keystream in the middle of the
      // data.
      run(split.data(), in.data() + cut, parts.data() + cut, in.size() - cut);
      EXPECT_EQ(parts, once) << "cut " << cut;
      EXPECT_EQ(split, whole) << "cut " << cut;
    }

    // Zero length changes nothing.
    Table untouched = start;
    // An empty run must leave the state cells alone too, or a stray call of length 0 would put
    // encoder and decoder out of step.
    run(untouched.data(), in.data(), out.data(), 0);
    EXPECT_EQ(untouched, start);
  }
}

}  // namespace
