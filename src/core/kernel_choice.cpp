// The choice of kernels: which variant of each (kernels.h) this process runs.
//
// The fastest variant differs between processors: the mirrored key schedule
// is the faster one on Zen 5 and the narrow one on Zen 3, where the
// mirror's stores cost more than its shorter chain saves. So each kernel is
// chosen at its first call, the way Linux chooses its RAID-6 and XOR
// routines: every variant runs the same short piece of work a few times in
// turn (after one untimed run of each to warm it), and the fastest time of
// each decides. A variant half again as slow as the best after two rounds
// is not run again, and a variant takes the choice only from one it beats
// by 3%, in the order of the list from the second variant (on x86-64 the
// one the core ran before it chose), so that noise does not move it. The timings take some 30 to 50
// us once per process, spread over the first call of each kernel (a message's first decrypt times
// the schedules and the decoders).
//
// VARKEL_KERNELS in the environment forces variants instead (kernels.h).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kernels.h"

namespace varkel {
namespace cipher {

namespace chosen_detail {
std::atomic<ScheduleFn> schedule{nullptr};
std::atomic<PairFn> schedule_pair{nullptr};
std::atomic<TransformFn> decode{nullptr};
std::atomic<TransformFn> encode{nullptr};
std::atomic<InterleavedFn> decode_interleaved{nullptr};
std::atomic<InterleavedFn> encode_interleaved{nullptr};
}  // namespace chosen_detail

namespace {

constexpr unsigned kRounds = 4;          // each variant's runs, at most
constexpr unsigned kPruneAfter = 2;      // rounds before the slow ones stop
constexpr double kPruneAbove = 4.0 / 3;  // ... and how slow that is
constexpr double kMustBeat = 0.97;       // what a variant must beat the default by

// ------------------------------------------------------------ environment

bool same(const char* a, std::size_t alen, const char* b) {
  return std::strlen(b) == alen && std::memcmp(a, b, alen) == 0;
}

// The variant of kernel k that VARKEL_KERNELS names, or -1.
template <typename Fn, std::size_t N>
long forced_variant(Kernel k, const Variant<Fn> (&list)[N]) {
  const char* names[N];
  for (std::size_t v = 0; v < N; ++v) names[v] = list[v].name;
  return variant_named(std::getenv("VARKEL_KERNELS"), k, names, N);
}

// ----------------------------------------------------------------- timing

// Nanoseconds from a monotonic clock. (The core links no C++ runtime
// library, so neither std::chrono's clocks nor guarded statics: the C
// library's clock, and atomics, which are inline.)
double now_ns() {
  timespec t;
#if defined(CLOCK_MONOTONIC)
  clock_gettime(CLOCK_MONOTONIC, &t);
#else
  std::timespec_get(&t, TIME_UTC);
#endif
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The timings of list's variants, each the fastest of up to kRounds runs of
// work(fn) into best_ns, after one untimed run of each; live[v] is false for
// a variant dropped after kPruneAfter rounds as too slow to be chosen.
template <typename Fn, std::size_t N, typename Work>
void time_variants(const Variant<Fn> (&list)[N], Work work, double (&best_ns)[N], bool (&live)[N]) {
  // One run of each first, untimed: the first touch of a variant's code
  // and data costs more than the variant does.
  for (std::size_t v = 0; v < N; ++v) work(list[v].fn);
  for (std::size_t v = 0; v < N; ++v) live[v] = true;
  for (unsigned round = 0; round < kRounds; ++round) {
    for (std::size_t step = 0; step < N; ++step) {
      const std::size_t v = (step + round) % N;  // a new order each round
      if (!live[v]) continue;
      const double t0 = now_ns();
      work(list[v].fn);
      const double ns = now_ns() - t0;
      if (round == 0 || ns < best_ns[v]) best_ns[v] = ns;
    }
    if (round + 1 == kPruneAfter) {
      double best = best_ns[0];
      for (std::size_t v = 1; v < N; ++v) best = best_ns[v] < best ? best_ns[v] : best;
      for (std::size_t v = 0; v < N; ++v) live[v] = best_ns[v] <= best * kPruneAbove;
    }
  }
}

// The choice for kernel k among list: forced, or the fastest of the timings
// of work(fn), each of which runs the variant on the same fixed work.
template <typename Fn, std::size_t N, typename Work>
Choice choose(Kernel k, const Variant<Fn> (&list)[N], Work work) {
  static_assert(N <= kMaxVariants, "Choice records at most kMaxVariants variants");
  Choice c{};
  c.count = N;
  for (std::size_t v = 0; v < N; ++v) c.names[v] = list[v].name;
  if (kBuiltPortable) {
    c.variant = 0;
    c.forced = true;
    return c;
  }
  const std::size_t preferred = N > 1 ? 1 : 0;
  const long forced = forced_variant(k, list);
  if (forced >= 0 || N == 1) {
    c.variant = forced >= 0 ? static_cast<std::size_t>(forced) : 0;
    c.forced = forced >= 0;
    return c;
  }
  double best_ns[N];
  bool live[N];
  time_variants(list, work, best_ns, live);
  // In the order of preference (the list's from the second, the portable
  // one last), each variant must beat the best before it by kMustBeat.
  std::size_t chosen = preferred;
  for (std::size_t step = 1; step < N; ++step) {
    const std::size_t v = (preferred + step) % N;
    if (live[v] && best_ns[v] < best_ns[chosen] * kMustBeat) chosen = v;
  }
  for (std::size_t v = 0; v < N; ++v) c.ns[v] = best_ns[v];
  c.variant = chosen;
  c.forced = false;
  return c;
}

// The timings' work: fixed, the same for every variant, and no secret in
// it. A table is any 261 bytes to the transforms; this one is a
// permutation with state cells that seldom coincide.
void fill_start_table(std::uint8_t table[kTableSize], unsigned salt) {
  for (std::size_t c = 0; c < kPermutationSize; ++c) {
    table[c] = static_cast<std::uint8_t>(c * 167 + 13 + salt * 2);
  }
  for (std::size_t c = kPermutationSize; c < kTableSize; ++c) {
    table[c] = static_cast<std::uint8_t>(c * 41 + salt);
  }
}

constexpr std::uint8_t kIds[2][8] = {
    {0x3c, 0x91, 0x07, 0xe2, 0x5d, 0xa8, 0x16, 0xcf},
    {0x84, 0x2b, 0xf9, 0x60, 0x1e, 0xd7, 0x4a, 0xb5},
};

void schedule_work(ScheduleFn fn) {
  std::uint8_t table[kTableSize];
  for (const auto& id : kIds) fn(table, id, sizeof id);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void pair_work(PairFn fn) {
  std::uint8_t a[kTableSize], b[kTableSize];
  fn(a, kIds[0], b, kIds[1]);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

constexpr std::size_t kTransformBytes = 256;

void transform_work(TransformFn fn) {
  std::uint8_t table[kTableSize];
  std::uint8_t buf[kTransformBytes];
  fill_start_table(table, 0);
  for (std::size_t n = 0; n < sizeof buf; ++n) buf[n] = static_cast<std::uint8_t>(n * 7);
  fn(table, buf, buf, sizeof buf);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

constexpr std::size_t kStreamBytes = 128;

void interleaved_work(InterleavedFn fn, std::size_t ways) {
  std::uint8_t tables[kEncodeWays][kTableSize];
  std::uint8_t bufs[kEncodeWays][kStreamBytes];
  Stream s[kEncodeWays];
  for (std::size_t q = 0; q < ways; ++q) {
    fill_start_table(tables[q], static_cast<unsigned>(q));
    for (std::size_t n = 0; n < kStreamBytes; ++n)
      bufs[q][n] = static_cast<std::uint8_t>(n * 7 + q);
    s[q] = Stream{tables[q], bufs[q], bufs[q], kStreamBytes};
  }
  fn(s, ways);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// One slot per kernel: its choice, made once per process by the first
// thread to call it, and the function chosen, published when the choice is
// recorded. A thread that calls the kernel while another one is choosing
// does not wait for it: it runs the preferred variant for that call (every
// variant gives the same bytes), so that no call can wait forever on a
// choice that a signal handler interrupted or that a fork left unfinished.
template <typename Fn>
struct Slot {
  std::atomic<Fn>& fn;       // published: null until chosen
  std::atomic<int> started;  // set by the thread that chooses
  Choice choice;
};

template <typename Fn, std::size_t N, typename Work>
Fn choose_once(Slot<Fn>& slot, Kernel k, const Variant<Fn> (&list)[N], Work work) {
  const Fn ready = slot.fn.load(std::memory_order_acquire);
  if (ready) return ready;
  int expected = 0;
  if (!slot.started.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    return list[N > 1 ? 1 : 0].fn;
  }
  slot.choice = choose(k, list, work);
  const Fn fn = list[slot.choice.variant].fn;
  slot.fn.store(fn, std::memory_order_release);
  return fn;
}

Slot<ScheduleFn> schedule_slot{chosen_detail::schedule, {0}, {}};
Slot<PairFn> schedule_pair_slot{chosen_detail::schedule_pair, {0}, {}};
Slot<TransformFn> decode_slot{chosen_detail::decode, {0}, {}};
Slot<TransformFn> encode_slot{chosen_detail::encode, {0}, {}};
Slot<InterleavedFn> decode_interleaved_slot{chosen_detail::decode_interleaved, {0}, {}};
Slot<InterleavedFn> encode_interleaved_slot{chosen_detail::encode_interleaved, {0}, {}};

void decode_interleaved_work(InterleavedFn fn) { interleaved_work(fn, kDecodeWays); }
void encode_interleaved_work(InterleavedFn fn) { interleaved_work(fn, kEncodeWays); }

// The slot's choice once it is recorded (waiting for a thread that is
// making it).
template <typename Fn>
Choice recorded(const Slot<Fn>& slot) {
  while (!slot.fn.load(std::memory_order_acquire)) {
  }
  return slot.choice;
}

}  // namespace

#if defined(VARKEL_PORTABLE)
const bool kBuiltPortable = true;
#else
const bool kBuiltPortable = false;
#endif

long variant_named(const char* setting, Kernel k, const char* const* names,
                   std::size_t count) noexcept {
  if (!setting) return -1;
  long bare = -1;
  const char* p = setting;
  while (*p) {
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* eq =
        static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
    const char* name = eq ? eq + 1 : p;
    const std::size_t name_len = static_cast<std::size_t>(end - name);
    const bool mine =
        !eq || same(p, static_cast<std::size_t>(eq - p), kKernelNames[static_cast<unsigned>(k)]);
    for (std::size_t v = 0; mine && v < count; ++v) {
      if (!same(name, name_len, names[v])) continue;
      if (eq) return static_cast<long>(v);
      if (bare < 0) bare = static_cast<long>(v);
    }
    p = *end ? end + 1 : end;
  }
  return bare;
}

namespace chosen_detail {
ScheduleFn choose_schedule() noexcept {
  return choose_once(schedule_slot, Kernel::kSchedule, kScheduleVariants, schedule_work);
}
PairFn choose_schedule_pair() noexcept {
  return choose_once(schedule_pair_slot, Kernel::kSchedulePair, kSchedulePairVariants, pair_work);
}
TransformFn choose_decode() noexcept {
  return choose_once(decode_slot, Kernel::kDecode, kDecodeVariants, transform_work);
}
TransformFn choose_encode() noexcept {
  return choose_once(encode_slot, Kernel::kEncode, kEncodeVariants, transform_work);
}
InterleavedFn choose_decode_interleaved() noexcept {
  return choose_once(decode_interleaved_slot, Kernel::kDecodeInterleaved,
                     kDecodeInterleavedVariants, decode_interleaved_work);
}
InterleavedFn choose_encode_interleaved() noexcept {
  return choose_once(encode_interleaved_slot, Kernel::kEncodeInterleaved,
                     kEncodeInterleavedVariants, encode_interleaved_work);
}
}  // namespace chosen_detail

Choice choice_of(Kernel k) noexcept {
  switch (k) {
    case Kernel::kSchedule:
      chosen_schedule();
      return recorded(schedule_slot);
    case Kernel::kSchedulePair:
      chosen_schedule_pair();
      return recorded(schedule_pair_slot);
    case Kernel::kDecode:
      chosen_decode();
      return recorded(decode_slot);
    case Kernel::kEncode:
      chosen_encode();
      return recorded(encode_slot);
    case Kernel::kDecodeInterleaved:
      chosen_decode_interleaved();
      return recorded(decode_interleaved_slot);
    case Kernel::kEncodeInterleaved:
      break;
  }
  chosen_encode_interleaved();
  return recorded(encode_interleaved_slot);
}

CpuIdentity cpu_identity() noexcept {
  CpuIdentity id{};
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    std::memcpy(id.vendor, &b, 4);
    std::memcpy(id.vendor + 4, &d, 4);
    std::memcpy(id.vendor + 8, &c, 4);
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const unsigned base_family = (a >> 8) & 0xf, base_model = (a >> 4) & 0xf;
    id.family = base_family == 0xf ? base_family + ((a >> 20) & 0xff) : base_family;
    id.model =
        base_family == 0xf || base_family == 6 ? base_model | (((a >> 16) & 0xf) << 4) : base_model;
    id.stepping = a & 0xf;
  }
#endif
  return id;
}

}  // namespace cipher
}  // namespace varkel
