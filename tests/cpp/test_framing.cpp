// Header reading, challenge mixing, the header generator and whole messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <varkel/framing.h>

namespace {

using namespace varkel::framing;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Takes the low byte of each generator value. The tests seed mt19937 with constants, and its
// output sequence is fixed by the standard, so a failing round comes back with the same bytes on
// the next run.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Reads the header of a copy held in a heap block of exactly len bytes, so a
// read past the end is caught by the address sanitizer.
bool read_exact(const Bytes& msg, Header* h) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[msg.size()]);
  std::copy(msg.begin(), msg.end(), block.get());
  return read_header(block.get(), msg.size(), h) == varkel::Status::kOk;
}

// Uses EXPECT because ASSERT can only be used in a function returning void. A failed encryption is
// therefore recorded, but the buffer is still returned and the calling test goes on with it.
Bytes encrypt(const Bytes& key, const Bytes& validate, std::uint32_t clock, const Bytes& data) {
  Bytes out(kHeaderSize + data.size());
  EXPECT_EQ(encrypt_message(key.data(), key.size(), validate.data(), validate.size(), clock,
                            data.data(), data.size(), out.data(), out.size()),
            varkel::Status::kOk);
  return out;
}

bool decrypt(const Bytes& key, const Bytes& validate, const Bytes& msg, Bytes* body) {
  // The plaintext length is known only once the header has been read, so the buffer gets the
  // length of the whole message, which the body cannot exceed. It is cut to n on success; after a
  // failure it keeps its full size, so callers must not take body as a result when this returns
  // false.
  body->assign(msg.size(), 0);
  std::size_t n = 0;
  if (decrypt_message(key.data(), key.size(), validate.data(), validate.size(), msg.data(),
                      msg.size(), body->data(), body->size(), &n) != varkel::Status::kOk) {
    return false;
  }
  body->resize(n);
  return true;
}

// ------------------------------------------------------------------- header

TEST(ReadHeader, Cases) {
  struct Case {
    const char* what;
    Bytes msg;
    bool ok;
    std::size_t header_len, data_start;
  };
  // The first byte XOR 236, plus 2, gives header_len; the byte at header_len - 1 XOR 234 gives
  // data_start, the count of random bytes after the header. In the filler case 236 ^ 2 gives
  // length 4, so the start byte is at index 3 and gives 1: byte 7 is random, and the body begins
  // at offset 5 with byte 8. A first byte of 255 gives 19 + 2 = 21, more than the ten bytes
  // present.
  const Case cases[] = {
      {"empty", {}, false, 0, 0},
      {"one byte", {236}, false, 0, 0},
      {"smallest header, empty body", {236, 234}, true, 2, 0},
      {"one random byte short", {236, 234 ^ 3, 1, 2}, false, 0, 0},
      {"random bytes exactly present", {236, 234 ^ 3, 1, 2, 3}, true, 2, 3},
      {"length byte 255 on ten bytes", Bytes(10, 255), false, 0, 0},
      {"filler before the start byte", {236 ^ 2, 9, 9, 234 ^ 1, 7, 8}, true, 4, 1},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a reader that returned success without filling both fields would fail
    // the comparisons below.
    Header h{99, 99};
    EXPECT_EQ(read_exact(c.msg, &h), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(h.header_len, c.header_len) << c.what;
      EXPECT_EQ(h.data_start, c.data_start) << c.what;
      EXPECT_EQ(h.body_offset(), c.header_len + c.data_start) << c.what;
    }
  }
}

TEST(ReadHeader, EveryOneByteMessageFails) {
  for (int b = 0; b < 256; ++b) {
    Header h;
    EXPECT_FALSE(read_exact(Bytes{static_cast<std::uint8_t>(b)}, &h)) << b;
  }
}

