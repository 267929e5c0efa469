// The streaming classes against whole messages: the data encrypted in pieces
// cut anywhere is what encrypt_message writes, and any message, framed or
// not, decrypted in pieces cut anywhere gives what decrypt_message gives, or
// kShortMessage at finalize where decrypt_message refuses it. Every output
// block has exactly the room its call needs.
//
// Input: key length, challenge length, clock (4 bytes), count of cuts, the
// cuts (one byte each: the length of a piece), then the key, the challenge
// and the rest, both as the data to encrypt and as a message to decrypt.
#include <cstdint>
#include <cstring>
#include <vector>

#include <varkel/stream.h>
#include <varkel/varkel.h>
#include "input.h"
#include "reference.h"

namespace {

using varkel::Status;
namespace framing = varkel::framing;

// The pieces of n bytes that the cut lengths make: each cut is the length of
// the next piece, and the last piece takes what is left.
std::vector<std::size_t> pieces(const std::vector<std::uint8_t>& cuts, std::size_t n) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  for (std::uint8_t c : cuts) {
    const std::size_t len = c < n - at ? c : n - at;
    out.push_back(len);
    at += len;
  }
  out.push_back(n - at);
  return out;
}

void encrypt(const fuzz::Exact& key, const fuzz::Exact& validate, std::uint32_t clock,
             const fuzz::Exact& data, const std::vector<std::uint8_t>& cuts) {
  const std::size_t need = framing::kHeaderSize + data.size();
  fuzz::Exact whole(need);
  const Status want =
      framing::encrypt_message(key.get(), key.size(), validate.get(), validate.size(), clock,
                               data.get(), data.size(), whole.get(), whole.size());
  varkel::Encryptor e(key.get(), key.size(), validate.get(), validate.size(), clock);
  ref::check(e.status() == want, "Encryptor and encrypt_message disagree on the secrets");
  if (want != Status::kOk) return;
  std::vector<std::uint8_t> joined;
  std::size_t at = 0;
  for (std::size_t len : pieces(cuts, data.size())) {
    fuzz::Exact out(e.output_size(len));
    std::size_t written = 0;
    ref::check(e.update(data.get() + at, len, out.get(), out.size(), &written) == Status::kOk &&
                   written == out.size(),
               "Encryptor update");
    joined.insert(joined.end(), out.get(), out.get() + written);
    at += len;
  }
  fuzz::Exact tail(joined.empty() ? framing::kHeaderSize : 0);
  std::size_t written = 99;
  ref::check(e.finalize(tail.get(), tail.size(), &written) == Status::kOk && written == tail.size(),
             "Encryptor finalize");
  joined.insert(joined.end(), tail.get(), tail.get() + written);
  ref::check(whole.equals(joined.data(), joined.size()), "Encryptor wrote another message");
}

void decrypt(const fuzz::Exact& key, const fuzz::Exact& validate, const fuzz::Exact& msg,
             const std::vector<std::uint8_t>& cuts) {
  framing::Header h{0, 0};
  const bool framed = framing::read_header(msg.get(), msg.size(), &h) == Status::kOk;
  const std::size_t offset = framed ? h.body_offset() : msg.size() + 1;
  fuzz::Exact whole(framed ? msg.size() - offset : 0);
  std::size_t whole_len = 0;
  const Status want =
      framing::decrypt_message(key.get(), key.size(), validate.get(), validate.size(), msg.get(),
                               msg.size(), whole.get(), whole.size(), &whole_len);
  varkel::Decryptor d(key.get(), key.size(), validate.get(), validate.size());
  if (want == Status::kEmptyKey || want == Status::kShortChallenge) {
    ref::check(d.status() == want, "Decryptor and decrypt_message disagree on the secrets");
    return;
  }
  ref::check(d.status() == Status::kOk, "Decryptor refused good secrets");
  std::vector<std::uint8_t> joined;
  std::size_t at = 0;
  for (std::size_t len : pieces(cuts, msg.size())) {
    const std::size_t from = at > offset ? at : offset;
    const std::size_t body = at + len > from ? at + len - from : 0;
    const fuzz::Exact chunk(msg.get() + at, len);
    fuzz::Exact out(body);
    std::size_t written = 99;
    if (body) {
      // One byte too little is refused, and takes nothing in.
      ref::check(
          d.update(chunk.get(), len, out.get(), body - 1, &written) == Status::kShortOutput &&
              written == 99,
          "Decryptor took a piece without room for its body");
    }
    ref::check(d.update(chunk.get(), len, out.get(), out.size(), &written) == Status::kOk &&
                   written == body,
               "Decryptor update");
    ref::check(d.has_header() == (at + len >= offset), "Decryptor header state");
    joined.insert(joined.end(), out.get(), out.get() + written);
    at += len;
  }
  const Status end = d.finalize();
  if (want == Status::kShortMessage) {
    ref::check(end == Status::kShortMessage && joined.empty(), "Decryptor took a short message");
  } else {
    ref::check(end == Status::kOk && d.header().header_len == h.header_len &&
                   d.header().data_start == h.data_start,
               "Decryptor finalize");
    ref::check(whole.equals(joined.data(), joined.size()), "Decryptor gave another body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t keylen = in.byte() % 41;
  const std::size_t vallen = in.byte() % 20;
  const std::uint32_t clock = in.u32();
  std::vector<std::uint8_t> cuts(in.byte() % 16);
  for (std::uint8_t& c : cuts) c = in.byte();
  fuzz::Exact key(keylen), validate(vallen);
  in.bytes(key.get(), keylen);
  in.bytes(validate.get(), vallen);
  const fuzz::Exact rest(in.rest(), in.left());
  encrypt(key, validate, clock, rest, cuts);
  decrypt(key, validate, rest, cuts);
  return 0;
}
