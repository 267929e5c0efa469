// The checks every whole-message road of the core makes first, in one place
// for framing, batches and streams.
#ifndef VARKEL_CORE_CHECKS_H
#define VARKEL_CORE_CHECKS_H

#include <cstddef>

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

}  // namespace framing
}  // namespace varkel

#endif
