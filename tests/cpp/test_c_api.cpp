// The C interface against the C++ one: the same bytes, the same checks, a
// code for every status, and null pointers refused only where bytes are to
// be read or written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <varkel/varkel.h>
#include <varkel/varkel_c.h>

namespace {

using varkel::Status;
namespace framing = varkel::framing;
namespace cipher = varkel::cipher;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The key is 5 bytes, the challenge 11 and the data 29, so a message built from them is 23 + 29 =
// 52 bytes. Some calls below pass a length of 8 for the challenge and so use only its front.
const Bytes kKey = bytes("c key");
const Bytes kChallenge = bytes("c challenge");
const Bytes kData = bytes("bytes through the C interface");

// Both interfaces get identical arguments, including the number 77, because the buffers are
// compared byte for byte. The test then decrypts the C message, reads its header and builds that
// header on its own, so each later step depends on the first encryption having succeeded.
TEST(CApi, WholeMessagesAsTheCppFunctionsWriteThem) {
  Bytes c_msg(VARKEL_HEADER_SIZE + kData.size()), cpp_msg(c_msg.size());
  ASSERT_EQ(varkel_encrypt(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), 77,
                           kData.data(), kData.size(), c_msg.data(), c_msg.size()),
            VARKEL_OK);
  ASSERT_EQ(
      framing::encrypt_message(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), 77,
                               kData.data(), kData.size(), cpp_msg.data(), cpp_msg.size()),
      Status::kOk);
  EXPECT_EQ(c_msg, cpp_msg);

  // The room the body needs, asked with no output at all.
  std::size_t body_len = 0;
  // A null output is accepted here because its stated room is 0. The call is refused, yet it still
  // reports the length: 52 message bytes less the 23-byte header leave 29. The caller can size a
  // buffer from that and call again.
  EXPECT_EQ(varkel_decrypt(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(),
                           c_msg.data(), c_msg.size(), nullptr, 0, &body_len),
            VARKEL_SHORT_OUTPUT);
  EXPECT_EQ(body_len, kData.size());
  Bytes plain(body_len);
  EXPECT_EQ(varkel_decrypt(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(),
                           c_msg.data(), c_msg.size(), plain.data(), plain.size(), &body_len),
            VARKEL_OK);
  EXPECT_EQ(plain, kData);

  varkel_header h;
  ASSERT_EQ(varkel_read_header(c_msg.data(), c_msg.size(), &h), VARKEL_OK);
  // The struct carries offsets counted from the start of the message. The next test relies on
  // them: it takes data_start random bytes at header_len, and the body from body_offset to the
  // end.
  EXPECT_EQ(h.header_len, framing::kHeaderLen);
  EXPECT_EQ(h.data_start, framing::kDataStart);
  EXPECT_EQ(h.body_offset, framing::kHeaderSize);

  std::uint8_t header[VARKEL_HEADER_SIZE];
  ASSERT_EQ(varkel_make_header(header, 77, kKey.data(), kKey.size(), kChallenge.data(),
                               kChallenge.size()),
            VARKEL_OK);
  // make_header is given no data, so the header can depend only on the number, the key and the
  // challenge. With the same three it must equal the first 23 bytes of the whole message.
  EXPECT_EQ(Bytes(header, header + sizeof header), Bytes(c_msg.begin(), c_msg.begin() + 23));
}

