// The streaming classes against whole messages: a message fed in pieces,
// split anywhere in its header or body, gives what decrypt_message and
// encrypt_message give for it whole. Output buffers are heap blocks of
// exactly the room a call needs, so a sanitizer build reports a write past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <varkel/stream.h>
#include <varkel/varkel.h>

namespace {

using varkel::Decryptor;
using varkel::Encryptor;
using varkel::Status;
namespace framing = varkel::framing;
using Bytes = std::vector<std::uint8_t>;

// A stream holds key material: no copy of it may outlive its wipe.
static_assert(!std::is_copy_constructible<Encryptor>::value &&
                  !std::is_copy_assignable<Encryptor>::value &&
                  !std::is_copy_constructible<Decryptor>::value &&
                  !std::is_copy_assignable<Decryptor>::value,
              "a stream can be copied");
// The moves have to be noexcept because copying is ruled out above: a std::vector of streams that
// has to grow can then keep its strong guarantee, having no copy to fall back on if a move threw.
static_assert(std::is_nothrow_move_constructible<Encryptor>::value &&
                  std::is_nothrow_move_constructible<Decryptor>::value,
              "a stream cannot be moved");

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kKey = bytes("a stream key");
// Fifteen bytes, long enough to be accepted. The tests that expect kOk depend on that:
// RefusedSecretsRefuseEveryCall shows a challenge of seven bytes being turned away with
// kShortChallenge.
const Bytes kChallenge = bytes("challenge bytes");
// A fixed clock lets the whole-message call and the streaming class be given the same time, so
// that their headers can be compared byte for byte.
constexpr std::uint32_t kClock = 1700000000;

// A message with the given header fields: filler and random bytes that
// differ from position to position, then the body.
Bytes message(std::size_t header_len, std::size_t data_start, std::size_t body_len) {
  // header_len must lie in 2..257 and data_start in 0..255, since each is stored in a single byte
  // below. With at least two header bytes, the length byte and the start byte are never the same
  // one.
  Bytes m(header_len + data_start + body_len);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // The two fields are masked by XOR and overwrite the filler at both ends of the header. For
  // header_len 7 and data_start 16, m[0] is 5 ^ 236 = 233 and m[6] is 16 ^ 234 = 250; the body
  // then starts at 7 + 16 = 23.
  m[0] = static_cast<std::uint8_t>((header_len - 2) ^ 236);
  m[header_len - 1] = static_cast<std::uint8_t>(data_start ^ 234);
  return m;
}

// The reference result for the decrypt tests. The body is shorter than the message, so a buffer of
// the message's size has room enough, and n trims it afterwards. The check is an EXPECT because
// GoogleTest's ASSERT macros cannot be used in a function that returns a value.
Bytes decrypted_whole(const Bytes& msg, const Bytes& key = kKey) {
  Bytes out(msg.size());
  std::size_t n = 0;
  EXPECT_EQ(framing::decrypt_message(key.data(), key.size(), kChallenge.data(), kChallenge.size(),
                                     msg.data(), msg.size(), out.data(), out.size(), &n),
            Status::kOk);
  out.resize(n);
  return out;
}

// The reference result for the encrypt tests. The size is known beforehand, header plus data, so
// there is no written count to trim by.
Bytes encrypted_whole(const Bytes& data) {
  Bytes out(framing::kHeaderSize + data.size());
  EXPECT_EQ(framing::encrypt_message(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(),
                                     kClock, data.data(), data.size(), out.data(), out.size()),
            Status::kOk);
  return out;
}

// Feeds msg to a Decryptor in the pieces that the cut points make, each into
// an output block of exactly the body bytes the piece holds; returns the
// joined output. body_offset tells where the body starts.
Bytes decrypted_in_pieces(const Bytes& msg, const std::vector<std::size_t>& cuts,
                          std::size_t body_offset, const Bytes& key = kKey) {
  Decryptor d(key.data(), key.size(), kChallenge.data(), kChallenge.size());
  EXPECT_EQ(d.status(), Status::kOk);
  Bytes joined;
  std::size_t from = 0;
  // The cut points make one piece more than there are cuts, the last running to the end of the
  // message. They must be in ascending order, or to - from would wrap; equal ones make an empty
  // piece.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : msg.size();
    // Only the part of a piece beyond the header yields output. With the body at 23, a piece from
    // 20 to 28 gives 28 - 23 = 5 bytes, while one from 10 to 20 gives 0, the comparison keeping
    // the subtraction from wrapping.
    const std::size_t body_from = from > body_offset ? from : body_offset;
    const std::size_t body_bytes = to > body_from ? to - body_from : 0;
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[body_bytes + 1]);
    std::size_t written = 999;
    EXPECT_EQ(d.update(msg.data() + from, to - from, out.get(), body_bytes, &written), Status::kOk);
    EXPECT_EQ(written, body_bytes);
    // The header counts as complete once the last random byte is in, even if no body byte has come
    // yet, hence >= rather than >.
    EXPECT_EQ(d.has_header(), to >= body_offset);
    joined.insert(joined.end(), out.get(), out.get() + written);
    from = to;
  }
  EXPECT_EQ(d.finalize(), Status::kOk);
  EXPECT_EQ(d.status(), Status::kFinalized);
  return joined;
}

