// Messages in pieces: the Encryptor and the Decryptor.
#include <varkel/stream.h>

#include <cstring>

#include <varkel/wipe.h>

#include "checks.h"

namespace varkel {

namespace {

bool overlap(const std::uint8_t* a, std::size_t alen, const std::uint8_t* b,
             std::size_t blen) noexcept {
  // Compared as integers: pointers into different objects have no order.
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return alen && blen && pa < pb + blen && pb < pa + alen;
}

// Runs transform over in[0..len) into out[0..len). The kernels work in place
// or between separate buffers; any other overlap moves the input to its
// place in the output first.
template <typename Transform>
void transform_into(Transform transform, std::uint8_t* table, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t len) noexcept {
  if (in != out && overlap(in, len, out, len)) {
    std::memmove(out, in, len);
    in = out;
  }
  transform(table, in, out, len);
}

}  // namespace

// ---------------------------------------------------------------- Encryptor

Encryptor::Encryptor(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
                     std::size_t vallen, std::uint32_t clock) noexcept
    : table_(),
      header_(),
      header_pending_(true),
      status_(framing::check_key_and_challenge(keylen, vallen)) {
  if (status_ != Status::kOk) return;
  framing::make_header(header_, clock, key, keylen, validate, vallen);
  framing::setup_key(table_, key, keylen, validate, header_ + framing::kHeaderLen,
                     framing::kDataStart);
}

Encryptor::~Encryptor() { wipe(table_, sizeof table_); }

Status Encryptor::update(const std::uint8_t* data, std::size_t len, std::uint8_t* out,
                         std::size_t out_cap, std::size_t* written) noexcept {
  if (status_ != Status::kOk) return status_;
  const std::size_t n = output_size(len);
  if (n < len || out_cap < n) return Status::kShortOutput;
  if (header_pending_) {
    // The body first, in case the data lies where the header goes.
    transform_into(cipher::encode, table_, data, out + framing::kHeaderSize, len);
    std::memcpy(out, header_, framing::kHeaderSize);
    header_pending_ = false;
  } else {
    transform_into(cipher::encode, table_, data, out, len);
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
  wipe(table_, sizeof table_);
  if (written) *written = n;
  return Status::kOk;
}

// ---------------------------------------------------------------- Decryptor

Decryptor::Decryptor(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate,
                     std::size_t vallen) noexcept
    : table_(),
      head_(),
      head_len_(0),
      key_(),
      keylen_(keylen < sizeof key_ ? keylen : sizeof key_),
      validate_(),
      header_{0, 0},
      keyed_(false),
      status_(framing::check_key_and_challenge(keylen, vallen)) {
  if (status_ != Status::kOk) {
    keylen_ = 0;
    return;
  }
  std::memcpy(key_, key, keylen_);
  std::memcpy(validate_, validate, sizeof validate_);
}

Decryptor::~Decryptor() {
  forget_secrets();
  wipe(table_, sizeof table_);
}

void Decryptor::forget_secrets() noexcept {
  wipe(key_, sizeof key_);
  wipe(validate_, sizeof validate_);
  wipe(head_, sizeof head_);
  keylen_ = 0;
}

std::size_t Decryptor::gather_header(const std::uint8_t* chunk, std::size_t len) noexcept {
  std::size_t have = head_len_, taken = 0, need;
  while ((need = framing::header_needs(head_, have)) > have && taken < len) {
    const std::size_t n = need - have < len - taken ? need - have : len - taken;
    std::memcpy(head_ + have, chunk + taken, n);
    have += n;
    taken += n;
  }
  return need <= have ? taken : len + 1;
}

Status Decryptor::update(const std::uint8_t* chunk, std::size_t len, std::uint8_t* out,
                         std::size_t out_cap, std::size_t* written) noexcept {
  if (status_ != Status::kOk) return status_;
  std::size_t taken = 0;  // header bytes at the front of the chunk
  if (!keyed_) {
    taken = gather_header(chunk, len);
    if (taken > len) {
      // Still inside the header, which then holds the whole chunk.
      head_len_ += len;
      if (written) *written = 0;
      return Status::kOk;
    }
    if (out_cap < len - taken) return Status::kShortOutput;
    head_len_ += taken;
    framing::read_header(head_, head_len_, &header_);
    framing::setup_key(table_, key_, keylen_, validate_, head_ + header_.header_len,
                       header_.data_start);
    keyed_ = true;
    forget_secrets();
  } else if (out_cap < len) {
    return Status::kShortOutput;
  }
  const std::size_t n = len - taken;
  if (n) transform_into(cipher::decode, table_, chunk + taken, out, n);
  if (written) *written = n;
  return Status::kOk;
}

Status Decryptor::finalize() noexcept {
  if (status_ != Status::kOk) return status_;
  status_ = Status::kFinalized;
  const bool whole = keyed_;
  forget_secrets();
  wipe(table_, sizeof table_);
  return whole ? Status::kOk : Status::kShortMessage;
}

}  // namespace varkel