// A body decoded by hand, step by step, and in two pieces, gives what
// varkel_decrypt gives.
TEST(CApi, KeySetupAndTransformsDecodeTheBody) {
  Bytes msg(VARKEL_HEADER_SIZE + kData.size());
  ASSERT_EQ(varkel_encrypt(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), 5,
                           kData.data(), kData.size(), msg.data(), msg.size()),
            VARKEL_OK);
  varkel_header h;
  ASSERT_EQ(varkel_read_header(msg.data(), msg.size(), &h), VARKEL_OK);
  std::uint8_t table[VARKEL_TABLE_SIZE];
  // The table has to be keyed from the random bytes carried in this very message, data_start of
  // them beginning at header_len. Other random bytes would set up another table, and the body
  // would not come out as kData.
  ASSERT_EQ(varkel_setup_key(table, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(),
                             msg.data() + h.header_len, h.data_start),
            VARKEL_OK);
  Bytes body(msg.begin() + h.body_offset, msg.end());
  // The table carries the cipher's state from one call to the next, so the pieces must be decoded
  // in order on the same table: bytes 0 to 9 first, then the remaining 19 starting at offset 10.
  // Input and output are the same buffer, which the transform allows.
  ASSERT_EQ(varkel_decode(table, body.data(), body.data(), 10), VARKEL_OK);
  ASSERT_EQ(varkel_decode(table, body.data() + 10, body.data() + 10, body.size() - 10), VARKEL_OK);
  EXPECT_EQ(body, kData);

  // Encoding on a table keyed the same way gives the body back.
  ASSERT_EQ(varkel_setup_key(table, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(),
                             msg.data() + h.header_len, h.data_start),
            VARKEL_OK);
  // Decoding has moved the table on, so it was keyed afresh just above. Encoding on the used table
  // would start from the state after 29 bytes and not reproduce the message body.
  Bytes coded(kData.size());
  ASSERT_EQ(varkel_encode(table, kData.data(), coded.data(), coded.size()), VARKEL_OK);
  EXPECT_EQ(coded, Bytes(msg.begin() + h.body_offset, msg.end()));

  std::uint8_t c_table[VARKEL_TABLE_SIZE], cpp_table[cipher::kTableSize];
  ASSERT_EQ(varkel_schedule(c_table, kChallenge.data(), 8), VARKEL_OK);
  cipher::schedule(cpp_table, kChallenge.data(), 8);
  // All 261 cells are compared, the 256 of the permutation and the five state cells behind them,
  // because a difference in either part would change later output.
  EXPECT_EQ(Bytes(c_table, c_table + 261), Bytes(cpp_table, cpp_table + 261));
}

