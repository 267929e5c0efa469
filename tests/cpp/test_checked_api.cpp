// The checks of the public functions: each refused call returns the status
// that names the failed check and leaves every output as it was. Buffers are
// heap blocks of exactly their length, so a sanitizer build reports any
// access beyond them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <varkel/varkel.h>

namespace {

using varkel::Status;
using namespace varkel::framing;
namespace cipher = varkel::cipher;
using Bytes = std::vector<std::uint8_t>;

// Output blocks are filled with this value before a call, and untouched_from later looks for it. A
// block built from given bytes does not hold the filler, so that check has no meaning for it.
constexpr std::uint8_t kUntouched = 0xA5;

// A heap block of exactly the given bytes, or of n untouched bytes.
class Block {
 public:
  // The bytes are copied into a block with no spare room, so the first byte past the end already
  // lies outside the allocation. A vector could hide such an access in its unused capacity.
  explicit Block(const Bytes& b) : n_(b.size()), p_(new std::uint8_t[n_]) {
    for (std::size_t i = 0; i < n_; ++i) p_[i] = b[i];
  }
  // With n equal to 0 the array is empty but its pointer is not null. Cases with an empty key or
  // no room therefore hand over a real pointer behind which no byte may be touched.
  explicit Block(std::size_t n) : n_(n), p_(new std::uint8_t[n]) {
    for (std::size_t i = 0; i < n; ++i) p_[i] = kUntouched;
  }
  // The pointer is writable even when the Block is const, so the loops below can declare their
  // output blocks const along with the inputs and still let the called function fill them.
  std::uint8_t* get() const { return p_.get(); }
  std::size_t size() const { return n_; }
  Bytes bytes() const { return Bytes(p_.get(), p_.get() + n_); }
  // Checks from the given position to the end. If that position is at or past the end there is
  // nothing to look at and the answer is true: from 12, a block of 40 has 28 bytes checked and a
  // block of 12 has none.
  bool untouched_from(std::size_t from) const {
    for (std::size_t i = from; i < n_; ++i) {
      if (p_[i] != kUntouched) return false;
    }
    return true;
  }

