// Many messages with one key: every item checked first, then the messages
// a group at a time, each with its own key setup (two schedules at once),
// their transforms interleaved (two decode chains, four encode chains at
// once); with a checkpoint, the streams of a group advance together in
// rounds, and the checks come between rounds.
#include <varkel/batch.h>

#include "checks.h"
#include "kernels.h"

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
  Status s = check_key_and_challenge(keylen, validate.size);
  if (s != Status::kOk) return s;
  Header h;
  s = read_header(msg.data, msg.size, &h);
  if (s != Status::kOk) return s;
  if (out.size < msg.size - h.body_offset()) return Status::kShortOutput;
  return Status::kOk;
}

// The checks of encrypt_message for one item, in its order.
Status check_encrypt(std::size_t keylen, const ByteSpan& validate, const ByteSpan& data,
                     const OutSpan& out) noexcept {
  const Status s = check_key_and_challenge(keylen, validate.size);
  if (s != Status::kOk) return s;
  if (out.size < kHeaderSize || out.size - kHeaderSize < data.size) return Status::kShortOutput;
  return Status::kOk;
}

// The key setups of a group of n messages (setup_key for each): the
// challenge mixing one by one, the schedules two at once.
struct KeySource {
  const std::uint8_t* validate;
  const std::uint8_t* rnd;
  std::size_t rndlen;
};

void setup_keys(cipher::KeyTable* tables, std::size_t n, const std::uint8_t* key,
                std::size_t keylen, const KeySource* from) noexcept {
  Wiped<kChallengeCells> mixed[cipher::kEncodeWays];
  for (std::size_t q = 0; q < n; ++q) {
    for (std::size_t c = 0; c < kChallengeCells; ++c) mixed[q].bytes[c] = from[q].validate[c];
    mix_challenge(key, keylen, mixed[q].bytes, from[q].rnd, from[q].rndlen);
  }
  std::size_t q = 0;
  for (; q + 1 < n; q += 2) {
    cipher::chosen_schedule_pair()(tables[q].bytes, mixed[q].bytes, tables[q + 1].bytes,
                                   mixed[q + 1].bytes);
  }
  if (q < n) cipher::schedule(tables[q].bytes, mixed[q].bytes, kChallengeCells);
}

// Every item's checks, item by item from index 0; the first refusal, with
// its index in *failed, or kOk.
template <typename Check>
Status check_all(std::size_t nvalidates, std::size_t count, std::size_t* failed,
                 Check check) noexcept {
  if (!challenges_fit(nvalidates, count)) return Status::kBadCount;
  for (std::size_t i = 0; i < count; ++i) {
    const Status s = check(i);
    if (s != Status::kOk) return refuse(s, i, failed);
  }
  return Status::kOk;
}

// The checks of a batch: at most checkpoint->slice bytes transformed, over
// every stream of the batch, between two of them, and none after the last
// bytes. Without a checkpoint (or with a slice of 0) none.
class Pace {
 public:
  explicit Pace(const Checkpoint* checkpoint) noexcept
      : checkpoint_(checkpoint && checkpoint->slice ? checkpoint : nullptr) {}
  bool checks() const noexcept { return checkpoint_ != nullptr; }
  // The bytes the next round may transform, after the check that is due
  // when a slice is full; 0 when that check said stop.
  std::size_t room() noexcept {
    if (since_ == checkpoint_->slice) {
      if (!checkpoint_->check(checkpoint_->context)) return 0;
      since_ = 0;
    }
    return checkpoint_->slice - since_;
  }
  void done(std::size_t n) noexcept { since_ += n; }

 private:
  const Checkpoint* checkpoint_;
  std::size_t since_ = 0;
};