TEST(CApi, EachCheckItsCode) {
  // Four zero bytes serve as the data to encrypt. The valid message made from them is 27 bytes
  // long, which is where the limits in the cases come from: 22 cuts the header by one byte, 26 is
  // one byte too little room for a message, and 3 one too little for a body.
  const Bytes msg(VARKEL_HEADER_SIZE + 4, 0);
  Bytes good(VARKEL_HEADER_SIZE + 4);
  ASSERT_EQ(varkel_encrypt(kKey.data(), kKey.size(), kChallenge.data(), 8, 0, msg.data(), 4,
                           good.data(), good.size()),
            VARKEL_OK);
  std::uint8_t out[64], table[VARKEL_TABLE_SIZE];
  const std::uint8_t* k = kKey.data();
  const std::uint8_t* v = kChallenge.data();
  // By the time a Case exists its call has already run, so got holds a finished result and the
  // loop further down only compares.
  struct Case {
    const char* what;
    int got, want;
  };
  // The calls run from top to bottom as the array is built, sharing out and table. A null pointer
  // counts as an error only if its length is not zero: a null key of length 1 gives
  // VARKEL_NULL_POINTER, a null key of length 0 gives VARKEL_EMPTY_KEY. Pointers without a length,
  // such as the table or the header struct, may not be null even when the input is empty.
  const Case cases[] = {
      {"decrypt, empty key", varkel_decrypt(k, 0, v, 8, good.data(), good.size(), out, 64, nullptr),
       VARKEL_EMPTY_KEY},
      {"decrypt, 7-byte challenge",
       varkel_decrypt(k, 1, v, 7, good.data(), good.size(), out, 64, nullptr),
       VARKEL_SHORT_CHALLENGE},
      {"decrypt, cut header", varkel_decrypt(k, 1, v, 8, good.data(), 22, out, 64, nullptr),
       VARKEL_SHORT_MESSAGE},
      {"decrypt, no room", varkel_decrypt(k, 1, v, 8, good.data(), good.size(), out, 3, nullptr),
       VARKEL_SHORT_OUTPUT},
      {"decrypt, null key", varkel_decrypt(nullptr, 1, v, 8, good.data(), 27, out, 64, nullptr),
       VARKEL_NULL_POINTER},
      {"decrypt, null message", varkel_decrypt(k, 1, v, 8, nullptr, 27, out, 64, nullptr),
       VARKEL_NULL_POINTER},
      {"decrypt, null output with room",
       varkel_decrypt(k, 1, v, 8, good.data(), 27, nullptr, 4, nullptr), VARKEL_NULL_POINTER},
      {"decrypt, null empty key",
       varkel_decrypt(nullptr, 0, v, 8, good.data(), 27, out, 64, nullptr), VARKEL_EMPTY_KEY},
      {"encrypt, empty key", varkel_encrypt(k, 0, v, 8, 0, msg.data(), 4, out, 64),
       VARKEL_EMPTY_KEY},
      {"encrypt, 7-byte challenge", varkel_encrypt(k, 1, v, 7, 0, msg.data(), 4, out, 64),
       VARKEL_SHORT_CHALLENGE},
      {"encrypt, no room", varkel_encrypt(k, 1, v, 8, 0, msg.data(), 4, out, 26),
       VARKEL_SHORT_OUTPUT},
      {"encrypt, null data", varkel_encrypt(k, 1, v, 8, 0, nullptr, 4, out, 64),
       VARKEL_NULL_POINTER},
      {"encrypt, null empty data", varkel_encrypt(k, 1, v, 8, 0, nullptr, 0, out, 64), VARKEL_OK},
      {"read_header, empty", varkel_read_header(good.data(), 0, nullptr), VARKEL_NULL_POINTER},
      {"make_header, empty key", varkel_make_header(out, 0, k, 0, v, 8), VARKEL_EMPTY_KEY},
      {"make_header, empty challenge", varkel_make_header(out, 0, k, 1, v, 0),
       VARKEL_SHORT_CHALLENGE},
      {"make_header, one-byte challenge", varkel_make_header(out, 0, k, 1, v, 1), VARKEL_OK},
      {"setup_key, empty key", varkel_setup_key(table, k, 0, v, 8, good.data(), 1),
       VARKEL_EMPTY_KEY},
      {"setup_key, empty key, no random bytes", varkel_setup_key(table, k, 0, v, 8, nullptr, 0),
       VARKEL_OK},
      {"setup_key, 7-byte challenge", varkel_setup_key(table, k, 1, v, 7, good.data(), 1),
       VARKEL_SHORT_CHALLENGE},
      {"setup_key, null table", varkel_setup_key(nullptr, k, 1, v, 8, good.data(), 1),
       VARKEL_NULL_POINTER},
      {"schedule, null identifier", varkel_schedule(table, nullptr, 8), VARKEL_NULL_POINTER},
      {"schedule, empty identifier", varkel_schedule(table, nullptr, 0), VARKEL_OK},
      {"decode, null table", varkel_decode(nullptr, out, out, 1), VARKEL_NULL_POINTER},
      {"encode, null output", varkel_encode(table, out, nullptr, 1), VARKEL_NULL_POINTER},
      {"encode, nothing", varkel_encode(table, nullptr, nullptr, 0), VARKEL_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  varkel_header h{1, 2, 3};
  // A null message of length 0 is merely too short, since nothing would be read from it. In the
  // case list the header struct was null instead, and that was refused as a null pointer.
  EXPECT_EQ(varkel_read_header(nullptr, 0, &h), VARKEL_SHORT_MESSAGE);
  EXPECT_EQ(h.header_len, 1u);  // a refused call writes nothing
}

TEST(CApi, EveryCodeHasTheTextOfItsStatus) {
  const std::pair<int, Status> pairs[] = {
      {VARKEL_OK, Status::kOk},
      {VARKEL_EMPTY_KEY, Status::kEmptyKey},
      {VARKEL_SHORT_CHALLENGE, Status::kShortChallenge},
      {VARKEL_SHORT_MESSAGE, Status::kShortMessage},
      {VARKEL_SHORT_OUTPUT, Status::kShortOutput},
      {5, Status::kEmptyIdentifier},  // the C++ codes no C function returns
      {6, Status::kBadPosition},
      {9, Status::kBadCount},
      {VARKEL_FINALIZED, Status::kFinalized},
      {VARKEL_STOPPED, Status::kStopped},
  };
  std::set<std::string> texts;
  for (const auto& p : pairs) {
    EXPECT_STREQ(varkel_status_text(p.first), varkel::status_text(p.second)) << p.first;
    texts.insert(varkel_status_text(p.first));
  }
  texts.insert(varkel_status_text(VARKEL_NULL_POINTER));
  texts.insert(varkel_status_text(VARKEL_OVERLAP));
  EXPECT_EQ(texts.size(), sizeof pairs / sizeof pairs[0] + 2);
  EXPECT_STREQ(varkel_status_text(12345), "unknown status");
  EXPECT_STREQ(varkel_version(), VARKEL_VERSION_STRING);
}

// ------------------------------------------------------------------ streams

// A message with the given header fields, its bytes differing from position
// to position.
Bytes message(std::size_t header_len, std::size_t data_start, std::size_t body_len) {
  Bytes m(header_len + data_start + body_len);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 37 + 11);
  m[0] = static_cast<std::uint8_t>((header_len - 2) ^ 236);
  m[header_len - 1] = static_cast<std::uint8_t>(data_start ^ 234);
  return m;
}

Bytes encrypted(const Bytes& data, std::uint32_t clock) {
  Bytes out(VARKEL_HEADER_SIZE + data.size());
  EXPECT_EQ(varkel_encrypt(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), clock,
                           data.data(), data.size(), out.data(), out.size()),
            VARKEL_OK);
  return out;
}