 private:
  // The length must stay declared before the pointer. Members are initialised in declaration
  // order, and the first constructor sizes its allocation from n_.
  std::size_t n_;
  std::unique_ptr<std::uint8_t[]> p_;
};

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives the message that other tests compare with or decrypt. It fixes the key "key", the
// challenge "validate" and the number 5, so a test that expects equal bytes has to encrypt with
// the same three values.
Bytes encrypted(const Bytes& data) {
  const Bytes key = bytes("key"), val = bytes("validate");
  Bytes msg(kHeaderSize + data.size());
  // A failed EXPECT is recorded and the function goes on. The ASSERT form returns without a value,
  // so it does not compile in a function that has to return one.
  EXPECT_EQ(encrypt_message(key.data(), key.size(), val.data(), val.size(), 5, data.data(),
                            data.size(), msg.data(), msg.size()),
            Status::kOk);
  return msg;
}

// ----------------------------------------------------------- whole messages

TEST(CheckedDecrypt, EachCheckAndTheRoomAroundTheBody) {
  // Twelve bytes of body give a message of 35, and the rooms of 0, 11, 12 and 40 in the cases are
  // chosen around that 12.
  const Bytes body = bytes("twelve bytes");
  const Bytes good = encrypted(body);
  struct Case {
    const char* what;
    Bytes key, validate, msg;
    std::size_t room;
    Status want;
    std::size_t want_len;  // reported on kOk and kShortOutput
  };
  // In these messages 236 and 234 in the first two bytes announce no random bytes, and 234 ^ 3
  // announces three. The message {236, 234 ^ 3, 1, 2} would need 2 + 3 = 5 bytes and has 4.
  // Decryption refuses an empty key even for the header-only message, where no random byte would
  // be mixed with it; setup_key, tested below, accepts that.
  const Case cases[] = {
      {"empty key", {}, bytes("validate"), good, 64, Status::kEmptyKey, 0},
      {"empty key, header-only message",
       {},
       bytes("validate"),
       {236, 234},
       8,
       Status::kEmptyKey,
       0},
      {"three-byte challenge", bytes("key"), bytes("val"), good, 64, Status::kShortChallenge, 0},
      {"seven-byte challenge", bytes("key"), bytes("validat"), good, 64, Status::kShortChallenge,
       0},
      {"empty message", bytes("key"), bytes("validate"), {}, 64, Status::kShortMessage, 0},
      {"one byte", bytes("key"), bytes("validate"), {236}, 64, Status::kShortMessage, 0},
      {"one random byte short",
       bytes("key"),
       bytes("validate"),
       {236, 234 ^ 3, 1, 2},
       64,
       Status::kShortMessage,
       0},
      {"header beyond the message", bytes("key"), bytes("validate"), Bytes(10, 255), 64,
       Status::kShortMessage, 0},
      {"no room", bytes("key"), bytes("validate"), good, 0, Status::kShortOutput, 12},
      {"one byte short of the body", bytes("key"), bytes("validate"), good, 11,
       Status::kShortOutput, 12},
      {"exact room", bytes("key"), bytes("validate"), good, 12, Status::kOk, 12},
      {"more room than the body", bytes("key"), bytes("validate"), good, 40, Status::kOk, 12},
      {"header only, no room needed",
       bytes("key"),
       bytes("validate"),
       {236, 234},
       0,
       Status::kOk,
       0},
  };
  for (const Case& c : cases) {
    const Block key(c.key), val(c.validate), msg(c.msg), out(c.room);
    // A length that no case can produce, so a call that leaves len alone can be told from one that
    // writes 0.
    std::size_t len = 999;
    EXPECT_EQ(decrypt_message(key.get(), key.size(), val.get(), val.size(), msg.get(), msg.size(),
                              out.get(), out.size(), &len),
              c.want)
        << c.what;
    // Two outcomes report the body length: success, and too little room, where the caller needs it
    // to allocate. After any other refusal len must still be 999.
    const bool reports = c.want == Status::kOk || c.want == Status::kShortOutput;
    EXPECT_EQ(len, reports ? c.want_len : 999u) << c.what;
    if (c.want == Status::kOk) {
      EXPECT_TRUE(out.untouched_from(c.want_len)) << c.what;
      // The body is compared only for the full message. The header-only case also succeeds, but
      // its output block has no bytes, and reading 12 from it would run past the end.
      if (c.msg == good) EXPECT_EQ(Bytes(out.get(), out.get() + 12), body) << c.what;
    } else {
      EXPECT_TRUE(out.untouched_from(0)) << c.what;
    }
  }
}

// The length pointer is optional both when the call is refused and when it succeeds. A room of 2
// for the three bytes of "abc" is refused first, and the same block then takes the body with a
// room of 3.
TEST(CheckedDecrypt, LengthMayBeLeftUnreported) {
  const Bytes key = bytes("key"), val = bytes("validate"), msg = encrypted(bytes("abc"));
  Block out(3);
  EXPECT_EQ(decrypt_message(key.data(), key.size(), val.data(), val.size(), msg.data(), msg.size(),
                            out.get(), 2, nullptr),
            Status::kShortOutput);
  EXPECT_EQ(decrypt_message(key.data(), key.size(), val.data(), val.size(), msg.data(), msg.size(),
                            out.get(), 3, nullptr),
            Status::kOk);
  EXPECT_EQ(out.bytes(), bytes("abc"));
}

TEST(CheckedEncrypt, EachCheckAndTheRoomForTheMessage) {
  const Bytes data = bytes("payload");  // a message of 30 bytes
  struct Case {
    const char* what;
    Bytes key, validate;
    std::size_t room;
    Status want;
  };
  // The data is 7 bytes, so 23 + 7 = 30 are needed. A room of 23 holds the header and nothing
  // more, and 29 lacks the last body byte. In both cases not even the header may be written, which
  // the loop checks from position 0.
  const Case cases[] = {
      {"empty key", {}, bytes("validate"), 64, Status::kEmptyKey},
      {"three-byte challenge", bytes("key"), bytes("val"), 64, Status::kShortChallenge},
      {"empty challenge", bytes("key"), {}, 64, Status::kShortChallenge},
      {"no room", bytes("key"), bytes("validate"), 0, Status::kShortOutput},
      {"room for the header only", bytes("key"), bytes("validate"), 23, Status::kShortOutput},
      {"one byte short", bytes("key"), bytes("validate"), 29, Status::kShortOutput},
      {"exact room", bytes("key"), bytes("validate"), 30, Status::kOk},
      {"more room", bytes("key"), bytes("validate"), 33, Status::kOk},
  };
  for (const Case& c : cases) {
    const Block key(c.key), val(c.validate), in(data), out(c.room);
    EXPECT_EQ(encrypt_message(key.get(), key.size(), val.get(), val.size(), 5, in.get(), in.size(),
                              out.get(), out.size()),
              c.want)
        << c.what;
    if (c.want == Status::kOk) {
      // Equality holds because the call above uses the same key, challenge and number 5 as
      // encrypted().
      EXPECT_EQ(Bytes(out.get(), out.get() + 30), encrypted(data)) << c.what;
      EXPECT_TRUE(out.untouched_from(30)) << c.what;
    } else {
      EXPECT_TRUE(out.untouched_from(0)) << c.what;
    }
  }
}

// A length whose message size does not fit a size_t is refused before any
// byte is read or written.
TEST(CheckedEncrypt, LengthThatWrapsTheMessageSize) {
  const Bytes key = bytes("key"), val = bytes("validate");
  Block out(64);
  // Each length makes 23 + len wrap to a small number that would seem to fit the 64-byte block:
  // the largest value gives 22, one less gives 21, and 22 less gives exactly 0. That last one is
  // the shortest length that wraps. The data pointer is null, so an attempt to read would fail at
  // once. The braces around 0 and 1 give the list a single element type.
  for (std::size_t back : {std::size_t{0}, std::size_t{1}, kHeaderSize - 1}) {
    const std::size_t len = std::numeric_limits<std::size_t>::max() - back;
    EXPECT_EQ(encrypt_message(key.data(), key.size(), val.data(), val.size(), 5, nullptr, len,
                              out.get(), out.size()),
              Status::kShortOutput)
        << back;
  }
  EXPECT_TRUE(out.untouched_from(0));
}

// The data already lies where its encoded form will go, 23 bytes into the buffer. Writing the
// header must leave it intact, and each body byte has to be read before it is overwritten.
TEST(CheckedEncrypt, InPlaceAfterTheHeader) {
  const Bytes data = bytes("encoded where it lies");
  Bytes buf(kHeaderSize);
  buf.insert(buf.end(), data.begin(), data.end());
  const Bytes key = bytes("key"), val = bytes("validate");
  ASSERT_EQ(encrypt_message(key.data(), key.size(), val.data(), val.size(), 5,
                            buf.data() + kHeaderSize, data.size(), buf.data(), buf.size()),
            Status::kOk);
  EXPECT_EQ(buf, encrypted(data));
}

// Of a long key (and, for the header, a long challenge) only as many bytes are
// read as the contract names: buffers of exactly that many bytes, with the
// full lengths, give the full key's results (and a sanitizer build reports a
// read past them).
TEST(CheckedBounds, KeyAndChallengeReadOnlyAsFarAsPromised) {
  Bytes long_key(300), long_val(40);
  // The cast keeps the low byte, so the pattern runs on past 255: i = 37 gives 259, stored as 3.
  // Varied bytes make a read at a wrong index show up in the result.
  for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < long_val.size(); ++i) long_val[i] = static_cast<std::uint8_t>(i * 5);
  const Bytes data = bytes("bounded reads");
  Bytes want_msg(kHeaderSize + data.size());
  ASSERT_EQ(encrypt_message(long_key.data(), 300, long_val.data(), 40, 9, data.data(), data.size(),
                            want_msg.data(), want_msg.size()),
            Status::kOk);
  // The block holds only the first 23 key bytes while the calls still state a length of 300.
  // Lengths thus stay as in the reference call, and a read of key byte 23 or beyond leaves the
  // allocation.
  const Block key23(Bytes(long_key.begin(), long_key.begin() + kHeaderSize));
  const Block val23(Bytes(long_val.begin(), long_val.begin() + kHeaderSize));
  Block msg(want_msg.size());
  ASSERT_EQ(encrypt_message(key23.get(), 300, val23.get(), 40, 9, data.data(), data.size(),
                            msg.get(), msg.size()),
            Status::kOk);
  EXPECT_EQ(msg.bytes(), want_msg);

