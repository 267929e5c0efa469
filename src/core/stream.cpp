// Messages in pieces: the Encryptor and the Decryptor.
#include <varkel/stream.h>

#include <cstring>
#include <utility>

#include <varkel/wipe.h>

#include "checks.h"

namespace varkel {

namespace {

using Transform = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept;
using Buffer = Status (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t,
                          const framing::Checkpoint*, std::size_t*) noexcept;

// Runs the transform over in[0..len) into out[0..len), the table advanced
// only once the whole of it is done: a transform that a check may stop runs
// (as kBuffer, framing's own of kTransform) on a copy of the table, kept on
// kOk.
template <Transform kTransform, Buffer kBuffer>
Status advance(cipher::KeyTable& table, const std::uint8_t* in, std::uint8_t* out, std::size_t len,
               const framing::Checkpoint* checkpoint) noexcept {
  if (!checkpoint || checkpoint->slice == 0 || len <= checkpoint->slice) {
    kTransform(table.bytes, framing::into_place(in, out, len), out, len);
    return Status::kOk;
  }
  cipher::KeyTable work;
  std::memcpy(work.bytes, table.bytes, cipher::kTableSize);
  const Status s = kBuffer(work.bytes, in, out, len, checkpoint, nullptr);
  if (s == Status::kOk) std::memcpy(table.bytes, work.bytes, cipher::kTableSize);
  return s;
}

constexpr auto encode = advance<cipher::encode, framing::encode_buffer>;
constexpr auto decode = advance<cipher::decode, framing::decode_buffer>;

}  // namespace

// ---------------------------------------------------------------- Encryptor

Encryptor::Encryptor(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
                     std::size_t vallen, std::uint32_t clock) noexcept
    : header_(), header_pending_(true), status_(framing::check_key_and_challenge(keylen, vallen)) {
  table_.clear();
  if (status_ != Status::kOk) return;
  framing::make_header(header_, clock, key, keylen, validate, vallen);
  framing::setup_key(table_.bytes, key, keylen, validate, header_ + framing::kHeaderLen,
                     framing::kDataStart);
}

Encryptor::Encryptor(Encryptor&& from) noexcept
    : table_(std::move(from.table_)), header_pending_(from.header_pending_), status_(from.status_) {
  std::memcpy(header_, from.header_, sizeof header_);
  from.status_ = Status::kFinalized;
}

Status Encryptor::update(const std::uint8_t* data, std::size_t len, std::uint8_t* out,
                         std::size_t out_cap, std::size_t* written,
                         const framing::Checkpoint* checkpoint) noexcept {
  if (status_ != Status::kOk) return status_;
  const std::size_t n = output_size(len);
  if (n < len || out_cap < n) return Status::kShortOutput;
  // The body first, in case the data lies where the header goes.
  const std::size_t at = n - len;
  const Status s = encode(table_, data, out + at, len, checkpoint);
  if (s != Status::kOk) return s;
  if (at) {
    std::memcpy(out, header_, at);
    header_pending_ = false;
  }
  if (written) *written = n;
  return Status::kOk;
}

Status Encryptor::finalize(std::uint8_t* out, std::size_t out_cap, std::size_t* written) noexcept {
  if (status_ != Status::kOk) return status_;
  const std::size_t n = header_pending_ ? framing::kHeaderSize : 0;
  if (out_cap < n) return Status::kShortOutput;
  if (n) std::memcpy(out, header_, n);
  header_pending_ = false;
  status_ = Status::kFinalized;
  table_.clear();
  if (written) *written = n;
  return Status::kOk;
}

// ---------------------------------------------------------------- Decryptor

Decryptor::Decryptor(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
                     std::size_t vallen) noexcept
    : head_len_(0),
      keylen_(keylen < sizeof key_.bytes ? keylen : sizeof key_.bytes),
      header_{0, 0},
      keyed_(false),
      status_(framing::check_key_and_challenge(keylen, vallen)) {
  table_.clear();
  head_.clear();
  key_.clear();
  validate_.clear();
  if (status_ != Status::kOk) {
    keylen_ = 0;
    return;
  }
  std::memcpy(key_.bytes, key, keylen_);
  std::memcpy(validate_.bytes, validate, sizeof validate_.bytes);
}

Decryptor::Decryptor(Decryptor&& from) noexcept
    : table_(std::move(from.table_)),
      head_(std::move(from.head_)),
      head_len_(from.head_len_),
      key_(std::move(from.key_)),
      keylen_(from.keylen_),
      validate_(std::move(from.validate_)),
      header_(from.header_),
      keyed_(from.keyed_),
      status_(from.status_) {
  from.keylen_ = 0;
  from.status_ = Status::kFinalized;
}

void Decryptor::forget_secrets() noexcept {
  key_.clear();
  validate_.clear();
  head_.clear();
  keylen_ = 0;
}

Status Decryptor::update(const std::uint8_t* chunk, std::size_t len, std::uint8_t* out,
                         std::size_t out_cap, std::size_t* written,
                         const framing::Checkpoint* checkpoint) noexcept {
  if (status_ != Status::kOk) return status_;
  if (!keyed_) return update_in_header(chunk, len, out, out_cap, written, checkpoint);
  if (out_cap < len) return Status::kShortOutput;
  const Status s = decode(table_, chunk, out, len, checkpoint);
  if (s == Status::kOk && written) *written = len;
  return s;
}

Status Decryptor::update_in_header(const std::uint8_t* chunk, std::size_t len, std::uint8_t* out,
                                   std::size_t out_cap, std::size_t* written,
                                   const framing::Checkpoint* checkpoint) noexcept {
  // Header bytes at the front of the chunk, counted in head_len_ only while
  // the header is incomplete: once it is whole the stream keeps none.
  std::size_t size;
  const std::size_t taken = framing::gather_header(head_.bytes, head_len_, chunk, len, &size);
  if (!size) {
    head_len_ += len;  // still inside the header, which holds the whole chunk
    if (written) *written = 0;
    return Status::kOk;
  }
  const std::size_t n = len - taken;
  if (out_cap < n) return Status::kShortOutput;
  framing::Header h;
  framing::read_header(head_.bytes, size, &h);
  framing::setup_key(table_.bytes, key_.bytes, keylen_, validate_.bytes, head_.bytes + h.header_len,
                     h.data_start);
  const Status s = decode(table_, chunk + taken, out, n, checkpoint);
  if (s != Status::kOk) return s;
  header_ = h;
  keyed_ = true;
  forget_secrets();
  if (written) *written = n;
  return Status::kOk;
}

Status Decryptor::finalize() noexcept {
  if (status_ != Status::kOk) return status_;
  status_ = Status::kFinalized;
  const bool whole = keyed_;
  forget_secrets();
  table_.clear();
  return whole ? Status::kOk : Status::kShortMessage;
}

}  // namespace varkel