// Every header_len 2..257 and data_start 0..255 at the exact boundary.
TEST(ReadHeader, AcceptsExactlyTheAnnouncedLength) {
  for (std::size_t hl = 2; hl <= 257; ++hl) {
    // Lengths divisible by five try all 256 values of data_start; the others try six, 0 to 255 in
    // steps of 51, which keeps both ends of the range while saving time.
    for (std::size_t ds = 0; ds <= 255; ds += (hl % 5 == 0 ? 1 : 51)) {
      Bytes msg(hl + ds, 0);
      // The largest length, 257, is stored as 255, so the subtraction of 2 is what lets it fit in
      // one byte. As hl is at least 2, the start byte written next cannot land on this one.
      msg[0] = static_cast<std::uint8_t>((hl - 2) ^ 236);
      msg[hl - 1] = static_cast<std::uint8_t>(ds ^ 234);
      Header h;
      ASSERT_TRUE(read_exact(msg, &h)) << hl << " " << ds;
      ASSERT_EQ(h.header_len, hl);
      ASSERT_EQ(h.data_start, ds);
      // With no random bytes, dropping the last byte would remove the start byte itself, which is
      // the case tested after this block.
      if (ds > 0) {
        msg.pop_back();
        ASSERT_FALSE(read_exact(msg, &h)) << hl << " " << ds;
      }
      // One byte short of the start byte: must fail without reading it.
      msg.resize(hl - 1);
      ASSERT_FALSE(read_exact(msg, &h)) << hl;
    }
  }
}

// A reader that gets, round after round, as many bytes as header_needs asks
// for ends with the header read_header reads, within three rounds, and never
// asks for fewer bytes than it has unless the header is whole.
TEST(HeaderNeeds, RoundsEndAtTheBodyOffset) {
  std::mt19937 rng(29);
  Bytes largest(kMaxHeaderSize, 0);
  largest[0] = 255 ^ kLengthMask;
  largest[kMaxHeaderLen - 1] = 255 ^ kStartMask;
  std::vector<Bytes> msgs = {
      {236, 234}, {236, 234 ^ 3, 1, 2, 3}, {236 ^ 2, 9, 9, 234 ^ 1, 7, 8}, largest};
  for (int i = 0; i < 200; ++i) msgs.push_back(random_bytes(rng, kMaxHeaderSize));
  for (const Bytes& msg : msgs) {
    std::size_t have = 0, rounds = 0, need;
    while ((need = header_needs(msg.data(), have)) > have) {
      ASSERT_LE(need, kMaxHeaderSize);
      ASSERT_LT(++rounds, 4u);
      have = need;
    }
    Header h;
    ASSERT_TRUE(read_exact(Bytes(msg.begin(), msg.begin() + have), &h));
    EXPECT_EQ(h.body_offset(), have);
    EXPECT_EQ(h.header_len, header_len_of(msg[0]));
    EXPECT_EQ(h.data_start, data_start_of(msg[h.header_len - 1]));
    // Every shorter prefix is refused, and asks for more than it has.
    for (std::size_t n = 0; n < have; ++n) {
      EXPECT_FALSE(read_exact(Bytes(msg.begin(), msg.begin() + n), &h)) << n;
      EXPECT_GT(header_needs(msg.data(), n), n) << n;
    }
  }
}

// A message fed in chunks of every size: gather_header copies the header's
// bytes alone, whatever the chunking, and tells its size on the chunk that
// completes it and on no earlier one.
TEST(GatherHeader, EveryChunkSizeTakesTheHeaderAlone) {
  Bytes largest(kMaxHeaderSize + 3, 0x5a);
  largest[0] = 255 ^ kLengthMask;
  largest[kMaxHeaderLen - 1] = 255 ^ kStartMask;
  const std::vector<Bytes> msgs = {{236, 234, 0xee}, {236 ^ 2, 9, 9, 234 ^ 1, 7, 8, 0xee}, largest};
  for (const Bytes& msg : msgs) {
    Header h;
    ASSERT_TRUE(read_exact(msg, &h));
    for (std::size_t chunk = 1; chunk <= msg.size(); ++chunk) {
      Bytes head(kMaxHeaderSize, 0);
      std::size_t have = 0, at = 0, size = 0;
      while (!size) {
        ASSERT_LT(at, msg.size());
        const std::size_t len = std::min(chunk, msg.size() - at);
        const std::size_t taken = gather_header(head.data(), have, msg.data() + at, len, &size);
        if (!size) EXPECT_EQ(taken, len) << chunk;
        have += taken;
        at += len;
      }
      EXPECT_EQ(size, h.body_offset()) << chunk;
      EXPECT_EQ(have, h.body_offset()) << chunk;
      EXPECT_TRUE(std::equal(msg.begin(), msg.begin() + have, head.begin())) << chunk;
      EXPECT_TRUE(
          std::all_of(head.begin() + have, head.end(), [](std::uint8_t b) { return b == 0; }));
    }
  }
}

// ---------------------------------------------------------- challenge mixing

