// The checks every road of the core makes first, in one place for framing,
// batches and streams: key and challenge, and where input and output lie.
#ifndef VARKEL_CORE_CHECKS_H
#define VARKEL_CORE_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <varkel/framing.h>
#include <varkel/status.h>

namespace varkel {
namespace framing {

// kEmptyKey for a key of no bytes, then kShortChallenge for a challenge
// under the eight cells the key setup reads; kOk otherwise.
inline Status check_key_and_challenge(std::size_t keylen, std::size_t vallen) noexcept {
  if (keylen == 0) return Status::kEmptyKey;
  if (vallen < kChallengeCells) return Status::kShortChallenge;
  return Status::kOk;
}

// The kernels work in place or between separate buffers: any other overlap
// of in[0..len) and out[0..len) moves the input to its place in the output
// first. Returns where the input then is. Compared as integers, since
// pointers into different objects have no order.
inline const std::uint8_t* into_place(const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t len) noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(in);
  const auto b = reinterpret_cast<std::uintptr_t>(out);
  if (a == b || a >= b + len || b >= a + len) return in;
  std::memmove(out, in, len);
  return out;
}

}  // namespace framing
}  // namespace varkel

#endif
