// The core's kernels: the two buffer transforms, the key schedule and their
// interleaved forms, in a portable C++ form and, on x86-64, in forms written
// in assembly, several where the fastest differs between processors. The
// public functions in <varkel/cipher.h> and the batch calls run the variant
// of each chosen for the processor at hand at its first call (below; with
// VARKEL_PORTABLE defined, the portable one). Every form is always compiled,
// so that the tests, benchmarks and fuzzers can run them side by side.
//
// Every kernel has the contract of the public function of the same name.
#ifndef VARKEL_CORE_KERNELS_H
#define VARKEL_CORE_KERNELS_H

#include <atomic>

#include <varkel/batch.h>
#include <varkel/cipher.h>

// The x86-64 kernels follow the System V calling convention and ELF symbol
// rules, as g++ and clang++ emit them on Linux and the BSDs.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define VARKEL_HAVE_X86_64_KERNELS 1
#else
#define VARKEL_HAVE_X86_64_KERNELS 0
#endif

#if VARKEL_HAVE_X86_64_KERNELS
// Assembler macros the x86-64 kernels share: each of their asm blocks starts
// with VARKEL_X86_64_ASM_BEGIN and ends with VARKEL_X86_64_ASM_END. "kernel
// name" opens a hidden global function; save_registers and
// restore_registers push and pop the six callee-saved registers a kernel
// uses.
#define VARKEL_X86_64_ASM_BEGIN   \
  ".macro kernel name\n"          \
  "    .p2align 4\n"              \
  "    .globl \\name\n"           \
  "    .hidden \\name\n"          \
  "    .type \\name, @function\n" \
  "\\name:\n"                     \
  ".endm\n"                       \
  ".macro save_registers\n"       \
  "    push %rbx\n"               \
  "    push %rbp\n"               \
  "    push %r12\n"               \
  "    push %r13\n"               \
  "    push %r14\n"               \
  "    push %r15\n"               \
  ".endm\n"                       \
  ".macro restore_registers\n"    \
  "    pop %r15\n"                \
  "    pop %r14\n"                \
  "    pop %r13\n"                \
  "    pop %r12\n"                \
  "    pop %rbp\n"                \
  "    pop %rbx\n"                \
  ".endm\n"
#define VARKEL_X86_64_ASM_END ".purgem restore_registers\n.purgem save_registers\n.purgem kernel\n"
#endif

namespace varkel {
namespace cipher {

// One message's transform in an interleaved kernel: its own table, input,
// output (in place allowed) and length. Streams of one call share nothing:
// no table, input or output overlaps another stream's.
struct Stream {
  std::uint8_t* table;
  const std::uint8_t* in;
  std::uint8_t* out;
  std::size_t len;
};

// How many streams the interleaved kernels are given at once, at most: four
// each way, the width batch.h gives its callers as kBatchWays. The decode
// variants run them two or four at a time (four pay on Zen 5 too: 0.91 of
// two at a time), the encode ones four.
constexpr std::size_t kDecodeWays = framing::kBatchWays;
constexpr std::size_t kEncodeWays = framing::kBatchWays;

// decode_interleaved(s, count) with count <= kDecodeWays, and
// encode_interleaved with count <= kEncodeWays: each stream as decode or
// encode would transform it, all of them at once while they last (a longer
// stream finishes on its own). They leave s[] as it was.

// The C++ form of both: the streams in lockstep, a byte of each in turn, to
// the end of the shortest, then those left the same way, the last one alone
// through `single`. count <= kEncodeWays.
using SingleKernel = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
void lockstep_decode(const Stream* s, std::size_t count, SingleKernel single) noexcept;
void lockstep_encode(const Stream* s, std::size_t count, SingleKernel single) noexcept;

namespace portable {
void decode_interleaved(const Stream* s, std::size_t count) noexcept;
void encode_interleaved(const Stream* s, std::size_t count) noexcept;
void decode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept;
void encode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept;
void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id, std::size_t idlen) noexcept;
void schedule8_pair(std::uint8_t* table_a, const std::uint8_t* id_a, std::uint8_t* table_b,
                    const std::uint8_t* id_b) noexcept;
}  // namespace portable

#if VARKEL_HAVE_X86_64_KERNELS
namespace x86_64 {
void decode_interleaved(const Stream* s, std::size_t count) noexcept;
void encode_interleaved(const Stream* s, std::size_t count) noexcept;
void decode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept;
void encode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept;
void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id, std::size_t idlen) noexcept;
void schedule8_pair(std::uint8_t* table_a, const std::uint8_t* id_a, std::uint8_t* table_b,
                    const std::uint8_t* id_b) noexcept;
// The other forms (see their files): the schedule on a table that is not
// mirrored, the transforms with the store at the late address deferred
// further, the interleaved decode of up to four streams.
void schedule_narrow(std::uint8_t table[kTableSize], const std::uint8_t* id,
                     std::size_t idlen) noexcept;
void decode_deferred(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t len) noexcept;
void encode_deferred(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t len) noexcept;
void decode_interleaved_x4(const Stream* s, std::size_t count) noexcept;
void decode_interleaved_hoisted(const Stream* s, std::size_t count) noexcept;
void decode_interleaved_x4_hoisted(const Stream* s, std::size_t count) noexcept;
}  // namespace x86_64
#endif

