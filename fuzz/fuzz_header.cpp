// Header reading: any bytes as a message. read_header stays inside the
// message and agrees with the three length checks; where they pass,
// decrypt_message writes exactly the body, decoded as the step-by-step
// decoder decodes it; where they fail, it writes nothing and says so.
//
// Input: the message itself.
#include <cstdint>
#include <cstring>

#include <varkel/cipher.h>
#include <varkel/framing.h>
#include "input.h"
#include "reference.h"

namespace framing = varkel::framing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact msg(data, size);
  const ref::HeaderModel want = ref::read_header(msg.get(), size);
  framing::Header h{12345, 54321};
  const bool ok = framing::read_header(msg.get(), size, &h) == varkel::Status::kOk;
  ref::check(ok == want.ok, "read_header disagrees with the length checks");
  if (ok) {
    ref::check(static_cast<ref::i64>(h.header_len) == want.header_len &&
                   static_cast<ref::i64>(h.data_start) == want.data_start,
               "read_header fields");
    ref::check(
        h.header_len >= 2 && h.header_len <= 257 && h.data_start <= 255 && h.body_offset() <= size,
        "header fields out of range");
  }

  // The message's own first bytes as key and challenge, padded to the
  // lengths the framing needs, in buffers of exactly that length.
  const std::uint8_t pad[8] = {0x6b, 0x65, 0x79, 0x21, 0x76, 0x61, 0x6c, 0x21};
  const std::size_t keylen = 1 + (size ? data[size - 1] % 9 : 0);
  fuzz::Exact key(keylen), validate(framing::kChallengeCells);
  for (std::size_t i = 0; i < keylen; ++i) key[i] = i < size ? data[i] : pad[i % 8];
  for (std::size_t i = 0; i < 8; ++i) validate[i] = pad[i] ^ (i + 1 < size ? data[i + 1] : 0);

  const std::size_t out_len = ok ? size - h.body_offset() : 0;
  fuzz::Exact out(out_len);
  std::size_t body_len = 777;
  const bool dec = framing::decrypt_message(key.get(), keylen, validate.get(), 8, msg.get(), size,
                                            out.get(), out_len, &body_len) == varkel::Status::kOk;
  ref::check(dec == ok, "decrypt_message disagrees with read_header");
  if (!dec) {
    ref::check(body_len == 777, "a refused message reported a body");
    return 0;
  }
  ref::check(body_len == out_len, "body length");
  ref::Table model;
  ref::setup_key(model, key.get(), static_cast<ref::i64>(keylen), validate.get(),
                 msg.get() + want.header_len, want.data_start);
  const std::uint8_t* coded = msg.get() + want.header_len + want.data_start;
  for (std::size_t i = 0; i < out_len; ++i) {
    ref::check(ref::decode_byte(model, coded[i]) == out[i],
               "decoded body differs from the step-by-step decoder");
  }
  return 0;
}
