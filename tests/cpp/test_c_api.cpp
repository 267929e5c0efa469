// The C interface against the C++ one: the same bytes, the same checks, a
// code for every status, and null pointers refused only where bytes are to
// be read or written.
#include <gtest/gtest.h>

#include <cstdint>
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
      {VARKEL_EMPTY_IDENTIFIER, Status::kEmptyIdentifier},
      {VARKEL_BAD_POSITION, Status::kBadPosition},
      {VARKEL_FINALIZED, Status::kFinalized},
  };
  // A set drops duplicates, so its final size shows whether two codes share a text. Eight paired
  // codes plus the null-pointer code, which has no Status in the list, must leave nine entries.
  std::set<std::string> texts;
  for (const auto& p : pairs) {
    EXPECT_STREQ(varkel_status_text(p.first), varkel::status_text(p.second)) << p.first;
    texts.insert(varkel_status_text(p.first));
  }
  texts.insert(varkel_status_text(VARKEL_NULL_POINTER));
  EXPECT_EQ(texts.size(), sizeof pairs / sizeof pairs[0] + 1);
  // A number outside the known codes still yields a readable string, so a caller can print any
  // result without checking it first.
  EXPECT_STREQ(varkel_status_text(12345), "unknown status");
  EXPECT_STREQ(varkel_version(), VARKEL_VERSION_STRING);
}

}  // namespace