// The mixing pass on one shared memory block, every read of a pass taken
// before its store; the buffers are given as offsets into the block.
void model_mix(Bytes& mem, std::size_t key, std::size_t keylen, std::size_t val, std::size_t rnd,
               std::size_t rndlen) {
  // Pass 0 has t = 0 whatever the key holds, so val[0] is XORed with itself and rnd[0] takes its
  // place. The same cancelling happens in any pass where t equals i & 7. A store is visible to
  // later passes, which matters when the key or the random bytes overlap the challenge.
  for (std::size_t i = 0; i < rndlen; ++i) {
    const std::size_t t = (mem[key + i % keylen] * i) & 7;
    const std::uint8_t old = mem[val + t];
    const std::uint8_t term = mem[val + (i & 7)] ^ mem[rnd + i];
    mem[val + t] = static_cast<std::uint8_t>(old ^ term);
  }
}

TEST(MixChallenge, OverlappingBuffersMatchModel) {
  struct Layout {
    const char* what;
    std::size_t key, keylen, val, rnd, rndlen;
  };
  // The challenge takes eight bytes from val, here 16 to 23 or 20 to 27. Offsets plus lengths must
  // stay within the 64-byte block that the test allocates; the furthest layout ends at 48.
  const Layout layouts[] = {
      {"separate", 0, 5, 16, 32, 16},
      {"random bytes are the challenge", 0, 3, 16, 16, 8},
      {"random bytes start inside the challenge", 0, 3, 16, 19, 20},
      {"challenge inside the random bytes", 0, 2, 20, 16, 24},
      {"key is the challenge", 16, 8, 16, 32, 16},
      {"all three share one block", 16, 8, 16, 16, 12},
  };
  std::mt19937 rng(7);
  for (const Layout& l : layouts) {
    for (int round = 0; round < 50; ++round) {
      Bytes mem = random_bytes(rng, 64);
      Bytes want = mem;
      model_mix(want, l.key, l.keylen, l.val, l.rnd, l.rndlen);
      mix_challenge(mem.data() + l.key, l.keylen, mem.data() + l.val, mem.data() + l.rnd, l.rndlen);
      // Comparing the whole block, not just the challenge, also shows a store that landed on the
      // key, the random bytes or the gaps between them.
      ASSERT_EQ(mem, want) << l.what;
    }
  }
}

TEST(MixChallenge, FirstPassTakesFirstRandomByteAndNoPassChangesNothing) {
  Bytes validate = bytes("ABCDEFGH");
  const Bytes rnd = {0x42};
  const Bytes key = {9};
  // One random byte means one pass, which puts 0x42, the letter B, in place of the A; the key
  // value 9 is multiplied by 0 and has no effect.
  mix_challenge(key.data(), key.size(), validate.data(), rnd.data(), 1);
  EXPECT_EQ(validate, bytes("BBCDEFGH"));

  Bytes untouched = bytes("ABCDEFGH");
  // With no random bytes there must be no pass at all: the null pointers may not be read, and a
  // remainder by the key length of 0 would be undefined.
  mix_challenge(nullptr, 0, untouched.data(), nullptr, 0);
  EXPECT_EQ(untouched, bytes("ABCDEFGH"));
}

// --------------------------------------------------------- header generator

TEST(MakeHeader, ClockZeroWithZeroKeyAndChallenge) {
  const Bytes zero8(8, 0);
  std::uint8_t header[kHeaderSize];
  make_header(header, 0, zero8.data(), 1, zero8.data(), 8);
  // Generator bytes 198, 113, 112 are replaced by the fixed 233, 0, 0; the
  // rest are the generator's own low bytes.
  const Bytes want = {233, 0,   0,   115, 106, 133, 250, 39,  78,  217, 56, 27,
                      114, 109, 124, 79,  214, 65,  0,   195, 122, 85,  196};
  // The fixed bytes describe this very header: 233 ^ 236 is 5, so header_len is 7, and byte 6
  // holds 250, where 250 ^ 234 is 16 random bytes. Together they make the 23 bytes of kHeaderSize.
  EXPECT_EQ(Bytes(header, header + kHeaderSize), want);
}

