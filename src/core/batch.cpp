// Many messages with one key: every item checked first, then each one run.
#include <varkel/batch.h>

namespace varkel {
namespace framing {

namespace {

bool challenges_fit(std::size_t nvalidates, std::size_t count) noexcept {
  return nvalidates == count || nvalidates == 1;
}

const ByteSpan& challenge_of(const ByteSpan* validates, std::size_t nvalidates,
                             std::size_t i) noexcept {
  return validates[nvalidates == 1 ? 0 : i];
}

Status refuse(Status s, std::size_t i, std::size_t* failed) noexcept {
  if (failed) *failed = i;
  return s;
}

// The checks of decrypt_message for one item, in its order.
Status check_decrypt(std::size_t keylen, const ByteSpan& validate, const ByteSpan& msg,
                     const OutSpan& out) noexcept {
  if (keylen == 0) return Status::kEmptyKey;
  if (validate.size < kChallengeCells) return Status::kShortChallenge;
  Header h;
  const Status s = read_header(msg.data, msg.size, &h);
  if (s != Status::kOk) return s;
  if (out.size < msg.size - h.body_offset()) return Status::kShortOutput;
  return Status::kOk;
}

// The checks of encrypt_message for one item, in its order.
Status check_encrypt(std::size_t keylen, const ByteSpan& validate, const ByteSpan& data,
                     const OutSpan& out) noexcept {
  if (keylen == 0) return Status::kEmptyKey;
  if (validate.size < kChallengeCells) return Status::kShortChallenge;
  if (out.size < kHeaderSize || out.size - kHeaderSize < data.size) return Status::kShortOutput;
  return Status::kOk;
}

}  // namespace

Status decrypt_many(const std::uint8_t* key, std::size_t keylen, const ByteSpan* validates,
                    std::size_t nvalidates, const ByteSpan* messages, std::size_t count,
                    const OutSpan* outs, std::size_t* body_lens, std::size_t* failed) noexcept {
  if (!challenges_fit(nvalidates, count)) return Status::kBadCount;
  for (std::size_t i = 0; i < count; ++i) {
    const Status s =
        check_decrypt(keylen, challenge_of(validates, nvalidates, i), messages[i], outs[i]);
    if (s != Status::kOk) return refuse(s, i, failed);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ByteSpan& v = challenge_of(validates, nvalidates, i);
    std::size_t n = 0;
    decrypt_message(key, keylen, v.data, v.size, messages[i].data, messages[i].size, outs[i].data,
                    outs[i].size, &n);
    if (body_lens) body_lens[i] = n;
  }
  return Status::kOk;
}

Status encrypt_many(const std::uint8_t* key, std::size_t keylen, const ByteSpan* validates,
                    std::size_t nvalidates, std::uint32_t clock, const ByteSpan* datas,
                    std::size_t count, const OutSpan* outs, std::size_t* failed) noexcept {
  if (!challenges_fit(nvalidates, count)) return Status::kBadCount;
  for (std::size_t i = 0; i < count; ++i) {
    const Status s =
        check_encrypt(keylen, challenge_of(validates, nvalidates, i), datas[i], outs[i]);
    if (s != Status::kOk) return refuse(s, i, failed);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ByteSpan& v = challenge_of(validates, nvalidates, i);
    encrypt_message(key, keylen, v.data, v.size, clock, datas[i].data, datas[i].size, outs[i].data,
                    outs[i].size);
  }
  return Status::kOk;
}

}  // namespace framing
}  // namespace varkel
