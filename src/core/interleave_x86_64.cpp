// The interleaved transforms on x86-64, in assembly: two to four decode or
// encode chains in one loop, a byte of each stream per trip.
//
// One stream's chain leaves the core mostly idle (see transform_x86_64.cpp);
// two or four (decoding: the variant x86_64 runs two at a time, x86_64_x4
// four, which on Zen 5 takes 0.91 of the cycles a byte; encoding, four)
// independent ones fill it. There are not
// the registers to keep two or four sets of state the way the single-stream
// loops do, so each stream ("lane") keeps its state in a 64-byte slot on the
// stack (table, input, output, i, j, k, l, m) and only the value that carries
// its chain from byte to byte stays in a register: l decoding, m encoding;
// decoding, with two lanes, i as well (three or four lanes have not the
// registers for it). The other state goes through memory
// once per byte, off the chains: i and j and the cells they index are known
// before a byte's chain starts, k and the plain (encoding) or coded
// (decoding) byte soon after. (A value that goes through memory takes a
// store and a load, some seven cycles, from one byte to the next: i in a
// register made decoding 12% faster.)
//
// Each lane's byte is the rotation, the keystream byte and the output, as in
// transform.cpp: when i, j, l and m are four distinct cells the four values
// are read, the four stores made and the sum for the keystream formed from
// the values in registers; otherwise (about one byte in forty) the rotation
// runs one store after another and the cells are read back (the "in
// sequence" path, one per lane). Every read of the keystream byte comes after
// the four stores. The code of one lane's byte uses the same scratch
// registers as the next lane's; renaming lets the processor run them side by
// side.
//
// The _hoisted variants (x86_64_hoisted, two lanes at a time, and
// x86_64_x4_hoisted) issue a decoding lane's k-branch before its store at
// l, checked against l by branches, as the single-stream decoder does. On
// Zen 3 a two-stream decoder with its k-branch hoisted so was reported at
// 0.85 of the cycles of x86_64's (a store whose address comes late held the
// reads after it there); on Zen 5 two lanes run as fast either way and four
// are 1.06 times slower hoisted.
//
// The slots' j is the one the byte uses (the previous j plus the cell at the
// previous i, which the rotation always leaves holding x), and i the previous
// byte's, so each byte starts with i + 1 and j as they are.
#include <varkel/wipe.h>

#include "kernels.h"

#if VARKEL_HAVE_X86_64_KERNELS

namespace varkel {
namespace cipher {
namespace x86_64 {
namespace {

// A lane's slot, as the loops read it (offsets 0, 8, ... 56).
struct Lane {
  std::uint8_t* table;
  const std::uint8_t* in;
  std::uint8_t* out;
  std::uint64_t i, j, k, l, m;
};
static_assert(sizeof(Lane) == 64, "the loops address a lane's fields at fixed offsets");

}  // namespace
}  // namespace x86_64
}  // namespace cipher
}  // namespace varkel