TEST(MakeHeader, FixedBytesAndClockLowByte) {
  std::mt19937 rng(8);
  for (int round = 0; round < 200; ++round) {
    const Bytes key = random_bytes(rng, 1 + rng() % 30);
    const Bytes val = random_bytes(rng, 1 + rng() % 30);
    const std::uint32_t clock = rng();
    std::uint8_t a[kHeaderSize], b[kHeaderSize];
    make_header(a, clock, key.data(), key.size(), val.data(), val.size());
    // The added multiple of 256 is between 256 and 256000, so the two clocks differ in every
    // round. If the sum wraps at 32 bits, the low byte still stays the same.
    make_header(b, clock + 256 * (1 + rng() % 1000), key.data(), key.size(), val.data(),
                val.size());
    ASSERT_EQ(a[0], 233);
    ASSERT_EQ(a[1], 0);
    ASSERT_EQ(a[2], 0);
    ASSERT_EQ(a[6], 250);
    // Only the low byte of the clock reaches the header.
    ASSERT_EQ(Bytes(a, a + kHeaderSize), Bytes(b, b + kHeaderSize));
  }
}

// ----------------------------------------------------------- whole messages

TEST(Message, KnownMessage) {
  // From an independent transcription of the whole encryption on unbounded
  // integers: key "key", challenge "validate", clock 1234567.
  const Bytes want = {0xe9, 0x00, 0x00, 0xbe, 0x8e, 0x0e, 0xfa, 0x40, 0x0c, 0xb0, 0x9c, 0x14,
                      0xb8, 0x9a, 0xe4, 0x06, 0xb8, 0xda, 0x7a, 0x40, 0xc2, 0x2c, 0x40, 0xd7,
                      0xba, 0x3e, 0xd2, 0x19, 0xeb, 0x4e, 0x7e, 0x65, 0x8c, 0xb0};
  const Bytes msg = encrypt(bytes("key"), bytes("validate"), 1234567, bytes("hello world"));
  EXPECT_EQ(msg, want);
  Bytes body;
  // Decrypts the fixed bytes rather than msg, so an error that encryption and decryption shared
  // could not cancel out here.
  ASSERT_TRUE(decrypt(bytes("key"), bytes("validate"), want, &body));
  EXPECT_EQ(body, bytes("hello world"));
}

TEST(Message, RoundTripOverSizes) {
  std::mt19937 rng(9);
  // Goes through every size from 1 to 70, then in steps of 97 up to 1040, so short bodies are
  // covered without gaps and longer ones by sample.
  for (std::size_t n = 1; n <= 1100; n += (n < 70 ? 1 : 97)) {
    const Bytes key = random_bytes(rng, 1 + rng() % 40);
    // Challenges here have at least eight bytes, since that is how many the mixing uses; the
    // lengths run from 8 to 27.
    const Bytes val = random_bytes(rng, 8 + rng() % 20);
    const Bytes data = random_bytes(rng, n);
    const Bytes msg = encrypt(key, val, rng(), data);
    ASSERT_EQ(msg.size(), kHeaderSize + n);
    Bytes body;
    ASSERT_TRUE(decrypt(key, val, msg, &body)) << n;
    ASSERT_EQ(body, data) << n;
  }
}

TEST(Message, OnlyFirstEightChallengeBytesCount) {
  const Bytes key = bytes("secret");
  const Bytes val = bytes("0123456789abcdef");
  const Bytes data = bytes("attack at dawn");
  const Bytes msg = encrypt(key, val, 42, data);
  Bytes body;

  Bytes tail_changed = val;
  // Indexes 8 and 15 are the first and last bytes beyond the eight that count, while index 7,
  // changed further down, is the last one that does.
  tail_changed[8] ^= 1;
  tail_changed[15] ^= 0xFF;
  ASSERT_TRUE(decrypt(key, tail_changed, msg, &body));
  EXPECT_EQ(body, data);
  ASSERT_TRUE(decrypt(key, Bytes(val.begin(), val.begin() + 8), msg, &body));
  EXPECT_EQ(body, data);

  Bytes head_changed = val;
  head_changed[7] ^= 1;
  // A different challenge is not reported as an error: decryption still returns kOk, and only the
  // resulting bytes differ.
  ASSERT_TRUE(decrypt(key, head_changed, msg, &body));
  EXPECT_NE(body, data);
}