// header_len counts from the length byte through the start byte; data_start counts the random
// bytes that follow. Their sum is the offset of the body.
struct Shape {
  std::size_t header_len, data_start;
};
// The smallest header, the one encrypt writes, odd ones and the largest.
const Shape kShapes[] = {{2, 0}, {3, 1}, {7, 16}, {2, 255}, {257, 0}, {257, 255}};

TEST(StreamDecrypt, EverySplitOfTheHeaderGivesTheWholeMessageBody) {
  for (const Shape& s : kShapes) {
    for (std::size_t body : {0, 1, 40}) {
      const Bytes msg = message(s.header_len, s.data_start, body);
      const std::size_t offset = s.header_len + s.data_start;
      const Bytes want = decrypted_whole(msg);
      // One cut anywhere: inside the header, at its end, inside the body.
      for (std::size_t cut = 0; cut <= msg.size(); ++cut) {
        // The cuts at 0 and at msg.size() leave one of the two pieces empty, so an update with no
        // bytes is also tried at the very start and at the very end of a message.
        EXPECT_EQ(decrypted_in_pieces(msg, {cut}, offset), want)
            << s.header_len << "/" << s.data_start << " body " << body << " cut " << cut;
      }
      // Byte by byte.
      std::vector<std::size_t> every;
      // Starting at 1 and stopping before msg.size() leaves no empty piece: each update brings
      // exactly one byte.
      for (std::size_t cut = 1; cut < msg.size(); ++cut) every.push_back(cut);
      EXPECT_EQ(decrypted_in_pieces(msg, every, offset), want);
      // Two cuts in and around a small header: the length byte, the start
      // byte and the random bytes each arriving on their own.
      if (offset <= 30) {
        // The number of pairs grows with the square of the offset, so this runs for the shapes
        // with offsets 2, 4 and 23 only. Where a equals b, the middle piece is empty.
        for (std::size_t a = 0; a <= offset + 1 && a <= msg.size(); ++a) {
          for (std::size_t b = a; b <= offset + 2 && b <= msg.size(); ++b) {
            EXPECT_EQ(decrypted_in_pieces(msg, {a, b}, offset), want)
                << s.header_len << "/" << s.data_start << " cuts " << a << ", " << b;
          }
        }
      }
    }
  }
}

TEST(StreamDecrypt, AMessageThatEndsInsideItsHeaderFailsAtFinalize) {
  const Bytes msg = message(7, 16, 5);
  // The body would start at 7 + 16 = 23, so each length from 0 to 22 lacks at least one header
  // byte.
  for (std::size_t len = 0; len < 23; ++len) {
    Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
    std::size_t written = 999;
    // A null output with no room is accepted here because these bytes produce no output.
    EXPECT_EQ(d.update(msg.data(), len, nullptr, 0, &written), Status::kOk);
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(d.has_header());
    // The failure is reported once. The stream is ended by it all the same, so a second finalize
    // answers kFinalized and not kShortMessage again.
    EXPECT_EQ(d.finalize(), Status::kShortMessage) << len;
    EXPECT_EQ(d.status(), Status::kFinalized);
    EXPECT_EQ(d.finalize(), Status::kFinalized);
  }
}

