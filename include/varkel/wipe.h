// Wiping secrets: key tables, mixed challenges and copies of keys are
// cleared when a call is done with them, in a way the compiler may not drop
// as a store to memory that is never read again.
#ifndef VARKEL_WIPE_H
#define VARKEL_WIPE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varkel {

// Sets n bytes at p to zero.
inline void wipe(void* p, std::size_t n) noexcept {
  std::memset(p, 0, n);
#if defined(__GNUC__) || defined(__clang__)
  // The memory counts as read by this statement, so the clearing stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
#endif
}

// N bytes that are wiped when they go out of scope: key tables (see
// cipher::KeyTable), mixed challenges, working copies of them. Not copyable,
// so that no copy outlives the wipe unnoticed; a move takes the bytes and
// wipes them where they were.
template <std::size_t N>
struct Wiped {
  Wiped() noexcept {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  Wiped(Wiped&& from) noexcept {
    std::memcpy(bytes, from.bytes, N);
    from.clear();
  }
  Wiped& operator=(Wiped&&) = delete;
  ~Wiped() { clear(); }
  // Wipes the bytes now, for a holder that is done with them early.
  void clear() noexcept { wipe(bytes, N); }
  std::uint8_t bytes[N];
};

}  // namespace varkel

#endif