TEST(Message, FillerBytesDoNotMatter) {
  const Bytes key = bytes("k");
  const Bytes val = bytes("challenge");
  const Bytes data = bytes("payload");
  Bytes msg = encrypt(key, val, 7, data);
  // The generated header has its length byte at 0 and its start byte at 6, so 1 to 5 are filler.
  // Changing 0 or 6 would move the body, and changing a byte from 7 to 22 would alter the random
  // bytes that go into the key.
  msg[1] ^= 0x11;
  msg[4] ^= 0x22;
  Bytes body;
  ASSERT_TRUE(decrypt(key, val, msg, &body));
  EXPECT_EQ(body, data);
}

TEST(Message, DecryptHeaderOnlyAndBadHeaders) {
  const Bytes key = bytes("k");
  const Bytes val(8, 1);
  Bytes body;
  // The two bytes announce a header of length 2 and no random bytes, so the message is complete
  // and its body is empty. That counts as success, unlike the truncated messages below.
  ASSERT_TRUE(decrypt(key, val, Bytes{236, 234}, &body));
  EXPECT_TRUE(body.empty());

  EXPECT_FALSE(decrypt(key, val, Bytes{}, &body));
  EXPECT_FALSE(decrypt(key, val, Bytes{236}, &body));
  EXPECT_FALSE(decrypt(key, val, Bytes(10, 255), &body));
}

TEST(Message, DecryptInPlace) {
  const Bytes key = bytes("key");
  const Bytes val = bytes("validate");
  const Bytes data = bytes("decoded where it lies");
  Bytes msg = encrypt(key, val, 1, data);
  std::size_t n = 0;
  // The output starts exactly where the encrypted body lies, and its capacity is the body size
  // alone, less than the whole message that the helper above provides.
  ASSERT_EQ(decrypt_message(key.data(), key.size(), val.data(), val.size(), msg.data(), msg.size(),
                            msg.data() + kHeaderSize, data.size(), &n),
            varkel::Status::kOk);
  EXPECT_EQ(Bytes(msg.begin() + kHeaderSize, msg.end()), data);
}

// ------------------------------------------------------------- sliced bodies

// Counts the checks and says stop at the stop-th (0: never).
struct Checks {
  int calls = 0;
  int stop = 0;
  static bool check(void* context) {
    Checks* c = static_cast<Checks*>(context);
    // The count goes up before the comparison, so the first call is number 1 and a stop of 0
    // matches none. With stop = 3 the calls return true, true, false.
    return ++c->calls != c->stop;
  }
};

TEST(Body, SlicesGiveTheBytesOfOnePassAndCheckBetweenFullSlices) {
  std::mt19937 rng(21);
  const Bytes key = random_bytes(rng, 300);  // longer than the random bytes
  const Bytes val = random_bytes(rng, 8);
  const Bytes rnd = random_bytes(rng, 255);
  const Bytes data = random_bytes(rng, 1000);
  // Both directions have the same signature, so one loop body tests them; a change to one
  // signature alone would break this list.
  for (auto run : {decrypt_body, encrypt_body}) {
    Bytes whole(data.size());
    ASSERT_EQ(run(key.data(), key.size(), val.data(), rnd.data(), rnd.size(), data.data(),
                  whole.data(), data.size(), nullptr),
              varkel::Status::kOk);
    // slice, checks: between full slices only, none after the last
    const struct {
      std::size_t slice;
      // For a nonzero slice the count is (1000 - 1) / slice, rounded down. Slices of 7 make 142
      // full ones, 994 bytes, and a last one of 6, so 142 checks; slices of 100 make ten, with 9
      // checks between them. A slice of 0 means one pass without checks.
      int checks;
    } cases[] = {{1, 999}, {7, 142}, {100, 9}, {999, 1}, {1000, 0}, {5000, 0}, {0, 0}};
    for (const auto& c : cases) {
      Checks checks;
      const Checkpoint cp{Checks::check, &checks, c.slice};
      Bytes sliced(data);  // in place
      ASSERT_EQ(run(key.data(), key.size(), val.data(), rnd.data(), rnd.size(), sliced.data(),
                    sliced.data(), sliced.size(), &cp),
                varkel::Status::kOk);
      EXPECT_EQ(sliced, whole) << c.slice;
      EXPECT_EQ(checks.calls, c.checks) << c.slice;
    }
    // Stopped at the third check: three slices done, the rest untouched.
    Checks checks;
    checks.stop = 3;
    const Checkpoint cp{Checks::check, &checks, 100};
    // The fill value marks what the run did not write: after three slices of 100, the last 700
    // bytes must still hold it.
    Bytes out(data.size(), 0xAA);
    EXPECT_EQ(run(key.data(), key.size(), val.data(), rnd.data(), rnd.size(), data.data(),
                  out.data(), data.size(), &cp),
              varkel::Status::kStopped);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), Bytes(whole.begin(), whole.begin() + 300));
    EXPECT_EQ(Bytes(out.begin() + 300, out.end()), Bytes(700, 0xAA));
  }
}