Bytes decrypted(const Bytes& msg) {
  Bytes out(msg.size());
  std::size_t n = 0;
  EXPECT_EQ(varkel_decrypt(kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(),
                           msg.data(), msg.size(), out.data(), out.size(), &n),
            VARKEL_OK);
  out.resize(n);
  return out;
}

// The data through a C encryptor in pieces of piece bytes, each output block
// exactly as large as the call needs.
Bytes encrypted_in_pieces(const Bytes& data, std::size_t piece, std::uint32_t clock) {
  varkel_encryptor e;
  EXPECT_EQ(varkel_encryptor_init(&e, kKey.data(), kKey.size(), kChallenge.data(),
                                  kChallenge.size(), clock),
            VARKEL_OK);
  Bytes joined;
  std::size_t at = 0;
  do {
    const std::size_t len = data.size() - at < piece ? data.size() - at : piece;
    Bytes out(len + (at ? 0 : VARKEL_HEADER_SIZE));
    std::size_t written = 0;
    EXPECT_EQ(varkel_encryptor_update(&e, data.data() + at, len, out.data(), out.size(), &written,
                                      nullptr),
              VARKEL_OK);
    EXPECT_EQ(written, out.size());
    joined.insert(joined.end(), out.begin(), out.end());
    at += len;
  } while (at < data.size());
  std::size_t written = 99;
  EXPECT_EQ(varkel_encryptor_final(&e, nullptr, 0, &written), VARKEL_OK);
  EXPECT_EQ(written, 0u);
  return joined;
}

// The message through a C decryptor in pieces of piece bytes, each into an
// output block of the piece's size.
Bytes decrypted_in_pieces(const Bytes& msg, std::size_t piece) {
  varkel_decryptor d;
  EXPECT_EQ(
      varkel_decryptor_init(&d, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size()),
      VARKEL_OK);
  Bytes joined;
  for (std::size_t at = 0; at < msg.size(); at += piece) {
    const std::size_t len = msg.size() - at < piece ? msg.size() - at : piece;
    Bytes out(len);
    std::size_t written = 99;
    EXPECT_EQ(varkel_decryptor_update(&d, msg.data() + at, len, out.data(), len, &written, nullptr),
              VARKEL_OK);
    joined.insert(joined.end(), out.begin(), out.begin() + written);
  }
  varkel_header h{0, 0, 0}, want{0, 0, 0};
  EXPECT_EQ(varkel_decryptor_header(&d, &h), VARKEL_OK);
  EXPECT_EQ(varkel_read_header(msg.data(), msg.size(), &want), VARKEL_OK);
  EXPECT_EQ(h.body_offset, want.body_offset);
  EXPECT_EQ(h.data_start, want.data_start);
  EXPECT_EQ(varkel_decryptor_final(&d), VARKEL_OK);
  return joined;
}