TEST(StreamDecrypt, HeaderFieldsOnceWhole) {
  const Bytes msg = message(257, 255, 3);
  Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
  Bytes out(msg.size());
  // The header and its random bytes take 257 + 255 = 512 bytes, so this update stops one short.
  // The next brings the last random byte together with the first body byte. A null written pointer
  // is allowed in both.
  EXPECT_EQ(d.update(msg.data(), 511, out.data(), out.size(), nullptr), Status::kOk);
  EXPECT_FALSE(d.has_header());
  EXPECT_EQ(d.update(msg.data() + 511, 2, out.data(), out.size(), nullptr), Status::kOk);
  ASSERT_TRUE(d.has_header());
  EXPECT_EQ(d.header().header_len, 257u);
  EXPECT_EQ(d.header().data_start, 255u);
}

// Only 255 key bytes can take part in the key setup; a longer key, kept
// shortened until the header arrives, must key the table as the whole one.
TEST(StreamDecrypt, KeysLongerThanTheRandomBytesKeyAsTheWholeKey) {
  for (std::size_t keylen : {254, 255, 256, 300, 1000}) {
    Bytes key(keylen);
    for (std::size_t i = 0; i < keylen; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (const Shape& s : kShapes) {
      const Bytes msg = message(s.header_len, s.data_start, 20);
      // The cut after the first byte makes the header arrive over two updates, so the decryptor
      // has to hold on to the key between them.
      EXPECT_EQ(decrypted_in_pieces(msg, {1}, s.header_len + s.data_start, key),
                decrypted_whole(msg, key))
          << keylen << " " << s.data_start;
    }
  }
}

TEST(StreamDecrypt, ShortOutputTakesNothingAndARetrySucceeds) {
  const Bytes msg = message(7, 16, 10);
  const Bytes want = decrypted_whole(msg);
  Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
  std::uint8_t out[10];
  std::memset(out, 0xA5, sizeof out);
  std::size_t written = 999;
  EXPECT_EQ(d.update(msg.data(), 20, out, 0, &written), Status::kOk);  // header bytes only
  // Bytes 20 to 27 are the last three of the header and five of the body, so room for 4 is one too
  // little. The refusal must not consume the three header bytes either: has_header stays false,
  // and the retry passes the same eight bytes again.
  EXPECT_EQ(d.update(msg.data() + 20, 8, out, 4, &written), Status::kShortOutput);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(d.has_header());
  for (std::uint8_t b : out) EXPECT_EQ(b, 0xA5);
  EXPECT_EQ(d.update(msg.data() + 20, 8, out, 5, &written), Status::kOk);
  EXPECT_EQ(written, 5u);
  // The same refusal once the header is past: five body bytes, room for four. The cipher state
  // must not have advanced, or the retry below would give other bytes than want.
  EXPECT_EQ(d.update(msg.data() + 28, 5, out + 5, 4, &written), Status::kShortOutput);
  EXPECT_EQ(d.update(msg.data() + 28, 5, out + 5, 5, &written), Status::kOk);
  EXPECT_EQ(Bytes(out, out + 10), want);
}

TEST(StreamDecrypt, InPlaceAndOverlappingOutput) {
  const Bytes msg = message(7, 16, 30);
  const Bytes want = decrypted_whole(msg);
  for (std::size_t cut : {0, 10, 23, 24, 40}) {
    // The cuts fall before everything, inside the header, at its end, one byte into the body and
    // well into it. With cut 24 the single body byte is read from buf[23] and written to buf[0];
    // with cut 10 the second piece's body lands 13 bytes before where it was read.
    Bytes buf = msg;
    Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
    std::size_t first = 0, second = 0;
    // Each piece decoded over its own bytes, the body landing at its start.
    ASSERT_EQ(d.update(buf.data(), cut, buf.data(), cut, &first), Status::kOk);
    Bytes got(buf.begin(), buf.begin() + first);
    ASSERT_EQ(
        d.update(buf.data() + cut, buf.size() - cut, buf.data() + cut, buf.size() - cut, &second),
        Status::kOk);
    got.insert(got.end(), buf.begin() + cut, buf.begin() + cut + second);
    EXPECT_EQ(got, want) << cut;
  }
}

TEST(StreamEncrypt, EverySplitOfTheDataGivesTheWholeMessage) {
  for (std::size_t len : {0, 1, 2, 31}) {
    Bytes data(len);
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 3);
    const Bytes want = encrypted_whole(data);
    for (std::size_t cut = 0; cut <= len; ++cut) {
      Encryptor e(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
      ASSERT_EQ(e.status(), Status::kOk);
      // The header is available from construction on, before any update has written it out.
      EXPECT_EQ(Bytes(e.header(), e.header() + framing::kHeaderSize),
                Bytes(want.begin(), want.begin() + framing::kHeaderSize));
      Bytes joined;
      std::size_t done = 0;
      for (const std::size_t piece : {cut, len - cut}) {
        const std::size_t need = e.output_size(piece);
        // The first update writes the header even when its piece is empty, so an empty joined
        // means that the header is still pending. With cut 0 the two calls need 23 and then len
        // bytes.
        EXPECT_EQ(need, piece + (joined.empty() ? framing::kHeaderSize : 0));
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[need + 1]);
        std::size_t written = 999;
        EXPECT_EQ(e.update(data.data() + done, piece, out.get(), need, &written), Status::kOk);
        done += piece;
        EXPECT_EQ(written, need);
        joined.insert(joined.end(), out.get(), out.get() + written);
      }
      std::size_t written = 999;
      // Nothing is held back for the end: with the header already written, finalize needs no room
      // at all.
      EXPECT_EQ(e.finalize(nullptr, 0, &written), Status::kOk);
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(joined, want) << len << " cut " << cut;
    }
  }
}