TEST(Buffer, SlicesOfATableGiveTheBytesOfOnePassAndCountWhatWasDone) {
  // A table of its own for each run, set up alike: the transform advances it.
  std::mt19937 rng(23);
  const Bytes id = random_bytes(rng, 8);
  const Bytes data = random_bytes(rng, 1000);
  using Whole = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
  const struct {
    Whole whole;
    decltype(&decode_buffer) sliced;
  } directions[] = {{varkel::cipher::decode, decode_buffer},
                    {varkel::cipher::encode, encode_buffer}};
  for (const auto& d : directions) {
    Bytes table(varkel::cipher::kTableSize), whole(data.size());
    varkel::cipher::schedule(table.data(), id.data(), id.size());
    // Kept so that every run can start from the same scheduled table; reusing the table as a run
    // left it would give other bytes.
    const Bytes keyed = table;
    d.whole(table.data(), data.data(), whole.data(), data.size());
    const Bytes after = table;
    for (std::size_t slice : {std::size_t{0}, std::size_t{7}, std::size_t{1000}}) {
      table = keyed;
      Checks checks;
      const Checkpoint cp{Checks::check, &checks, slice};
      Bytes out(data.size());
      std::size_t done = 0;
      ASSERT_EQ(d.sliced(table.data(), data.data(), out.data(), data.size(), &cp, &done),
                varkel::Status::kOk);
      EXPECT_EQ(out, whole) << slice;
      // The table must also end up as after one pass, which shows that its state is carried from
      // slice to slice, so that a later call could continue the stream.
      EXPECT_EQ(table, after) << slice;
      EXPECT_EQ(done, data.size()) << slice;
    }
    // Stopped at the second check: two slices done and counted, in place.
    table = keyed;
    Checks checks;
    checks.stop = 2;
    const Checkpoint cp{Checks::check, &checks, 64};
    Bytes out(data);
    std::size_t done = 0;
    // Here input and output are the same buffer, so the part after the stop is compared with the
    // original data rather than with a fill value.
    EXPECT_EQ(d.sliced(table.data(), out.data(), out.data(), out.size(), &cp, &done),
              varkel::Status::kStopped);
    EXPECT_EQ(done, 128u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), Bytes(whole.begin(), whole.begin() + 128));
    EXPECT_EQ(Bytes(out.begin() + 128, out.end()), Bytes(data.begin() + 128, data.end()));
  }
}

TEST(Body, ReadsNoMoreKeyThanRandomBytes) {
  // The key setup reads key[i % keylen] for i below the count of random
  // bytes: a key cut to that count gives the same bytes.
  std::mt19937 rng(22);
  const Bytes key = random_bytes(rng, 64);
  const Bytes val = random_bytes(rng, 8);
  const Bytes rnd = random_bytes(rng, 16);
  const Bytes data = random_bytes(rng, 40);
  Bytes full(data.size()), cut(data.size());
  ASSERT_EQ(decrypt_body(key.data(), key.size(), val.data(), rnd.data(), rnd.size(), data.data(),
                         full.data(), data.size(), nullptr),
            varkel::Status::kOk);
  const Bytes head(key.begin(), key.begin() + 16);
  // Passes a buffer of 16 bytes together with the full length of 64. With 16 random bytes, i % 64
  // is just i, so only key[0] to key[15] may be read; a read beyond them would leave the block of
  // head. Passing the length as 64 is the point of the test.
  ASSERT_EQ(decrypt_body(head.data(), key.size(), val.data(), rnd.data(), rnd.size(), data.data(),
                         cut.data(), data.size(), nullptr),
            varkel::Status::kOk);
  EXPECT_EQ(full, cut);
  // An empty key has its own status when there are random bytes to mix, since i % keylen has no
  // value for a length of 0.
  EXPECT_EQ(decrypt_body(key.data(), 0, val.data(), rnd.data(), rnd.size(), data.data(), cut.data(),
                         data.size(), nullptr),
            varkel::Status::kEmptyKey);
}

}  // namespace