// schedule8_pair: two key schedules of 8-byte identifiers (what a message's
// key setup schedules), the same tables as schedule gives each; the
// x86-64 form runs the two at once. Tables and identifiers do not overlap.

// ---------------------------------------------------------------- variants

using ScheduleFn = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);
using PairFn = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, const std::uint8_t*);
using TransformFn = SingleKernel;
using InterleavedFn = void (*)(const Stream*, std::size_t);

// One form of one kernel.
template <typename Fn>
struct Variant {
  const char* name;
  Fn fn;
};

// Every form of each kernel in this build, the portable one first: the
// tests, benchmarks and fuzzers hold each of the others against it, and the
// core runs the one chosen for the processor at hand (see kernel_choice.cpp).
// On x86-64 the second is the one the core ran before it chose; a tie in the
// timing goes to the one listed earlier, from the second on, the portable
// one last.
inline constexpr Variant<ScheduleFn> kScheduleVariants[] = {
    {"portable", portable::schedule},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::schedule},
    {"x86_64_narrow", x86_64::schedule_narrow},
#endif
};
inline constexpr Variant<PairFn> kSchedulePairVariants[] = {
    {"portable", portable::schedule8_pair},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::schedule8_pair},
#endif
};
inline constexpr Variant<TransformFn> kDecodeVariants[] = {
    {"portable", portable::decode},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::decode},
    {"x86_64_deferred", x86_64::decode_deferred},
#endif
};
inline constexpr Variant<TransformFn> kEncodeVariants[] = {
    {"portable", portable::encode},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::encode},
    {"x86_64_deferred", x86_64::encode_deferred},
#endif
};
inline constexpr Variant<InterleavedFn> kDecodeInterleavedVariants[] = {
    {"portable", portable::decode_interleaved},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::decode_interleaved},
    {"x86_64_x4", x86_64::decode_interleaved_x4},
    {"x86_64_hoisted", x86_64::decode_interleaved_hoisted},
    {"x86_64_x4_hoisted", x86_64::decode_interleaved_x4_hoisted},
#endif
};
inline constexpr Variant<InterleavedFn> kEncodeInterleavedVariants[] = {
    {"portable", portable::encode_interleaved},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::encode_interleaved},
#endif
};

// ------------------------------------------------------------------ choice

// The kernels the core runs, one of each: chosen once per process, at the
// first call of each, by a short timing of its variants on this processor
// (the fastest; see kernel_choice.cpp), or as the environment variable
// VARKEL_KERNELS names it. Its value is a comma-separated list of
// "kernel=variant" (kernel one of the names in kKernelNames) or of a
// variant's name alone, which forces that variant of every kernel that has
// one of that name: "portable", "x86_64", "decode=x86_64_deferred,x86_64".
// A name no variant has is passed over, and that kernel is timed. A core
// built with VARKEL_PORTABLE runs the portable ones and times nothing.
//
// Thread-safe and without locks: one thread chooses; a call made while it
// does runs the second variant (the first where there is one) rather than
// wait, and every call after the choice runs the chosen one.
enum class Kernel : unsigned {
  kSchedule,
  kSchedulePair,
  kDecode,
  kEncode,
  kDecodeInterleaved,
  kEncodeInterleaved,
};
constexpr unsigned kKernelCount = 6;
inline constexpr const char* kKernelNames[kKernelCount] = {
    "schedule", "schedule_pair", "decode", "encode", "decode_interleaved", "encode_interleaved"};