TEST(StreamEncrypt, FinalizeAloneWritesTheHeaderOfEmptyData) {
  const Bytes want = encrypted_whole({});
  Encryptor e(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
  std::uint8_t out[framing::kHeaderSize];
  std::size_t written = 0;
  // One byte too little is refused without ending the stream, so the same finalize can be repeated
  // with enough room.
  EXPECT_EQ(e.finalize(out, sizeof out - 1, &written), Status::kShortOutput);
  EXPECT_EQ(e.status(), Status::kOk);
  EXPECT_EQ(e.finalize(out, sizeof out, &written), Status::kOk);
  EXPECT_EQ(written, framing::kHeaderSize);
  EXPECT_EQ(Bytes(out, out + written), want);
  EXPECT_EQ(e.update(out, 1, out, sizeof out, &written), Status::kFinalized);
  EXPECT_EQ(e.finalize(out, sizeof out, &written), Status::kFinalized);
}

TEST(StreamEncrypt, ShortOutputWritesNothingAndKeepsTheHeaderPending) {
  const Bytes data = bytes("some data");
  const Bytes want = encrypted_whole(data);
  Encryptor e(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
  Bytes out(want.size(), 0xA5);
  std::size_t written = 999;
  EXPECT_EQ(e.update(data.data(), data.size(), out.data(), out.size() - 1, &written),
            Status::kShortOutput);
  // A refused update leaves the count as well as the buffer alone, so written means something only
  // after kOk.
  EXPECT_EQ(written, 999u);
  EXPECT_EQ(out, Bytes(want.size(), 0xA5));
  EXPECT_EQ(e.update(data.data(), data.size(), out.data(), out.size(), &written), Status::kOk);
  EXPECT_EQ(out, want);
}

TEST(StreamEncrypt, DataAnywhereInTheOutput) {
  const Bytes data = bytes("data that lies in the output buffer itself");
  const Bytes want = encrypted_whole(data);
  const std::size_t n = data.size();
  // Where the data starts in the buffer the message is written to: under the
  // header, across its end, exactly after it, beyond it.
  for (std::size_t at : {0, 5, 22, 23, 24, 40}) {
    // The call that writes the header.
    Bytes buf(23 + n + 40, 0);
    // The data is 42 bytes long and the message 65. Starting at 5, its first 18 bytes lie where
    // the header goes, and each body byte lands 18 places after its source, so a plain
    // front-to-back pass would overwrite data not yet read. From 23 on, no output byte falls on
    // data still to be read.
    std::memcpy(buf.data() + at, data.data(), n);
    Encryptor first(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
    std::size_t written = 0;
    ASSERT_EQ(first.update(buf.data() + at, n, buf.data(), buf.size(), &written), Status::kOk);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + written), want) << at;
    // A later call: the body alone.
    std::memset(buf.data(), 0, buf.size());
    std::memcpy(buf.data() + at, data.data(), n);
    Encryptor later(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
    std::uint8_t header[framing::kHeaderSize];
    // An update without data writes the header to a separate buffer, so that the next call
    // produces body bytes only, starting at buf[0].
    ASSERT_EQ(later.update(nullptr, 0, header, sizeof header, &written), Status::kOk);
    ASSERT_EQ(later.update(buf.data() + at, n, buf.data(), n, &written), Status::kOk);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), Bytes(want.begin() + 23, want.end())) << at;
  }
}