  // A message with all 255 random bytes, decrypted through a 255-byte key.
  Bytes big(2 + 255 + 4, 1);
  big[0] = 236;
  big[1] = 234 ^ 255;
  Bytes want_body(4), body(4);
  std::size_t n = 0;
  ASSERT_EQ(decrypt_message(long_key.data(), 300, long_val.data(), 8, big.data(), big.size(),
                            want_body.data(), 4, &n),
            Status::kOk);
  const Block key255(Bytes(long_key.begin(), long_key.begin() + kMaxRandomBytes));
  // The reference call above states a challenge length of 8 and the call below states 40, with
  // only eight bytes behind the pointer. Equal bodies show that decryption uses nothing of the
  // challenge after the eighth byte.
  const Block val8(Bytes(long_val.begin(), long_val.begin() + kChallengeCells));
  ASSERT_EQ(decrypt_message(key255.get(), 300, val8.get(), 40, big.data(), big.size(), body.data(),
                            4, &n),
            Status::kOk);
  EXPECT_EQ(body, want_body);

  // The batches read as the single calls do.
  const ByteSpan val_span{val23.get(), 40};
  const ByteSpan data_span{data.data(), data.size()};
  Block batch_msg(want_msg.size());
  const OutSpan msg_out{batch_msg.get(), batch_msg.size()};
  // A batch of one challenge and one piece of data, given the number 9 used above, must produce
  // the same message as the single call.
  ASSERT_EQ(encrypt_many(key23.get(), 300, &val_span, 1, 9, &data_span, 1, &msg_out, nullptr),
            Status::kOk);
  EXPECT_EQ(batch_msg.bytes(), want_msg);
  const ByteSpan big_span{big.data(), big.size()};
  const ByteSpan val8_span{val8.get(), 40};
  const OutSpan body_out{body.data(), body.size()};
  ASSERT_EQ(
      decrypt_many(key255.get(), 300, &val8_span, 1, &big_span, 1, &body_out, nullptr, nullptr),
      Status::kOk);
  EXPECT_EQ(body, want_body);
}