// Runs a group's n streams through transform in rounds, each within the
// room pace gives it, shared out evenly among the streams not yet done, so
// that they advance side by side. s[] is advanced past what is done; false
// when a check said stop.
template <std::size_t kWays, typename Transform>
bool in_rounds(cipher::Stream (&s)[kWays], std::size_t n, Transform transform,
               Pace& pace) noexcept {
  for (;;) {
    std::size_t left = 0;
    for (std::size_t q = 0; q < n; ++q) left += s[q].len != 0;
    if (!left) return true;
    const std::size_t room = pace.room();
    if (!room) return false;
    std::size_t extra = room % left, taken = 0, m = 0;
    cipher::Stream round[kWays];
    for (std::size_t q = 0; q < n; ++q) {
      if (!s[q].len) continue;
      std::size_t share = room / left + (extra ? 1 : 0);
      if (extra) --extra;
      if (share > s[q].len) share = s[q].len;
      if (!share) continue;
      round[m++] = cipher::Stream{s[q].table, s[q].in, s[q].out, share};
      s[q].in += share;
      s[q].out += share;
      s[q].len -= share;
      taken += share;
    }
    transform(round, m);
    pace.done(taken);
  }
}

// The items kWays at a time: prepare(i, table, stream, source) readies item
// i's stream on the table given and the bytes of its key setup; then the
// group's keys are set up and transform runs its streams together, in the
// rounds of pace when it checks. kStopped when a check said stop.
template <std::size_t kWays, typename Prepare, typename Transform>
Status in_groups(const std::uint8_t* key, std::size_t keylen, std::size_t count, Prepare prepare,
                 Transform transform, Pace& pace) noexcept {
  cipher::KeyTable tables[kWays];
  for (std::size_t first = 0; first < count; first += kWays) {
    const std::size_t group = count - first < kWays ? count - first : kWays;
    cipher::Stream streams[kWays];
    KeySource from[kWays];
    for (std::size_t q = 0; q < group; ++q) {
      prepare(first + q, tables[q].bytes, &streams[q], &from[q]);
    }
    setup_keys(tables, group, key, keylen, from);
    if (!pace.checks()) {
      transform(streams, group);
    } else if (!in_rounds(streams, group, transform, pace)) {
      return Status::kStopped;
    }
  }
  return Status::kOk;
}

}  // namespace

Status decrypt_many(const std::uint8_t* key, std::size_t keylen, const ByteSpan* validates,
                    std::size_t nvalidates, const ByteSpan* messages, std::size_t count,
                    const OutSpan* outs, std::size_t* body_lens, std::size_t* failed,
                    const Checkpoint* checkpoint) noexcept {
  const Status s = check_all(nvalidates, count, failed, [&](std::size_t i) {
    return check_decrypt(keylen, challenge_of(validates, nvalidates, i), messages[i], outs[i]);
  });
  if (s != Status::kOk) return s;
  Pace pace(checkpoint);
  return in_groups<cipher::kDecodeWays>(
      key, keylen, count,
      [&](std::size_t i, std::uint8_t* table, cipher::Stream* stream, KeySource* from) {
        const ByteSpan& msg = messages[i];
        Header h;
        read_header(msg.data, msg.size, &h);
        *from = KeySource{challenge_of(validates, nvalidates, i).data, msg.data + h.header_len,
                          h.data_start};
        const std::size_t n = msg.size - h.body_offset();
        *stream = cipher::Stream{table, msg.data + h.body_offset(), outs[i].data, n};
        if (body_lens) body_lens[i] = n;
      },
      cipher::chosen_decode_interleaved(), pace);
}

Status encrypt_many(const std::uint8_t* key, std::size_t keylen, const ByteSpan* validates,
                    std::size_t nvalidates, std::uint32_t clock, const ByteSpan* datas,
                    std::size_t count, const OutSpan* outs, std::size_t* failed,
                    const Checkpoint* checkpoint) noexcept {
  const Status s = check_all(nvalidates, count, failed, [&](std::size_t i) {
    return check_encrypt(keylen, challenge_of(validates, nvalidates, i), datas[i], outs[i]);
  });
  if (s != Status::kOk) return s;
  Pace pace(checkpoint);
  return in_groups<cipher::kEncodeWays>(
      key, keylen, count,
      [&](std::size_t i, std::uint8_t* table, cipher::Stream* stream, KeySource* from) {
        const ByteSpan& v = challenge_of(validates, nvalidates, i);
        std::uint8_t* out = outs[i].data;
        make_header(out, clock, key, keylen, v.data, v.size);
        *from = KeySource{v.data, out + kHeaderLen, kDataStart};
        *stream = cipher::Stream{table, datas[i].data, out + kHeaderSize, datas[i].size};
      },
      cipher::chosen_encode_interleaved(), pace);
}

}  // namespace framing
}  // namespace varkel
