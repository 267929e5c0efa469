// Round trip: any key, challenge, clock and data. The message that
// encrypt_message writes carries the generator's header and the body that a
// plain step-by-step encoder gives; decrypt_message restores the data; the
// buffer and single-byte transforms agree, and encoder and decoder tables end
// equal and still hold a permutation. Every variant of each transform in the
// build encodes and decodes (in place) as the portable one does, and every
// variant of the interleaved transforms the data and the body cut into four
// streams.
//
// Input: key length byte, challenge length byte, clock (4 bytes), two split
// bytes, then the key, the challenge and the data (the rest).
#include <cstdint>
#include <cstring>

#include <varkel/cipher.h>
#include <varkel/framing.h>
#include "input.h"
#include "kernels.h"
#include "reference.h"

namespace {

using varkel::cipher::kTableSize;
namespace cipher = varkel::cipher;
namespace framing = varkel::framing;

// Transforms in[0..n) into out with the buffer transform, except the byte at
// `single`, which goes through the one-byte transform: both must keep the
// same state.
template <typename Buffer, typename Byte>
void transform_split(std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                     std::size_t single, Buffer buffer, Byte byte) {
  if (single >= n) {
    buffer(table, in, out, n);
    return;
  }
  buffer(table, in, out, single);
  out[single] = byte(table, in[single]);
  buffer(table, in + single + 1, out + single + 1, n - single - 1);
}

constexpr std::size_t kStreams = 4;

// Each variant of an interleaved transform on in[] cut into four streams at
// cuts[], each on a table of its own (the start table, its k cell moved by
// the stream's number): each stream's bytes and table as the portable
// single-stream kernel leaves them.
template <std::size_t N>
void interleaved_as_portable(const cipher::Variant<cipher::InterleavedFn> (&variants)[N],
                             cipher::TransformFn single, const std::uint8_t* start,
                             const std::uint8_t* in, const std::size_t* cuts) {
  std::uint8_t starts[kStreams][kTableSize], want_t[kStreams][kTableSize];
  fuzz::Exact want[kStreams] = {fuzz::Exact(cuts[1] - cuts[0]), fuzz::Exact(cuts[2] - cuts[1]),
                                fuzz::Exact(cuts[3] - cuts[2]), fuzz::Exact(cuts[4] - cuts[3])};
  for (std::size_t q = 0; q < kStreams; ++q) {
    std::memcpy(starts[q], start, kTableSize);
    starts[q][cipher::kCellK] = static_cast<std::uint8_t>(starts[q][cipher::kCellK] + q);
    std::memcpy(want_t[q], starts[q], kTableSize);
    single(want_t[q], in + cuts[q], want[q].get(), want[q].size());
  }
  for (const auto& k : variants) {
    std::uint8_t tables[kStreams][kTableSize];
    fuzz::Exact got[kStreams] = {fuzz::Exact(want[0].size()), fuzz::Exact(want[1].size()),
                                 fuzz::Exact(want[2].size()), fuzz::Exact(want[3].size())};
    cipher::Stream streams[kStreams];
    for (std::size_t q = 0; q < kStreams; ++q) {
      std::memcpy(tables[q], starts[q], kTableSize);
      streams[q] = cipher::Stream{tables[q], in + cuts[q], got[q].get(), got[q].size()};
    }
    k.fn(streams, kStreams);
    for (std::size_t q = 0; q < kStreams; ++q) {
      ref::check(got[q].equals(want[q].get(), want[q].size()),
                 "interleaved kernels transform differently");
      ref::check(std::memcmp(tables[q], want_t[q], kTableSize) == 0,
                 "interleaved kernels leave different tables");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t keylen = 1 + in.byte() % 40;
  const std::size_t vallen = framing::kChallengeCells + in.byte() % 40;
  const std::uint32_t clock = in.u32();
  const std::size_t split_e = in.byte();
  const std::size_t split_d = in.byte();
  fuzz::Exact key(keylen), validate(vallen);
  in.bytes(key.get(), keylen);
  in.bytes(validate.get(), vallen);
  const fuzz::Exact plain(in.rest(), in.left());
  const std::size_t n = plain.size();

  // The whole message.
  fuzz::Exact msg(framing::kHeaderSize + n);
  ref::check(framing::encrypt_message(key.get(), keylen, validate.get(), vallen, clock, plain.get(),
                                      n, msg.get(), msg.size()) == varkel::Status::kOk,
             "encrypt_message refused its arguments");

  std::uint8_t header[framing::kHeaderSize];
  ref::make_header(header, clock, key.get(), static_cast<ref::i64>(keylen), validate.get(),
                   static_cast<ref::i64>(vallen));
  ref::check(std::memcmp(header, msg.get(), sizeof header) == 0,
             "header differs from the generator's");

  ref::Table model;
  ref::setup_key(model, key.get(), static_cast<ref::i64>(keylen), validate.get(),
                 msg.get() + framing::kHeaderLen, framing::kDataStart);
  for (std::size_t i = 0; i < n; ++i) {
    ref::check(ref::encode_byte(model, plain[i]) == msg[framing::kHeaderSize + i],
               "encoded body differs from the step-by-step encoder");
  }

  fuzz::Exact body(n);
  std::size_t body_len = ~std::size_t{0};
  ref::check(framing::decrypt_message(key.get(), keylen, validate.get(), vallen, msg.get(),
                                      msg.size(), body.get(), n, &body_len) == varkel::Status::kOk,
             "decrypt_message refused its own message");
  ref::check(body_len == n, "body length");
  ref::check(body.equals(plain.get(), n), "decrypt did not restore the data");

  // Both directions on tables of their own, with one byte of each through the
  // single-byte transforms, the decoder in place.
  std::uint8_t enc_table[kTableSize], dec_table[kTableSize];
  framing::setup_key(enc_table, key.get(), keylen, validate.get(), msg.get() + framing::kHeaderLen,
                     framing::kDataStart);
  std::memcpy(dec_table, enc_table, kTableSize);
  ref::check(ref::is_permutation(enc_table), "key setup left no permutation");
  fuzz::Exact coded(n);
  transform_split(enc_table, plain.get(), coded.get(), n, split_e, cipher::encode,
                  cipher::encode_byte);
  ref::check(coded.equals(msg.get() + framing::kHeaderSize, n),
             "split encoding differs from the message body");
  transform_split(dec_table, coded.get(), coded.get(), n, split_d, cipher::decode,
                  cipher::decode_byte);
  ref::check(coded.equals(plain.get(), n), "split decoding did not restore the data");
  ref::check(std::memcmp(enc_table, dec_table, kTableSize) == 0,
             "encoder and decoder tables differ");
  ref::check(model.equals(enc_table), "tables differ from the step-by-step model");
  ref::check(ref::is_permutation(enc_table), "transform broke the permutation");

  // Every variant of each transform against the portable one, from the same
  // key table.
  std::uint8_t start[kTableSize];
  framing::setup_key(start, key.get(), keylen, validate.get(), msg.get() + framing::kHeaderLen,
                     framing::kDataStart);
  for (bool decoding : {false, true}) {
    const auto& variants = decoding ? cipher::kDecodeVariants : cipher::kEncodeVariants;
    for (const auto& k : variants) {
      if (&k == &variants[0]) continue;
      // Encoding the data; decoding the message body, in place.
      const std::uint8_t* in = decoding ? msg.get() + framing::kHeaderSize : plain.get();
      std::uint8_t want_t[kTableSize], got_t[kTableSize];
      std::memcpy(want_t, start, kTableSize);
      std::memcpy(got_t, start, kTableSize);
      fuzz::Exact want(in, n), got(in, n);
      variants[0].fn(want_t, want.get(), want.get(), n);
      k.fn(got_t, got.get(), got.get(), n);
      ref::check(got.equals(want.get(), n), "kernels transform differently");
      ref::check(std::memcmp(want_t, got_t, kTableSize) == 0, "kernels leave different tables");
    }
  }

  // Every variant of the interleaved transforms, on the data (encoding) and
  // the body (decoding) cut into four streams at the split points.
  const std::size_t a = split_e < n ? split_e : n;
  const std::size_t b = a + (split_d < n - a ? split_d : n - a);
  const std::size_t cuts[kStreams + 1] = {0, a, b, b + (n - b) / 2, n};
  interleaved_as_portable(cipher::kEncodeInterleavedVariants, cipher::portable::encode, start,
                          plain.get(), cuts);
  interleaved_as_portable(cipher::kDecodeInterleavedVariants, cipher::portable::decode, start,
                          msg.get() + framing::kHeaderSize, cuts);
  return 0;
}