// ------------------------------------------------------------ the steps

TEST(CheckedSteps, KeyNeededOnlyWhenARandomByteIsMixed) {
  // Exactly eight bytes, because mix_challenge and setup_key take the challenge without a length
  // and the caller must supply all of it.
  const Bytes val = bytes("ABCDEFGH");
  const Block rnd(Bytes{1, 2, 3});
  const Block empty_key(std::size_t{0});

  Block mixed(val);
  // The challenge is changed in place, so a refusal has to come before the first write. The bytes
  // are compared with the original after the call.
  EXPECT_EQ(mix_challenge(empty_key.get(), 0, mixed.get(), rnd.get(), rnd.size()),
            Status::kEmptyKey);
  EXPECT_EQ(mixed.bytes(), val);
  // With a count of 0 there is no random byte to combine with the key, so an empty key is no
  // obstacle and the challenge stays as it was.
  EXPECT_EQ(mix_challenge(empty_key.get(), 0, mixed.get(), rnd.get(), 0), Status::kOk);
  EXPECT_EQ(mixed.bytes(), val);

  Block table(cipher::kTableSize);
  EXPECT_EQ(setup_key(table.get(), empty_key.get(), 0, val.data(), rnd.get(), rnd.size()),
            Status::kEmptyKey);
  EXPECT_TRUE(table.untouched_from(0));
  // With no random bytes the table is the schedule of the challenge itself.
  EXPECT_EQ(setup_key(table.get(), empty_key.get(), 0, val.data(), rnd.get(), 0), Status::kOk);
  Block want(cipher::kTableSize);
  cipher::schedule(want.get(), val.data(), val.size());
  EXPECT_EQ(table.bytes(), want.bytes());
}

