// The core, timed from inside the Python process of bench/bench.py, which
// loads this library with ctypes: each sample of the module is paired with a
// sample of the core taken right beside it, so that a ratio of the two is not
// thrown off by whatever else the machine is doing at the moment.
//
// Each function makes `calls` calls of the core and returns the seconds they
// took, timed here, so that nothing of ctypes is counted.
#include <time.h>

#include <cstddef>
#include <cstdint>

#include <varkel/cipher.h>
#include <varkel/framing.h>

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

extern "C" {

// decrypt_message over msgs[0..count) in turn; out has room for the longest
// body.
__attribute__((visibility("default"))) double varkel_probe_decrypt(
    const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate, std::size_t vallen,
    const std::uint8_t* const* msgs, const std::size_t* lens, std::size_t count, std::size_t calls,
    std::uint8_t* out) {
  std::size_t body_len = 0;
  std::size_t out_cap = 0;  // the longest body, the room out has
  for (std::size_t m = 0; m < count; ++m) {
    varkel::framing::Header h;
    if (varkel::framing::read_header(msgs[m], lens[m], &h) == varkel::Status::kOk &&
        lens[m] - h.body_offset() > out_cap)
      out_cap = lens[m] - h.body_offset();
  }
  std::size_t k = 0;
  const double t0 = now();
  for (std::size_t c = 0; c < calls; ++c) {
    varkel::framing::decrypt_message(key, keylen, validate, vallen, msgs[k], lens[k], out, out_cap,
                                     &body_len);
    if (++k == count) k = 0;
  }
  const double t1 = now();
  // The last body's first byte, read after the clock, keeps the work alive.
  __asm__ volatile("" : : "r"(body_len ? out[0] : 0) : "memory");
  return t1 - t0;
}

// encrypt_message of data[0..n) with the clock values 0 .. clocks-1 in turn;
// out has room for 23 + n bytes.
__attribute__((visibility("default"))) double varkel_probe_encrypt(
    const std::uint8_t* key, std::size_t keylen, const std::uint8_t* validate, std::size_t vallen,
    const std::uint8_t* data, std::size_t n, std::uint32_t clocks, std::size_t calls,
    std::uint8_t* out) {
  std::uint32_t clock = 0;
  const double t0 = now();
  for (std::size_t c = 0; c < calls; ++c) {
    varkel::framing::encrypt_message(key, keylen, validate, vallen, clock, data, n, out,
                                     varkel::framing::kHeaderSize + n);
    __asm__ volatile("" : : : "memory");
    if (++clock == clocks) clock = 0;
  }
  return now() - t0;
}

}  // extern "C"