constexpr std::size_t kMaxVariants = 6;

namespace chosen_detail {
// Each kernel's chosen function, null until its first call chooses it.
extern std::atomic<ScheduleFn> schedule;
extern std::atomic<PairFn> schedule_pair;
extern std::atomic<TransformFn> decode;
extern std::atomic<TransformFn> encode;
extern std::atomic<InterleavedFn> decode_interleaved;
extern std::atomic<InterleavedFn> encode_interleaved;
ScheduleFn choose_schedule() noexcept;
PairFn choose_schedule_pair() noexcept;
TransformFn choose_decode() noexcept;
TransformFn choose_encode() noexcept;
InterleavedFn choose_decode_interleaved() noexcept;
InterleavedFn choose_encode_interleaved() noexcept;
}  // namespace chosen_detail

// The chosen function of each kernel: after the first call, one load.
inline ScheduleFn chosen_schedule() noexcept {
  const ScheduleFn f = chosen_detail::schedule.load(std::memory_order_acquire);
  return f ? f : chosen_detail::choose_schedule();
}
inline PairFn chosen_schedule_pair() noexcept {
  const PairFn f = chosen_detail::schedule_pair.load(std::memory_order_acquire);
  return f ? f : chosen_detail::choose_schedule_pair();
}
inline TransformFn chosen_decode() noexcept {
  const TransformFn f = chosen_detail::decode.load(std::memory_order_acquire);
  return f ? f : chosen_detail::choose_decode();
}
inline TransformFn chosen_encode() noexcept {
  const TransformFn f = chosen_detail::encode.load(std::memory_order_acquire);
  return f ? f : chosen_detail::choose_encode();
}
inline InterleavedFn chosen_decode_interleaved() noexcept {
  const InterleavedFn f = chosen_detail::decode_interleaved.load(std::memory_order_acquire);
  return f ? f : chosen_detail::choose_decode_interleaved();
}
inline InterleavedFn chosen_encode_interleaved() noexcept {
  const InterleavedFn f = chosen_detail::encode_interleaved.load(std::memory_order_acquire);
  return f ? f : chosen_detail::choose_encode_interleaved();
}

// How one kernel was chosen: the index of the variant in its list, whether
// the environment forced it, and each variant's best time in the timing, in
// nanoseconds for the timing's work (a variant dropped after two rounds
// keeps its best of those; all 0 when forced). For benchmarks and tests; the kernel is chosen by
// the call if it was not yet.
struct Choice {
  std::size_t variant;
  bool forced;
  std::size_t count;  // variants in the list
  const char* names[kMaxVariants];
  double ns[kMaxVariants];
};
Choice choice_of(Kernel k) noexcept;

// Whether this core was built with VARKEL_PORTABLE (every choice the
// portable variant).
extern const bool kBuiltPortable;

// The variant of kernel k that a setting in VARKEL_KERNELS's syntax (null: none)
// names among names[0..count), or -1: a "kernel=variant" before a variant's
// name alone, the first of either.
long variant_named(const char* setting, Kernel k, const char* const* names,
                   std::size_t count) noexcept;

// What the processor reports of itself (cpuid on x86-64; zeros and an empty
// vendor elsewhere): recorded beside the choice.
struct CpuIdentity {
  char vendor[13];
  unsigned family, model, stepping;
};
CpuIdentity cpu_identity() noexcept;

// Fills cells 0 to 255 with the identity permutation, where every schedule
// starts.
inline void fill_identity(std::uint8_t table[kTableSize]) {
  for (std::size_t i = 0; i < kPermutationSize; ++i) {
    table[i] = static_cast<std::uint8_t>(i);
  }
}

// Sets the five state cells from the scheduled permutation and the cell at
// the final running value of the draws.
inline void set_state_cells_from_cell(std::uint8_t table[kTableSize], std::uint8_t coded) {
  table[kCellI] = table[1];
  table[kCellJ] = table[3];
  table[kCellK] = table[5];
  table[kCellPlain] = table[7];
  table[kCellCoded] = coded;
}

// The same from the final running value itself.
inline void set_state_cells(std::uint8_t table[kTableSize], std::uint64_t n1) {
  set_state_cells_from_cell(table, table[n1 & 255]);
}

}  // namespace cipher
}  // namespace varkel

#endif