TEST(CheckedSteps, HeaderNeedsAKeyByteAndAChallengeByte) {
  const Block one(Bytes{7});
  const Block none(std::size_t{0});
  struct Case {
    const char* what;
    // The cases refer to the two blocks and do not hold copies, since a Block owns its memory
    // through a unique_ptr and cannot be copied. The blocks must therefore outlive the array.
    const Block& key;
    const Block& val;
    Status want;
  };
  // One byte of each is enough for a header, while whole messages need eight challenge bytes. When
  // both are empty the key is reported, which fixes the order of the two checks.
  const Case cases[] = {
      {"empty key", none, one, Status::kEmptyKey},
      {"empty challenge", one, none, Status::kShortChallenge},
      {"both empty", none, none, Status::kEmptyKey},
      {"one byte each", one, one, Status::kOk},
  };
  for (const Case& c : cases) {
    Block header(kHeaderSize);
    EXPECT_EQ(make_header(header.get(), 0, c.key.get(), c.key.size(), c.val.get(), c.val.size()),
              c.want)
        << c.what;
    // One comparison covers both outcomes: a refused call must leave all 23 filler bytes, and an
    // accepted one must have changed at least one of them.
    EXPECT_EQ(header.untouched_from(0), c.want != Status::kOk) << c.what;
  }
}

TEST(CheckedSteps, DrawNeedsAReadPositionInsideTheIdentifier) {
  std::uint8_t perm[cipher::kPermutationSize];
  for (int x = 0; x < 256; ++x) perm[x] = static_cast<std::uint8_t>(x);
  const Block id3(Bytes{5, 6, 7});
  const Block none(std::size_t{0});
  struct Case {
    const char* what;
    const Block& id;
    std::uint64_t cnt;
    std::size_t n2;
    Status want;
  };
  // For a three-byte identifier the valid read positions are 0 to 2. The largest size_t is
  // included because a check that first adds 1 to the position would wrap to 0 and accept it. A
  // count of 0 passes even with an empty identifier and position 9.
  const Case cases[] = {
      {"empty identifier", none, 5, 0, Status::kEmptyIdentifier},
      {"position at the end", id3, 5, 3, Status::kBadPosition},
      {"position far beyond", id3, 5, std::numeric_limits<std::size_t>::max(),
       Status::kBadPosition},
      {"last position", id3, 5, 2, Status::kOk},
      {"cnt 0 reads nothing, so needs nothing", none, 0, 9, Status::kOk},
  };
  for (const Case& c : cases) {
    // Starting values that stand out, so the checks below can see which of the three in-out
    // arguments a call has written.
    std::uint64_t n1 = 1234, index = 777;
    std::size_t n2 = c.n2;
    EXPECT_EQ(cipher::draw_index(perm, c.cnt, c.id.get(), c.id.size(), n1, n2, index), c.want)
        << c.what;
    if (c.want == Status::kOk && c.cnt != 0) {
      // The count itself is a valid result, so the range has cnt + 1 values, while the read
      // position must stay strictly below the identifier length.
      EXPECT_LE(index, c.cnt) << c.what;
      EXPECT_LT(n2, c.id.size()) << c.what;
    } else {
      // Count 0 writes an index of 0, whereas a refused call leaves the 777. The running value and
      // the read position stay put in both cases.
      EXPECT_EQ(index, c.want == Status::kOk ? 0u : 777u) << c.what;
      EXPECT_EQ(n1, 1234u) << c.what;
      EXPECT_EQ(n2, c.n2) << c.what;
    }
  }
}

TEST(Status, EveryStatusHasItsOwnText) {
  const Status all[] = {Status::kOk,           Status::kEmptyKey,    Status::kShortChallenge,
                        Status::kShortMessage, Status::kShortOutput, Status::kEmptyIdentifier,
                        Status::kBadPosition,  Status::kFinalized,   Status::kStopped,
                        Status::kBadCount};
  std::set<std::string> texts;
  // Equal texts collapse in the set, so ten statuses must leave ten entries. A new status has to
  // be added to the array by hand to be covered.
  for (Status s : all) texts.insert(varkel::status_text(s));
  EXPECT_EQ(texts.size(), sizeof all / sizeof all[0]);
  // A value outside the enumeration must not borrow the text of a real status, or a log could name
  // the wrong failure.
  EXPECT_EQ(texts.count(varkel::status_text(static_cast<Status>(99))), 0u);
}

// The string others read and the numbers CMake reads are one version.
TEST(Version, StringSpellsTheNumbers) {
  EXPECT_EQ(std::string(VARKEL_VERSION_STRING), std::to_string(VARKEL_VERSION_MAJOR) + "." +
                                                    std::to_string(VARKEL_VERSION_MINOR) + "." +
                                                    std::to_string(VARKEL_VERSION_PATCH));
}

}  // namespace