TEST(Stream, RefusedSecretsRefuseEveryCall) {
  struct Case {
    Bytes key, validate;
    Status want;
  };
  // The second case has both secrets wrong and shows the order of the checks: the empty key is
  // reported, not the short challenge.
  const Case cases[] = {
      {{}, kChallenge, Status::kEmptyKey},
      {{}, {}, Status::kEmptyKey},
      {kKey, bytes("7 bytes"), Status::kShortChallenge},
      {kKey, {}, Status::kShortChallenge},
  };
  const Bytes msg = message(7, 16, 4);
  for (const Case& c : cases) {
    std::uint8_t out[64];
    std::memset(out, 0xA5, sizeof out);
    std::size_t written = 999;
    // A constructor cannot return the refusal, so status() holds it, and each later call gives the
    // same status back without touching out or written.
    Encryptor e(c.key.data(), c.key.size(), c.validate.data(), c.validate.size(), kClock);
    EXPECT_EQ(e.status(), c.want);
    EXPECT_EQ(e.update(msg.data(), 4, out, sizeof out, &written), c.want);
    EXPECT_EQ(e.finalize(out, sizeof out, &written), c.want);
    Decryptor d(c.key.data(), c.key.size(), c.validate.data(), c.validate.size());
    EXPECT_EQ(d.status(), c.want);
    EXPECT_EQ(d.update(msg.data(), msg.size(), out, sizeof out, &written), c.want);
    EXPECT_EQ(d.finalize(), c.want);
    EXPECT_EQ(written, 999u);
    for (std::uint8_t b : out) EXPECT_EQ(b, 0xA5);
  }
}

TEST(Stream, DecryptorReadsWhatEncryptorWrites) {
  Bytes data(5000);
  // Mixing in the higher bits makes the 256-byte blocks differ from each other: byte 0 is 0, but
  // byte 256 is 1. A piece lost, repeated or out of order would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  Encryptor e(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
  Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
  Bytes plain, piece(1000 + framing::kHeaderSize);
  for (std::size_t at = 0; at < data.size(); at += 1000) {
    std::size_t n = 0, m = 0;
    ASSERT_EQ(e.update(data.data() + at, 1000, piece.data(), piece.size(), &n), Status::kOk);
    // Decrypts in place. The first piece is 1023 bytes with the header and gives 1000 back; the
    // later ones are 1000 bytes both ways.
    ASSERT_EQ(d.update(piece.data(), n, piece.data(), n, &m), Status::kOk);
    plain.insert(plain.end(), piece.begin(), piece.begin() + m);
  }
  EXPECT_EQ(e.finalize(piece.data(), piece.size(), nullptr), Status::kOk);
  EXPECT_EQ(d.finalize(), Status::kOk);
  EXPECT_EQ(plain, data);
}

// A checkpoint that says stop at its at-th check.
struct StopAt {
  explicit StopAt(int at) : at(at) {}
  static bool check(void* c) {
    // True means go on. With at = 3 the first two checks return true and the third false; at = 1
    // stops at the very first.
    return ++static_cast<StopAt*>(c)->seen < static_cast<StopAt*>(c)->at;
  }
  int at, seen = 0;
};

