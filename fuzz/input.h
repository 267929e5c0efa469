// Reading a fuzz input as a series of fields, and buffers sized exactly so
// that AddressSanitizer sees any access past their end.
#ifndef VARKEL_FUZZ_INPUT_H
#define VARKEL_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::size_t left() const { return n_; }
  // The next byte, 0 once the input is used up.
  std::uint8_t byte() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{byte()} << (8 * k);
    return v;
  }
  // Up to n bytes into out (zeros where the input ran out).
  void bytes(std::uint8_t* out, std::size_t n) {
    const std::size_t take = n < n_ ? n : n_;
    if (take) std::memcpy(out, p_, take);
    if (n > take) std::memset(out + take, 0, n - take);
    p_ += take;
    n_ -= take;
  }
  const std::uint8_t* rest() const { return p_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// A heap buffer of exactly n bytes (n may be 0): reading or writing one byte
// beyond it is an AddressSanitizer report.
class Exact {
 public:
  explicit Exact(std::size_t n) : n_(n), p_(new std::uint8_t[n]) {}
  Exact(const std::uint8_t* src, std::size_t n) : Exact(n) {
    if (n) std::memcpy(p_.get(), src, n);
  }
  std::uint8_t* get() const { return p_.get(); }
  std::size_t size() const { return n_; }
  std::uint8_t& operator[](std::size_t i) const { return p_[i]; }
  bool equals(const std::uint8_t* other, std::size_t n) const {
    return n == n_ && (n == 0 || std::memcmp(p_.get(), other, n) == 0);
  }

 private:
  std::size_t n_;
  std::unique_ptr<std::uint8_t[]> p_;
};

}  // namespace fuzz

#endif
