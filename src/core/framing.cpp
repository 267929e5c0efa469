// Message framing: header fields, challenge mixing, key setup, the header
// generator and whole messages.
#include <varkel/framing.h>

#include <cstring>

#include "checks.h"

namespace varkel {
namespace framing {

namespace {

constexpr std::uint32_t kLcgMul = 214013;
constexpr std::uint32_t kLcgAdd = 2531011;

}  // namespace

// ------------------------------------------------------------------- header

Status read_header(const std::uint8_t* msg, std::size_t len, Header* out) noexcept {
  const std::size_t body_offset = header_needs(msg, len);
  if (len < body_offset) return Status::kShortMessage;
  out->header_len = header_len_of(msg[0]);
  out->data_start = body_offset - out->header_len;
  return Status::kOk;
}

std::size_t gather_header(std::uint8_t* head, std::size_t have, const std::uint8_t* chunk,
                          std::size_t len, std::size_t* size) noexcept {
  std::size_t taken = 0, need;
  while ((need = header_needs(head, have)) > have && taken < len) {
    const std::size_t n = need - have < len - taken ? need - have : len - taken;
    std::memcpy(head + have, chunk + taken, n);
    have += n;
    taken += n;
  }
  *size = need <= have ? need : 0;
  return taken;
}

// ---------------------------------------------------------- challenge mixing

Status mix_challenge(const std::uint8_t* key, std::size_t keylen,
                     std::uint8_t validate[kChallengeCells], const std::uint8_t* rnd,
                     std::size_t rndlen) noexcept {
  // With no rnd bytes the loop never reads the key, so an empty key is refused only when there is
  // something to mix.
  if (keylen == 0 && rndlen != 0) return Status::kEmptyKey;
  // k runs as i % keylen does, without a division per pass (a division
  // costs as much as the rest of the pass).
  std::size_t k = 0;
  for (std::size_t i = 0; i < rndlen; ++i) {
    // Only the low three bits of the product count; they survive wrap-around.
    const std::size_t t = (key[k] * i) & 7;
    const std::uint8_t old = validate[t];
    // The cells change in place, so later passes read what earlier ones wrote and the order
    // matters. With i = 3 and a key byte of 5, t is 15 & 7 = 7, and cell 7 takes in cell 3 and
    // rnd[3]. Where t equals i & 7, as at i = 0, the old value cancels and the cell becomes
    // rnd[i].
    const std::uint8_t term = validate[i & 7] ^ rnd[i];
    validate[t] = static_cast<std::uint8_t>(old ^ term);
    if (++k == keylen) k = 0;
  }
  return Status::kOk;
}

Status setup_key(std::uint8_t table[cipher::kTableSize], const std::uint8_t* key,
                 std::size_t keylen, const std::uint8_t validate[kChallengeCells],
                 const std::uint8_t* rnd, std::size_t rndlen) noexcept {
  Wiped<kChallengeCells> mixed;
  // Mixing overwrites its cells, so it works on a copy and the caller's challenge stays as it was.
  for (std::size_t i = 0; i < kChallengeCells; ++i) mixed.bytes[i] = validate[i];
  const Status s = mix_challenge(key, keylen, mixed.bytes, rnd, rndlen);
  // The table is written only when mixing succeeded.
  if (s == Status::kOk) cipher::schedule(table, mixed.bytes, kChallengeCells);
  return s;
}

// --------------------------------------------------------- header generator

Status make_header(std::uint8_t header[kHeaderSize], std::uint32_t clock, const std::uint8_t* key,
                   std::size_t keylen, const std::uint8_t* validate, std::size_t vallen) noexcept {
  if (keylen == 0) return Status::kEmptyKey;
  if (vallen == 0) return Status::kShortChallenge;
  // k and v run as i % keylen and i % vallen do, without the two divisions
  // per byte that took most of its time.
  // Made apart and copied out, so that the header may lie over key or
  // challenge.
  std::uint8_t made[kHeaderSize];
  std::uint32_t state = ~clock;
  std::size_t k = 0, v = 0;
  for (std::size_t i = 0; i < kHeaderSize; ++i) {
    state = state * kLcgMul + kLcgAdd;
    made[i] = static_cast<std::uint8_t>(state ^ key[k] ^ validate[v]);
    if (++k == keylen) k = 0;
    if (++v == vallen) v = 0;
  }
  made[0] = static_cast<std::uint8_t>((kHeaderLen - 2) ^ kLengthMask);
  made[1] = 0;
  made[2] = 0;
  made[kHeaderLen - 1] = static_cast<std::uint8_t>(kDataStart ^ kStartMask);
  std::memcpy(header, made, kHeaderSize);
  return Status::kOk;
}

// ----------------------------------------------------------- whole messages

namespace {

using Transform = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

Status sliced(Transform transform, std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out,
              std::size_t len, const Checkpoint* checkpoint, std::size_t* done_out) noexcept {
  in = into_place(in, out, len);
  const std::size_t slice = checkpoint && checkpoint->slice ? checkpoint->slice : len;
  std::size_t done = 0;
  Status s = Status::kOk;
  while (len - done > slice) {
    transform(table, in + done, out + done, slice);
    done += slice;
    if (!checkpoint->check(checkpoint->context)) {
      s = Status::kStopped;
      break;
    }
  }
  if (s == Status::kOk) {
    transform(table, in + done, out + done, len - done);
    done = len;
  }
  if (done_out) *done_out = done;
  return s;
}

Status body(Transform transform, const std::uint8_t* key, std::size_t keylen,
            const std::uint8_t validate[kChallengeCells], const std::uint8_t* rnd,
            std::size_t rndlen, const std::uint8_t* in, std::uint8_t* out, std::size_t len,
            const Checkpoint* checkpoint) noexcept {
  alignas(64) cipher::KeyTable table;
  const Status s = setup_key(table.bytes, key, keylen, validate, rnd, rndlen);
  if (s != Status::kOk) return s;
  // No done count is passed on, so a caller that is stopped learns only kStopped.
  return sliced(transform, table.bytes, in, out, len, checkpoint, nullptr);
}

}  // namespace

// The caller brings a table that is already set up, and on kStopped *done says how much of out is
// filled.
Status decode_buffer(std::uint8_t table[cipher::kTableSize], const std::uint8_t* in,
                     std::uint8_t* out, std::size_t len, const Checkpoint* checkpoint,
                     std::size_t* done) noexcept {
  return sliced(cipher::decode, table, in, out, len, checkpoint, done);
}

Status encode_buffer(std::uint8_t table[cipher::kTableSize], const std::uint8_t* in,
                     std::uint8_t* out, std::size_t len, const Checkpoint* checkpoint,
                     std::size_t* done) noexcept {
  return sliced(cipher::encode, table, in, out, len, checkpoint, done);
}

Status decrypt_body(const std::uint8_t* key, std::size_t keylen,
                    const std::uint8_t validate[kChallengeCells], const std::uint8_t* rnd,
                    std::size_t rndlen, const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                    const Checkpoint* checkpoint) noexcept {
  return body(cipher::decode, key, keylen, validate, rnd, rndlen, in, out, len, checkpoint);
}

Status encrypt_body(const std::uint8_t* key, std::size_t keylen,
                    const std::uint8_t validate[kChallengeCells], const std::uint8_t* rnd,
                    std::size_t rndlen, const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                    const Checkpoint* checkpoint) noexcept {
  return body(cipher::encode, key, keylen, validate, rnd, rndlen, in, out, len, checkpoint);
}

Status decrypt_message(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
                       std::size_t vallen, const std::uint8_t* msg, std::size_t len,
                       std::uint8_t* out, std::size_t out_cap, std::size_t* body_len) noexcept {
  Status s = check_key_and_challenge(keylen, vallen);
  if (s != Status::kOk) return s;
  Header h;
  s = read_header(msg, len, &h);
  if (s != Status::kOk) return s;
  const std::size_t n = len - h.body_offset();
  if (out_cap >= n) {
    decrypt_body(key, keylen, validate, msg + h.header_len, h.data_start, msg + h.body_offset(),
                 out, n, nullptr);
  }
  // The length last, in case it is kept among the bytes read.
  if (body_len) *body_len = n;
  return out_cap < n ? Status::kShortOutput : Status::kOk;
}

Status encrypt_message(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
                       std::size_t vallen, std::uint32_t clock, const std::uint8_t* data,
                       std::size_t len, std::uint8_t* out, std::size_t out_cap) noexcept {
  const Status s = check_key_and_challenge(keylen, vallen);
  if (s != Status::kOk) return s;
  if (out_cap < kHeaderSize || out_cap - kHeaderSize < len) return Status::kShortOutput;
  // Key, challenge and data are read before the header is written, so that
  // any of them may lie anywhere in out.
  std::uint8_t header[kHeaderSize];
  make_header(header, clock, key, keylen, validate, vallen);
  alignas(64) cipher::KeyTable table;
  setup_key(table.bytes, key, keylen, validate, header + kHeaderLen, kDataStart);
  sliced(cipher::encode, table.bytes, data, out + kHeaderSize, len, nullptr, nullptr);
  std::memcpy(out, header, kHeaderSize);
  return Status::kOk;
}

}  // namespace framing
}  // namespace varkel