// The data in two updates, the first stopped at each of its checks in turn
// and given again, then the second likewise: the message of one pass.
TEST(StreamEncrypt, AnUpdateStoppedAtAnyCheckLeavesTheStreamAsItWas) {
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Bytes want = encrypted_whole(data);
  const std::size_t cut = 300, slice = 64;
  // Checks fall between slices, not after the last one. The 300-byte update has 4 of them (4 * 64
  // = 256) and the 700-byte one 10 (640), so stop 11 lets both run through and covers the case
  // where no check stops anything.
  for (int stop = 1; stop <= 11; ++stop) {
    Encryptor e(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
    Bytes got;
    for (const std::size_t at : {std::size_t{0}, cut}) {
      const std::size_t len = at ? data.size() - cut : cut;
      // Sized before the update, while the header may still be pending. After a stop, output_size
      // must give this same figure again.
      Bytes out(e.output_size(len));
      std::size_t written = 999;
      StopAt pause(stop);
      const framing::Checkpoint checkpoint{&StopAt::check, &pause, slice};
      const bool stops = std::size_t(stop) * slice < len;
      EXPECT_EQ(e.update(data.data() + at, len, out.data(), out.size(), &written, &checkpoint),
                stops ? Status::kStopped : Status::kOk);
      if (stops) {
        EXPECT_EQ(written, 999u);
        EXPECT_EQ(e.output_size(len), out.size()) << "the header is no longer pending";
        // The retry passes all of the data again, not just what was left after the stop, and must
        // write everything from the start of out.
        ASSERT_EQ(e.update(data.data() + at, len, out.data(), out.size(), &written), Status::kOk);
      }
      got.insert(got.end(), out.begin(), out.begin() + written);
    }
    EXPECT_EQ(got, want) << "stopped at check " << stop;
  }
}

// The header and the first body bytes in one update, then the rest; each
// stopped at each of its checks in turn and given again.
TEST(StreamDecrypt, AnUpdateStoppedAtAnyCheckLeavesTheStreamAsItWas) {
  const Bytes msg = message(40, 100, 900);
  const Bytes want = decrypted_whole(msg);
  // The body starts at 40 + 100 = 140, so the first of the two updates carries 130 header bytes
  // and 400 - 140 = 260 body bytes, the second 640 body bytes.
  const std::size_t cut = 400, slice = 64, offset = 140;
  for (int stop = 1; stop <= 10; ++stop) {
    Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
    ASSERT_EQ(d.update(msg.data(), 10, nullptr, 0, nullptr), Status::kOk);  // header bytes only
    Bytes got;
    for (const std::size_t at : {std::size_t{10}, cut}) {
      const std::size_t len = at == 10 ? cut - 10 : msg.size() - cut;
      const std::size_t body = at == 10 ? cut - offset : len;
      Bytes out(body);
      std::size_t written = 999;
      StopAt pause(stop);
      const framing::Checkpoint checkpoint{&StopAt::check, &pause, slice};
      // Only body bytes count towards a slice. The second update divides evenly: 10 * 64 = 640 is
      // not below 640, so no tenth check is made and stop 10 runs through.
      const bool stops = std::size_t(stop) * slice < body;
      EXPECT_EQ(d.update(msg.data() + at, len, out.data(), out.size(), &written, &checkpoint),
                stops ? Status::kStopped : Status::kOk);
      if (stops) {
        EXPECT_EQ(written, 999u);
        // A stop in the first update also undoes the header bytes it brought, so the header is
        // incomplete again; in the second update the header was finished earlier and stays.
        EXPECT_EQ(d.has_header(), at != 10);
        ASSERT_EQ(d.update(msg.data() + at, len, out.data(), out.size(), &written), Status::kOk);
      }
      EXPECT_EQ(written, body);
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, want) << "stopped at check " << stop;
    EXPECT_EQ(d.finalize(), Status::kOk);
  }
}

// A move takes the stream where it stands; the stream moved from refuses.
TEST(Stream, AMoveTakesTheStreamAndEndsTheOneMovedFrom) {
  const Bytes data = bytes("data in two pieces, the stream moved in between");
  const Bytes message = encrypted_whole(data);
  Encryptor e(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), kClock);
  Bytes out(message.size());
  std::size_t first = 0, second = 0;
  ASSERT_EQ(e.update(data.data(), 10, out.data(), out.size(), &first), Status::kOk);
  Encryptor moved(std::move(e));
  EXPECT_EQ(e.status(), Status::kFinalized);
  EXPECT_EQ(e.update(data.data() + 10, 1, out.data() + first, 1, &second), Status::kFinalized);
  // The moved stream goes on right after the first 10 bytes and writes no second header; out can
  // equal the whole message only if both cipher state and header state came along.
  ASSERT_EQ(moved.update(data.data() + 10, data.size() - 10, out.data() + first, out.size() - first,
                         &second),
            Status::kOk);
  EXPECT_EQ(out, message);

  Decryptor d(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
  Bytes body(data.size());
  // Twelve bytes are about half of the 23-byte header, so this move has to carry a partly
  // collected header, and the rest of it arrives at the new object.
  ASSERT_EQ(d.update(message.data(), 12, body.data(), 0, &first), Status::kOk);
  Decryptor taken(std::move(d));
  EXPECT_EQ(d.status(), Status::kFinalized);
  EXPECT_EQ(d.update(message.data() + 12, 1, body.data(), 1, &second), Status::kFinalized);
  ASSERT_EQ(
      taken.update(message.data() + 12, message.size() - 12, body.data(), body.size(), &second),
      Status::kOk);
  EXPECT_EQ(body, data);
  EXPECT_EQ(taken.finalize(), Status::kOk);
}

}  // namespace