extern "C" {
void varkel_x86_64_decode_x2(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_decode_x3(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_decode_x4(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_decode_hoisted_x2(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_decode_hoisted_x3(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_decode_hoisted_x4(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_encode_x2(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_encode_x3(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
void varkel_x86_64_encode_x4(varkel::cipher::x86_64::Lane* lanes, std::size_t n) noexcept;
}

// Registers: rcx the byte counter, the lanes' chain values (decoding l in r14
// and r15, i in r12 and r13; encoding m in r12 to r15), everything else
// scratch within a byte:
// rdi the lane's table P, rax i, rdx j, rbp m decoding and l encoding, r8 x,
// rbx, rsi, r9, r10, r11. The lane slots from (%rsp), then the caller's lane
// array and n.
asm(VARKEL_X86_64_ASM_BEGIN R"(
# The start of a byte of the lane at slot F: P, i + 1 (in register i8 if
# given, else stored back), j, and
# the state byte at offset other (m decoding, l encoding) into ebp; then to
# the lane's in sequence path unless i, j, other and the chain value c are
# four distinct cells.
.macro lane_start F, other, c32, slow, i8=
    mov \F(%rsp), %rdi
.ifb \i8
    movzbl \F+24(%rsp), %eax
    addb $1, %al
    mov %al, \F+24(%rsp)
.else
    addb $1, \i8
    movzbl \i8, %eax
.endif
    movzbl \F+32(%rsp), %edx
    movzbl \F+\other(%rsp), %ebp
    cmp %eax, %edx
    je \slow
    cmp %eax, \c32
    je \slow
    cmp %eax, %ebp
    je \slow
    cmp %edx, \c32
    je \slow
    cmp %edx, %ebp
    je \slow
    cmp \c32, %ebp
    je \slow
.endm

# The in sequence rotation of a byte whose cells coincide, then s (the sum
# for the keystream byte) into the register given, read back from the table:
# cells m, j, l and i with m and l named by the registers given.
.macro in_sequence m64, l64, s32, s8
    movzbl (%rdi,\m64), %r8d        # x = P[m]
    movzbl (%rdi,%rdx), %r9d
    mov %r9b, (%rdi,\m64)           # P[m] = P[j]
    movzbl (%rdi,\l64), %r9d
    mov %r9b, (%rdi,%rdx)           # P[j] = P[l]
    movzbl (%rdi,%rax), %r9d
    mov %r9b, (%rdi,\l64)           # P[l] = P[i]
    mov %r8b, (%rdi,%rax)           # P[i] = x
    movzbl (%rdi,%rdx), \s32
    addb (%rdi,\l64), \s8
    addb (%rdi,\m64), \s8           # s = P'[j] + P'[l] + P'[m]
.endm

# After the rotation, with x in r8: the next j, stored; k += P'[x], stored;
# v = P'[x + P'[k]] into r11.
.macro k_branch F
    add %r8b, %dl
    mov %dl, \F+32(%rsp)            # next j = j + x
    movzbl (%rdi,%r8), %r11d
    addb \F+40(%rsp), %r11b
    mov %r11b, \F+40(%rsp)          # k += P'[x]
    movzbl (%rdi,%r11), %r11d
    add %r8b, %r11b
    movzbl (%rdi,%r11), %r11d       # v
.endm

# The input byte d into esi, stored at offset to (m decoding, l encoding).
.macro input F, to
    mov \F+8(%rsp), %rsi
    movzbl (%rsi,%rcx), %esi
    mov %sil, \F+\to(%rsp)
.endm

# The output byte c (in register c, 32-bit name c32) written and kept as the
# lane's chain value in reg32.
.macro output F, c, c8, reg32
    mov \F+16(%rsp), %rsi
    mov \c8, (%rsi,%rcx)
    mov \c, \reg32
.endm

# One decoded byte of the lane at slot F, whose l is in l64 / l32.
.macro decode_lane F, l64, l32, i8
    lane_start \F, 56, \l32, .Lslow\@, \i8
    movzbl (%rdi,\l64), %r10d       # P[l]                          (chain)
    movzbl (%rdi,%rax), %ebx        # P[i]
    movzbl (%rdi,%rbp), %r8d        # x = P[m]
    movzbl (%rdi,%rdx), %r9d        # P[j]
    mov %r9b, (%rdi,%rbp)           # P[m] = P[j]
    mov %r8b, (%rdi,%rax)           # P[i] = x
    mov %r10b, (%rdi,%rdx)          # P[j] = P[l]
    mov %bl, (%rdi,\l64)            # P[l] = P[i]
    add %ebx, %r9d
    add %r9b, %r10b                 # s = P[l] + P[i] + P[j]        (chain)
.Lkey\@:
    k_branch \F
    input \F, 56                    # d, the next m
    xor %esi, %r11d                 # v ^ d
    movzbl (%rdi,%r10), %r10d       # P'[s]                         (chain)
    movzbl (%rdi,%r10), %r10d       # P'[P'[s]]                     (chain)
    xor %r11d, %r10d                # c, the next l                 (chain)
    output \F, %r10d, %r10b, \l32
    jmp .Ldone\@
.Lslow\@:
    in_sequence %rbp, \l64, %r10d, %r10b
    jmp .Lkey\@
.Ldone\@:
.endm

# The same with the k-branch hoisted above the store at l: its three reads
# (P'[x], P'[k'], P'[x + P'[k']]) see the table with three of the four
# cells rotated, and a branch checks their indices against l; where one is
# l, the store is made and the k-branch read again (.Lfix). Nothing of the
# k-branch is stored to the slot before the check.
.macro decode_lane_hoisted F, l64, l32, i8
    lane_start \F, 56, \l32, .Lslow\@, \i8
    movzbl (%rdi,\l64), %r10d       # P[l]                          (chain)
    movzbl (%rdi,%rax), %ebx        # P[i]
    movzbl (%rdi,%rbp), %r8d        # x = P[m]
    movzbl (%rdi,%rdx), %r9d        # P[j]
    mov %r9b, (%rdi,%rbp)           # P[m] = P[j]
    mov %r8b, (%rdi,%rax)           # P[i] = x
    mov %r10b, (%rdi,%rdx)          # P[j] = P[l]
    add %ebx, %r9d
    add %r9b, %r10b                 # s = P[l] + P[i] + P[j]        (chain)
    movzbl (%rdi,%r8), %r11d        # P'[x], before the store at l
    addb \F+40(%rsp), %r11b         # k' = k + P'[x]
    movzbl (%rdi,%r11), %esi
    add %r8b, %sil                  # x + P'[k']
    cmp %r8d, \l32                  # any of the three indices l: read again
    je .Lfix\@
    cmp %r11d, \l32
    je .Lfix\@
    cmp %esi, \l32
    je .Lfix\@
    movzbl (%rdi,%rsi), %esi        # v
    mov %bl, (%rdi,\l64)            # P[l] = P[i]: the rotation is complete
    mov %r11b, \F+40(%rsp)          # k = k'
    add %r8b, %dl
    mov %dl, \F+32(%rsp)            # next j = j + x
    mov %esi, %r11d
.Lrest\@:
    input \F, 56                    # d, the next m
    xor %esi, %r11d                 # v ^ d
    movzbl (%rdi,%r10), %r10d       # P'[s]                         (chain)
    movzbl (%rdi,%r10), %r10d       # P'[P'[s]]                     (chain)
    xor %r11d, %r10d                # c, the next l                 (chain)
    output \F, %r10d, %r10b, \l32
    jmp .Ldone\@
.Lfix\@:
    mov %bl, (%rdi,\l64)            # P[l] = P[i]
    k_branch \F
    jmp .Lrest\@
.Lslow\@:
    in_sequence %rbp, \l64, %r10d, %r10b
    k_branch \F
    jmp .Lrest\@
.Ldone\@:
.endm

# One encoded byte of the lane at slot F, whose m is in m64 / m32.
.macro encode_lane F, m64, m32
    lane_start \F, 48, \m32, .Lslow\@
    movzbl (%rdi,\m64), %r8d        # x = P[m]                      (chain)
    movzbl (%rdi,%rdx), %r9d        # P[j]
    movzbl (%rdi,%rbp), %r10d       # P[l]
    movzbl (%rdi,%rax), %r11d       # P[i]
    mov %r10b, (%rdi,%rdx)          # P[j] = P[l]
    mov %r11b, (%rdi,%rbp)          # P[l] = P[i]
    mov %r8b, (%rdi,%rax)           # P[i] = x
    mov %r9b, (%rdi,\m64)           # P[m] = P[j]
    add %r10d, %r9d
    add %r11b, %r9b                 # s = P[j] + P[l] + P[i]
    movzbl %r9b, %r9d
.Lkey\@:
    movzbl (%rdi,%r9), %r9d         # P'[s]
    movzbl (%rdi,%r9), %r9d         # w = P'[P'[s]]
    input \F, 48                    # d, the next l
    xor %esi, %r9d                  # w ^ d
    k_branch \F                     # v                             (chain)
    xor %r9d, %r11d                 # c, the next m                 (chain)
    output \F, %r11d, %r11b, \m32
    jmp .Ldone\@
.Lslow\@:
    in_sequence \m64, %rbp, %r9d, %r9b
    jmp .Lkey\@
.Ldone\@:
.endm

# A function of ways lanes: the lane array (rdi) copied to the stack, n (rsi)
# bytes of each, the slots copied back and cleared.
.macro interleaved name, dir, ways, lane=decode_lane
    kernel \name
    save_registers
    sub $(64 * \ways + 16), %rsp
    mov %rdi, 64 * \ways(%rsp)
    mov %rsi, 64 * \ways + 8(%rsp)
    .set off, 0
    .rept 8 * \ways
    mov off(%rdi), %rax
    mov %rax, off(%rsp)
    .set off, off + 8
    .endr
.ifc \dir, decode
  .if \ways == 2
    movzbl 48(%rsp), %r14d
    movzbl 64 + 48(%rsp), %r15d
    movzbl 24(%rsp), %r12d
    movzbl 64 + 24(%rsp), %r13d
  .else
    movzbl 48(%rsp), %r12d
    movzbl 64 + 48(%rsp), %r13d
    movzbl 128 + 48(%rsp), %r14d
    .if \ways > 3
    movzbl 192 + 48(%rsp), %r15d
    .endif
  .endif
.else
    movzbl 56(%rsp), %r12d
    movzbl 64 + 56(%rsp), %r13d
  .if \ways > 2
    movzbl 128 + 56(%rsp), %r14d
  .endif
  .if \ways > 3
    movzbl 192 + 56(%rsp), %r15d
  .endif
.endif
    xor %ecx, %ecx
    .p2align 4
1:
.ifc \dir, decode
  .if \ways == 2
    \lane 0, %r14, %r14d, %r12b
    \lane 64, %r15, %r15d, %r13b
  .else
    \lane 0, %r12, %r12d
    \lane 64, %r13, %r13d
    \lane 128, %r14, %r14d
    .if \ways > 3
    \lane 192, %r15, %r15d
    .endif
  .endif
.else
    encode_lane 0, %r12, %r12d
    encode_lane 64, %r13, %r13d
  .if \ways > 2
    encode_lane 128, %r14, %r14d
  .endif
  .if \ways > 3
    encode_lane 192, %r15, %r15d
  .endif
.endif
    add $1, %rcx
    cmp 64 * \ways + 8(%rsp), %rcx
    jne 1b
.ifc \dir, decode
  .if \ways == 2
    mov %r14, 48(%rsp)
    mov %r15, 64 + 48(%rsp)
    mov %r12, 24(%rsp)
    mov %r13, 64 + 24(%rsp)
  .else
    mov %r12, 48(%rsp)
    mov %r13, 64 + 48(%rsp)
    mov %r14, 128 + 48(%rsp)
    .if \ways > 3
    mov %r15, 192 + 48(%rsp)
    .endif
  .endif
.else
    mov %r12, 56(%rsp)
    mov %r13, 64 + 56(%rsp)
  .if \ways > 2
    mov %r14, 128 + 56(%rsp)
  .endif
  .if \ways > 3
    mov %r15, 192 + 56(%rsp)
  .endif
.endif
    mov 64 * \ways(%rsp), %rdi
    .set off, 0
    .rept 8 * \ways
    mov off(%rsp), %rax
    mov %rax, off(%rdi)
    movq $0, off(%rsp)              # the state leaves no copy behind
    .set off, off + 8
    .endr
    add $(64 * \ways + 16), %rsp
    restore_registers
    ret
    .size \name, .-\name
.endm

    .pushsection .text
    interleaved varkel_x86_64_decode_x2, decode, 2
    interleaved varkel_x86_64_decode_x3, decode, 3
    interleaved varkel_x86_64_decode_x4, decode, 4
    interleaved varkel_x86_64_decode_hoisted_x2, decode, 2, decode_lane_hoisted
    interleaved varkel_x86_64_decode_hoisted_x3, decode, 3, decode_lane_hoisted
    interleaved varkel_x86_64_decode_hoisted_x4, decode, 4, decode_lane_hoisted
    interleaved varkel_x86_64_encode_x2, encode, 2
    interleaved varkel_x86_64_encode_x3, encode, 3
    interleaved varkel_x86_64_encode_x4, encode, 4
    .purgem interleaved
    .purgem encode_lane
    .purgem decode_lane_hoisted
    .purgem decode_lane
    .purgem output
    .purgem input
    .purgem k_branch
    .purgem in_sequence
    .purgem lane_start
    .popsection
)" VARKEL_X86_64_ASM_END);

namespace varkel {
namespace cipher {
namespace x86_64 {

namespace {

using LanesFn = void (*)(Lane*, std::size_t);

// n bytes of each of ways streams through fn, the streams moved past them.
void run_lanes(LanesFn fn, Stream* s, std::size_t ways, std::size_t n) {
  Lane lanes[kEncodeWays];
  for (std::size_t q = 0; q < ways; ++q) {
    std::uint8_t* t = s[q].table;
    const std::uint8_t i = t[kCellI];
    lanes[q] =
        Lane{t,         s[q].in,       s[q].out,     i, static_cast<std::uint8_t>(t[kCellJ] + t[i]),
             t[kCellK], t[kCellPlain], t[kCellCoded]};
  }
  fn(lanes, n);
  for (std::size_t q = 0; q < ways; ++q) {
    std::uint8_t* t = s[q].table;
    const std::uint8_t i = static_cast<std::uint8_t>(lanes[q].i);
    t[kCellI] = i;
    t[kCellJ] = static_cast<std::uint8_t>(lanes[q].j - t[i]);
    t[kCellK] = static_cast<std::uint8_t>(lanes[q].k);
    t[kCellPlain] = static_cast<std::uint8_t>(lanes[q].l);
    t[kCellCoded] = static_cast<std::uint8_t>(lanes[q].m);
    s[q].in += n;
    s[q].out += n;
    s[q].len -= n;
  }
  wipe(lanes, sizeof lanes);
}

// All the streams at once to the end of the shortest, then those left; the
// last one alone. by_ways[w] runs w lanes (null: none that wide).
void interleave(const Stream* streams, std::size_t count, const LanesFn* by_ways,
                std::size_t max_ways, SingleKernel single) {
  Stream live[kEncodeWays];
  std::size_t left = 0;
  for (std::size_t q = 0; q < count; ++q) {
    if (streams[q].len) live[left++] = streams[q];
  }
  while (left > 1) {
    const std::size_t ways = left < max_ways ? left : max_ways;
    std::size_t n = live[0].len;
    for (std::size_t q = 1; q < ways; ++q) n = live[q].len < n ? live[q].len : n;
    run_lanes(by_ways[ways], live, ways, n);
    std::size_t kept = 0;
    for (std::size_t q = 0; q < left; ++q) {
      if (live[q].len) live[kept++] = live[q];
    }
    left = kept;
  }
  if (left) single(live[0].table, live[0].in, live[0].out, live[0].len);
}

constexpr LanesFn kDecodeByWays[] = {nullptr, nullptr, varkel_x86_64_decode_x2,
                                     varkel_x86_64_decode_x3, varkel_x86_64_decode_x4};
constexpr LanesFn kDecodeHoistedByWays[] = {nullptr, nullptr, varkel_x86_64_decode_hoisted_x2,
                                            varkel_x86_64_decode_hoisted_x3,
                                            varkel_x86_64_decode_hoisted_x4};
constexpr LanesFn kEncodeByWays[] = {nullptr, nullptr, varkel_x86_64_encode_x2,
                                     varkel_x86_64_encode_x3, varkel_x86_64_encode_x4};

}  // namespace

void decode_interleaved(const Stream* s, std::size_t count) noexcept {
  interleave(s, count, kDecodeByWays, 2, decode);
}

void decode_interleaved_x4(const Stream* s, std::size_t count) noexcept {
  interleave(s, count, kDecodeByWays, 4, decode);
}

void decode_interleaved_hoisted(const Stream* s, std::size_t count) noexcept {
  interleave(s, count, kDecodeHoistedByWays, 2, decode);
}

void decode_interleaved_x4_hoisted(const Stream* s, std::size_t count) noexcept {
  interleave(s, count, kDecodeHoistedByWays, 4, decode);
}

void encode_interleaved(const Stream* s, std::size_t count) noexcept {
  interleave(s, count, kEncodeByWays, kEncodeWays, encode);
}

}  // namespace x86_64
}  // namespace cipher
}  // namespace varkel

#endif