TEST(CStreams, EveryPieceSizeGivesTheOneShotBytes) {
  for (std::size_t len : {0, 1, 40, 300}) {
    Bytes data(len);
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const Bytes want = encrypted(data, 1234);
    for (std::size_t piece = 1; piece <= len + 1; piece += piece < 30 ? 1 : 37) {
      EXPECT_EQ(encrypted_in_pieces(data, piece, 1234), want) << len << " by " << piece;
    }
  }
  for (const Bytes& msg : {message(2, 0, 0), message(7, 16, 50), message(257, 255, 20)}) {
    const Bytes want = decrypted(msg);
    for (std::size_t piece = 1; piece <= msg.size(); piece += piece < 30 ? 1 : 41) {
      EXPECT_EQ(decrypted_in_pieces(msg, piece), want) << msg.size() << " by " << piece;
    }
  }
}

// A checkpoint that says stop at its at-th check.
struct StopAt {
  int at, seen;
  static int check(void* c) {
    StopAt* s = static_cast<StopAt*>(c);
    return ++s->seen < s->at;
  }
};

// Refusals leave the stream as it was: the call given again with what it
// lacked gives the bytes of one pass.
TEST(CStreams, ARefusedUpdateLeavesTheStreamAsItWas) {
  Bytes data(500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x5C);
  const Bytes msg = encrypted(data, 9);
  varkel_encryptor e;
  varkel_decryptor d;
  ASSERT_EQ(
      varkel_encryptor_init(&e, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), 9),
      VARKEL_OK);
  ASSERT_EQ(
      varkel_decryptor_init(&d, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size()),
      VARKEL_OK);
  Bytes out(msg.size()), body(data.size());
  std::size_t n = 0, m = 0;
  StopAt stop{3, 0};
  const varkel_checkpoint pause{&StopAt::check, &stop, 64};
  EXPECT_EQ(varkel_encryptor_update(&e, data.data(), 300, out.data(), 322, &n, nullptr),
            VARKEL_SHORT_OUTPUT);
  EXPECT_EQ(varkel_encryptor_update(&e, data.data(), 300, out.data(), 323, &n, &pause),
            VARKEL_STOPPED);
  EXPECT_EQ(stop.seen, 3);
  EXPECT_EQ(varkel_decryptor_update(&d, msg.data(), 300, body.data(), 276, &m, nullptr),
            VARKEL_SHORT_OUTPUT);
  stop.seen = 0;
  EXPECT_EQ(varkel_decryptor_update(&d, msg.data(), 300, body.data(), 277, &m, &pause),
            VARKEL_STOPPED);
  varkel_header h;
  EXPECT_EQ(varkel_decryptor_header(&d, &h), VARKEL_SHORT_MESSAGE);
  EXPECT_EQ(n + m, 0u);
  // A checkpoint that never stops, and none.
  stop = StopAt{1000, 0};
  ASSERT_EQ(varkel_encryptor_update(&e, data.data(), 300, out.data(), 323, &n, &pause), VARKEL_OK);
  ASSERT_EQ(varkel_encryptor_update(&e, data.data() + 300, 200, out.data() + n, 200, &n, nullptr),
            VARKEL_OK);
  EXPECT_EQ(out, msg);
  ASSERT_EQ(varkel_decryptor_update(&d, msg.data(), 300, body.data(), 277, &m, &pause), VARKEL_OK);
  ASSERT_EQ(varkel_decryptor_update(&d, msg.data() + 300, 223, body.data() + m, 223, &m, nullptr),
            VARKEL_OK);
  EXPECT_EQ(body, data);
  EXPECT_GT(stop.seen, 0);
  EXPECT_EQ(varkel_encryptor_final(&e, nullptr, 0, &n), VARKEL_OK);
  EXPECT_EQ(varkel_decryptor_final(&d), VARKEL_OK);
}

