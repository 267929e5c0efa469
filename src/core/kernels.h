// The core's kernels: the two buffer transforms and the key schedule, in a
// portable C++ form and, on x86-64, a form written in assembly. The public
// functions in <varkel/cipher.h> run one of them, chosen when the core is
// built: the x86-64 kernels where they exist, unless VARKEL_PORTABLE is
// defined. Both forms are always compiled, so that the tests, benchmarks and
// fuzzers can run them side by side.
//
// Every kernel has the contract of the public function of the same name.
#ifndef VARKEL_CORE_KERNELS_H
#define VARKEL_CORE_KERNELS_H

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

// How many streams the interleaved kernels take at once: decoding, two
// chains fill the core; encoding, whose chain is longer, four.
constexpr std::size_t kDecodeWays = 2;
constexpr std::size_t kEncodeWays = 4;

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
}  // namespace x86_64
#endif

// schedule8_pair: two key schedules of 8-byte identifiers (what a message's
// key setup schedules), the same tables as schedule gives each; the
// x86-64 form runs the two at once. Tables and identifiers do not overlap.

// Every set of kernels in this build, the portable one first: for the tests,
// benchmarks and fuzzers, which hold each of the others against it.
struct KernelSet {
  const char* name;
  void (*decode)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
  void (*encode)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
  void (*schedule)(std::uint8_t*, const std::uint8_t*, std::size_t);
  void (*decode_interleaved)(const Stream*, std::size_t);
  void (*encode_interleaved)(const Stream*, std::size_t);
  void (*schedule8_pair)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, const std::uint8_t*);
};
inline constexpr KernelSet kKernelSets[] = {
    {"portable", portable::decode, portable::encode, portable::schedule,
     portable::decode_interleaved, portable::encode_interleaved, portable::schedule8_pair},
#if VARKEL_HAVE_X86_64_KERNELS
    {"x86_64", x86_64::decode, x86_64::encode, x86_64::schedule, x86_64::decode_interleaved,
     x86_64::encode_interleaved, x86_64::schedule8_pair},
#endif
};

// The kernels the public functions run.
#if VARKEL_HAVE_X86_64_KERNELS && !defined(VARKEL_PORTABLE)
namespace selected = x86_64;
#else
namespace selected = portable;
#endif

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