// Each check of init, then one call on the state each leaves.
TEST(CStreams, EachInitCheckAndTheStateItLeaves) {
  const std::uint8_t* k = kKey.data();
  const std::uint8_t* v = kChallenge.data();
  std::uint8_t out[64] = {0};
  std::size_t n = 0;
  varkel_encryptor e;
  varkel_decryptor d;
  struct Case {
    const char* what;
    int got, want;
  };
  const Case inits[] = {
      {"encryptor, no state", varkel_encryptor_init(nullptr, k, 1, v, 8, 0), VARKEL_NULL_POINTER},
      {"encryptor, empty key", varkel_encryptor_init(&e, k, 0, v, 8, 0), VARKEL_EMPTY_KEY},
      {"then", varkel_encryptor_update(&e, out, 1, out, 64, &n, nullptr), VARKEL_EMPTY_KEY},
      {"encryptor, 7-byte challenge", varkel_encryptor_init(&e, k, 1, v, 7, 0),
       VARKEL_SHORT_CHALLENGE},
      {"then", varkel_encryptor_final(&e, out, 64, &n), VARKEL_SHORT_CHALLENGE},
      {"encryptor, null key", varkel_encryptor_init(&e, nullptr, 1, v, 8, 0), VARKEL_NULL_POINTER},
      {"then", varkel_encryptor_update(&e, out, 1, out, 64, &n, nullptr), VARKEL_FINALIZED},
      {"encryptor, key in the state",
       varkel_encryptor_init(&e, reinterpret_cast<std::uint8_t*>(&e) + 8, 4, v, 8, 0),
       VARKEL_OVERLAP},
      {"then", varkel_encryptor_final(&e, out, 64, &n), VARKEL_FINALIZED},
      {"decryptor, no state", varkel_decryptor_init(nullptr, k, 1, v, 8), VARKEL_NULL_POINTER},
      {"decryptor, empty key", varkel_decryptor_init(&d, k, 0, v, 8), VARKEL_EMPTY_KEY},
      {"then", varkel_decryptor_final(&d), VARKEL_EMPTY_KEY},
      {"decryptor, 7-byte challenge", varkel_decryptor_init(&d, k, 1, v, 7),
       VARKEL_SHORT_CHALLENGE},
      {"then", varkel_decryptor_update(&d, out, 1, out, 64, &n, nullptr), VARKEL_SHORT_CHALLENGE},
      {"decryptor, null challenge", varkel_decryptor_init(&d, k, 1, nullptr, 8),
       VARKEL_NULL_POINTER},
      {"then", varkel_decryptor_update(&d, out, 1, out, 64, &n, nullptr), VARKEL_FINALIZED},
      {"decryptor, challenge in the state",
       varkel_decryptor_init(&d, k, 1, reinterpret_cast<std::uint8_t*>(&d + 1) - 4, 8),
       VARKEL_OVERLAP},
      {"then", varkel_decryptor_final(&d), VARKEL_FINALIZED},
  };
  for (const Case& c : inits) EXPECT_EQ(c.got, c.want) << c.what;
}

// Each check of the calls on good streams.
TEST(CStreams, EachCallCheckItsCode) {
  std::uint8_t out[64] = {0};
  std::size_t n = 0;
  varkel_encryptor e;
  varkel_decryptor d;
  const varkel_checkpoint no_function{nullptr, nullptr, 8};
  struct Case {
    const char* what;
    int got, want;
  };
  ASSERT_EQ(varkel_encryptor_init(&e, kKey.data(), 1, kChallenge.data(), 8, 0), VARKEL_OK);
  ASSERT_EQ(varkel_decryptor_init(&d, kKey.data(), 1, kChallenge.data(), 8), VARKEL_OK);
  std::uint8_t* inside_e = reinterpret_cast<std::uint8_t*>(&e) + sizeof e - 1;
  std::uint8_t* inside_d = reinterpret_cast<std::uint8_t*>(&d);
  const Case calls[] = {
      {"update, no state", varkel_encryptor_update(nullptr, out, 1, out, 64, &n, nullptr),
       VARKEL_NULL_POINTER},
      {"update, null data", varkel_encryptor_update(&e, nullptr, 1, out, 64, &n, nullptr),
       VARKEL_NULL_POINTER},
      {"update, null output", varkel_encryptor_update(&e, out, 1, nullptr, 64, &n, nullptr),
       VARKEL_NULL_POINTER},
      {"update, a checkpoint without its function",
       varkel_encryptor_update(&e, out, 9, out, 64, &n, &no_function), VARKEL_NULL_POINTER},
      {"update, output in the state",
       varkel_encryptor_update(&e, out, 1, inside_e, 24, &n, nullptr), VARKEL_OVERLAP},
      {"update, data in the state", varkel_encryptor_update(&e, inside_e, 1, out, 64, &n, nullptr),
       VARKEL_OVERLAP},
      {"final, output in the state", varkel_encryptor_final(&e, inside_e, 23, &n), VARKEL_OVERLAP},
      {"final, no room", varkel_encryptor_final(&e, out, 22, &n), VARKEL_SHORT_OUTPUT},
      {"final", varkel_encryptor_final(&e, out, 23, &n), VARKEL_OK},
      {"update after final", varkel_encryptor_update(&e, out, 1, out, 64, &n, nullptr),
       VARKEL_FINALIZED},
      {"final after final", varkel_encryptor_final(&e, out, 64, &n), VARKEL_FINALIZED},
      {"decryptor update, chunk in the state",
       varkel_decryptor_update(&d, inside_d, 1, out, 64, &n, nullptr), VARKEL_OVERLAP},
      {"decryptor update, null chunk",
       varkel_decryptor_update(&d, nullptr, 1, out, 64, &n, nullptr), VARKEL_NULL_POINTER},
      {"header, no state", varkel_decryptor_header(nullptr, nullptr), VARKEL_NULL_POINTER},
      {"final, no state", varkel_decryptor_final(nullptr), VARKEL_NULL_POINTER},
      {"final inside the header", varkel_decryptor_final(&d), VARKEL_SHORT_MESSAGE},
      {"update after final", varkel_decryptor_update(&d, out, 1, out, 64, &n, nullptr),
       VARKEL_FINALIZED},
      {"final after final", varkel_decryptor_final(&d), VARKEL_FINALIZED},
  };
  for (const Case& c : calls) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(n, 23u);  // from final, the only call here that wrote
}

// Every shift from -40 to +40 bytes of the output against the input's place
// in it, in one buffer, gives the bytes that separate buffers give. The
// input is copied into the buffer first; the output starts at in + offset +
// shift, so that offset 0 puts the two at the same place (in place), offset
// 23 the output at the body of a message in, and offset -23 the body of an
// output message at the data in.
class Shifts : public ::testing::Test {
 protected:
  static constexpr std::ptrdiff_t kMost = 40;
  static constexpr std::ptrdiff_t kHeader = VARKEL_HEADER_SIZE;
  template <typename Call>
  void each(const Bytes& input, std::ptrdiff_t offset, const Bytes& want, Call call) {
    for (std::ptrdiff_t shift = -kMost; shift <= kMost; ++shift) {
      Bytes buf(kHeader + kMost + input.size() + kMost, 0xEE);
      std::uint8_t* in = buf.data() + kHeader + kMost;
      std::memcpy(in, input.data(), input.size());
      std::uint8_t* out = in + offset + shift;
      ASSERT_EQ(call(in, out), VARKEL_OK) << shift;
      EXPECT_EQ(Bytes(out, out + want.size()), want) << "shift " << shift;
    }
  }
};

TEST_F(Shifts, OneShotCalls) {
  Bytes data(60);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3 + 1);
  const Bytes msg = encrypted(data, 4);
  const std::uint8_t* k = kKey.data();
  const std::uint8_t* v = kChallenge.data();
  const std::size_t kl = kKey.size(), vl = kChallenge.size(), n = data.size();
  each(msg, kHeader, data, [&](std::uint8_t* in, std::uint8_t* out) {
    return varkel_decrypt(k, kl, v, vl, in, msg.size(), out, n, nullptr);
  });
  each(data, -kHeader, msg, [&](std::uint8_t* in, std::uint8_t* out) {
    return varkel_encrypt(k, kl, v, vl, 4, in, n, out, msg.size());
  });
  // The buffer transforms on tables keyed for this message.
  std::uint8_t table[VARKEL_TABLE_SIZE];
  auto keyed = [&]() {
    return varkel_setup_key(table, k, kl, v, vl, msg.data() + 7, 16) == VARKEL_OK;
  };
  const Bytes body(msg.begin() + VARKEL_HEADER_SIZE, msg.end());
  each(body, 0, data, [&](std::uint8_t* in, std::uint8_t* out) {
    return keyed() ? varkel_decode(table, in, out, n) : -99;
  });
  each(data, 0, body, [&](std::uint8_t* in, std::uint8_t* out) {
    return keyed() ? varkel_encode(table, in, out, n) : -99;
  });
}

TEST_F(Shifts, StreamUpdates) {
  Bytes data(60);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 2);
  const Bytes msg = encrypted(data, 6);
  // The first encryptor update writes the header and the body.
  each(data, -kHeader, msg, [&](std::uint8_t* in, std::uint8_t* out) {
    varkel_encryptor e;
    varkel_encryptor_init(&e, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size(), 6);
    return varkel_encryptor_update(&e, in, data.size(), out, msg.size(), nullptr, nullptr);
  });
  // The decryptor takes the whole message in one update.
  each(msg, kHeader, data, [&](std::uint8_t* in, std::uint8_t* out) {
    varkel_decryptor d;
    varkel_decryptor_init(&d, kKey.data(), kKey.size(), kChallenge.data(), kChallenge.size());
    return varkel_decryptor_update(&d, in, msg.size(), out, data.size(), nullptr, nullptr);
  });
}

// Key and challenge are read before anything is written: they may lie where
// the header or the body goes.
TEST(CApi, KeyAndChallengeMayLieInTheOutput) {
  const Bytes want = encrypted(kData, 3);
  for (std::size_t at : {0, 5, 20, 23, 30}) {
    Bytes buf(VARKEL_HEADER_SIZE + kData.size() + 40, 0);
    std::memcpy(buf.data() + at, kKey.data(), kKey.size());
    std::memcpy(buf.data() + at + kKey.size(), kChallenge.data(), kChallenge.size());
    const std::uint8_t* k = buf.data() + at;
    const std::uint8_t* v = k + kKey.size();
    const Bytes saved = buf;
    ASSERT_EQ(varkel_encrypt(k, kKey.size(), v, kChallenge.size(), 3, kData.data(), kData.size(),
                             buf.data(), want.size()),
              VARKEL_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + want.size()), want) << at;
    buf = saved;
    ASSERT_EQ(varkel_make_header(buf.data(), 3, k, kKey.size(), v, kChallenge.size()), VARKEL_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 23), Bytes(want.begin(), want.begin() + 23)) << at;
    // The decrypted body written over key and challenge.
    buf = saved;
    Bytes msg = want;
    std::size_t n = 0;
    ASSERT_EQ(varkel_decrypt(k, kKey.size(), v, kChallenge.size(), msg.data(), msg.size(),
                             buf.data(), buf.size(), &n),
              VARKEL_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), kData) << at;
  }
}

// What a function changes in place may not overlap the bytes in or out.
TEST(CApi, TablesApartFromTheBytes) {
  std::uint8_t block[VARKEL_TABLE_SIZE + 16];
  std::uint8_t* table = block + 8;
  ASSERT_EQ(varkel_schedule(table, kChallenge.data(), 8), VARKEL_OK);
  EXPECT_EQ(varkel_schedule(table, table + 255, 8), VARKEL_OVERLAP);
  EXPECT_EQ(varkel_schedule(table, block, 9), VARKEL_OVERLAP);
  EXPECT_EQ(varkel_schedule(table, block, 8), VARKEL_OK);
  EXPECT_EQ(varkel_decode(table, block, block, 9), VARKEL_OVERLAP);
  EXPECT_EQ(varkel_encode(table, block, block + 8 + VARKEL_TABLE_SIZE - 1, 1), VARKEL_OVERLAP);
  EXPECT_EQ(varkel_encode(table, block, block + 8 + VARKEL_TABLE_SIZE, 8), VARKEL_OK);
  // The key setup reads before it writes: its table may lie over its input.
  std::uint8_t apart[VARKEL_TABLE_SIZE];
  std::memcpy(block, "key bytes, then challenge..", 24);
  ASSERT_EQ(varkel_setup_key(apart, block, 4, block + 4, 8, block + 12, 12), VARKEL_OK);
  EXPECT_EQ(varkel_setup_key(block, block, 4, block + 4, 8, block + 12, 12), VARKEL_OK);
  EXPECT_EQ(Bytes(block, block + VARKEL_TABLE_SIZE), Bytes(apart, apart + VARKEL_TABLE_SIZE));
}

}  // namespace
