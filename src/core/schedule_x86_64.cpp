// The key schedule on x86-64, in assembly.
//
// The schedule makes 255 index draws (count 255 down to 1; the draw for count
// 0 changes nothing) and swaps cell cnt with the drawn cell after each. A
// draw takes one or more passes, each reading the permutation at the running
// value, and ends at the first candidate not above cnt. Written as loops,
// that exit is a branch on a fresh pseudo-random value, which no predictor
// learns, and its mispredictions cost much of the schedule's time.
//
// Here every pass is one trip round a single loop, with no branch on the
// candidate: a pass whose candidate is above cnt swaps cell cnt with itself
// (t1 = cnt) and leaves cnt, its cell and the mask as they were; a pass that
// accepts swaps, steps cnt down (one add with carry of the compare's borrow)
// and restarts the pass count. What remains are branches taken the same way
// on all but a handful of trips: the loop itself, one exit for each of the
// eight mask widths, and the twelfth pass, which reduces the candidate modulo
// cnt (label 7, almost never run).
//
// The chain from pass to pass is the running value: read the cell at its low
// byte, add the identifier term (the byte at the read position, plus the
// identifier's length when the position wraps). Only the low byte of the
// running value counts anywhere in the schedule (the masks are at most 255,
// and the state cells take the final value's low byte), so the term is kept
// as a byte and the running value stays below 512. The permutation lives in
// a 512-byte block whose upper half mirrors the lower: the next pass's cell
// is read at block + term + cell, an address whose term part is known ahead
// (it depends on the read position alone), so the chain is one load and one
// select, with no add or mask between them: a chain of five cycles a pass
// (the loop runs at about 5.8), against eight before.
//
// A load addressed by base plus index returns a cycle sooner than one that
// also has a displacement (four cycles against five, measured on Zen 5),
// and %rbp or %r13 as base always carries one in the encoding. So the chain's
// read takes the cell as base and block + term as index, and on the by8 path
// every load and store is base plus index alone: block - 1 (for cell cnt - 1),
// block + 256 (the mirror) and the mask table less two are kept in
// registers. Against the same loop with displacements, some 9% fewer
// cycles a setup.
//
// The select keeps the swap's stores off the chain: the next pass's read is
// issued before them and corrected by one conditional move. The only stored
// cell it can meet is t1, which then holds the old cell cnt, kept in a
// register. Below the twelfth pass it meets t1 exactly when the running
// value's low byte y is at most cnt: such a y is under the mask, so it is the
// candidate, accepted, and t1; and t1 is never above cnt. (It cannot meet cnt
// without meeting t1: y = cnt is such a y.) The compare of y with cnt comes
// two operations after the running value, well before the read returns.
//
// The other reads of a pass are issued before its stores as well, so that no
// load waits on a store of the pass before: the candidate's cell (K[t1] when
// accepted; K[cnt], kept in a register, when not) and the cell at cnt - 1,
// the next count's, which is right unless t1 is cnt - 1 (then it is the old
// K[cnt]). Every swap stores both halves of the block.
//
// The key setup of a message schedules an 8-byte identifier: for it the loop
// is built a second time (by8) with the eight terms in one register, turned a
// byte per pass, in place of the read position and its wrap, and with no
// exit per mask width: the next count's mask is loaded from a table
// (varkel_x86_64_masks) by the compare that accepts, which spares the eight
// mispredicted exits (about 3%).
#include <cstring>

#include <varkel/wipe.h>

#include "kernels.h"

#if VARKEL_HAVE_X86_64_KERNELS

extern "C" {
std::uint64_t varkel_x86_64_draws(std::uint8_t* block, const std::uint8_t* id,
                                  std::size_t idlen) noexcept;
std::uint64_t varkel_x86_64_draws8(std::uint8_t* block, const std::uint8_t* id) noexcept;
void varkel_x86_64_draws8_x2(std::uint8_t* work) noexcept;
std::uint64_t varkel_x86_64_draws8_narrow(std::uint8_t* table, const std::uint8_t* id) noexcept;
}

// Registers: rdi the block K (K[c] and K[c + 256] are cell c), r8 running
// value, r10 cnt, r11 mask, r12 passes left in this draw, r13 K[cnt], r14 the
// cell at the running value's low byte; rax, rbx, rcx, rbp scratch; a zero at
// (%rsp) and a twelve at 8(%rsp). by8: r9 the eight terms, rdx K - 1, rsi the
// mask table less two, r15 K + 256; otherwise rsi the identifier, rdx its
// length, r9 the read position, r15 mask / 2. Returns the final running value.
asm(VARKEL_X86_64_ASM_BEGIN R"(
# One pass's identifier term into eax, as a byte: with by8, the low byte of
# r9, the eight terms in turn; otherwise the byte at the read position r9,
# plus the length on the last one, the position wrapping to 0.
.macro term by8
.if \by8
    movzbl %r9b, %eax
    ror $8, %r9
.else
    movzbl (%rsi,%r9), %eax
    add $1, %r9
    lea (%rax,%rdx), %rbx
    cmp %rdx, %r9
    cmovae %rbx, %rax
    cmovae (%rsp), %r9
    movzbl %al, %eax
.endif
.endm

.macro draws name, by8
    kernel \name
    save_registers
    push $12
    push $0
.if \by8
    mov (%rsi), %r9
    mov $8, %eax
    shl $56, %rax
    add %rax, %r9                   # the last term carries the length
    lea varkel_x86_64_masks-2(%rip), %rsi
    lea -1(%rdi), %rdx
    lea 256(%rdi), %r15
.else
    xor %r9d, %r9d
    mov $127, %r15d
.endif
    xor %r8d, %r8d
    mov $255, %r10d
    mov $255, %r11d
    mov $12, %r12d
    movzbl 255(%rdi), %r13d
    movzbl (%rdi), %r14d
    .p2align 4
1:  # ---- one pass
    term \by8
    lea (%rdi,%rax), %rbp           # where the next read's cell is counted from
    lea (%r14,%rax), %r8            # running value, below 512
    movzbl (%r14,%rbp), %r14d       # the next pass's cell, before the swap (chain)
    mov %r8, %rbx
    and %r11, %rbx                  # candidate
    movzbl (%rdi,%rbx), %ecx        # its cell, before the swap
    dec %r12
    jz 7f
    cmp %r10b, %r8b
    cmovbe %r13d, %r14d             # ... and where it is t1              (chain)
.if \by8
    movzbl (%rdx,%r10), %eax        # K[cnt - 1], before the swap
.else
    movzbl -1(%rdi,%r10), %eax
.endif
    cmp %rbx, %r10
    cmovb %r10, %rbx                # t1: above cnt, cnt itself
    cmovb %r13d, %ecx               # K[t1]
    cmovae 8(%rsp), %r12            # accepted: twelve passes again
.if \by8
    cmovae (%rsi,%r10,2), %r11w     # and the next count's mask
    mov %cl, (%rdi,%r10)            # K[cnt] = K[t1]
    mov %cl, (%r15,%r10)
    mov %r13b, (%rdi,%rbx)          # K[t1] = old K[cnt]
    mov %r13b, (%r15,%rbx)
.else
    mov %cl, (%rdi,%r10)
    mov %cl, 256(%rdi,%r10)
    mov %r13b, (%rdi,%rbx)
    mov %r13b, 256(%rdi,%rbx)
.endif
    adc $-1, %r10                   # accepted: cnt - 1
    cmp %r10, %rbx                  # t1 is the new cnt: rejected, or t1 = cnt - 1
    cmovne %eax, %r13d              # otherwise the new cnt's cell is K[cnt - 1]
.if \by8
    test %r10, %r10
    jnz 1b
    jmp 8f
.else
    cmp %r15, %r10
    ja 1b
3:  # ---- cnt fell to the next narrower mask
    mov %r15, %r11
    shr %r15
    test %r10, %r10
    jnz 1b
    jmp 8f
.endif
7:  # ---- twelfth pass: the candidate modulo cnt, accepted
    mov %rbx, %rax
    mov %rdx, %rbp
    xor %edx, %edx
    div %r10
    mov %rdx, %rbx                  # t1
    mov %rbp, %rdx
    movzbl (%rdi,%rbx), %eax
    mov %al, (%rdi,%r10)            # K[cnt] = K[t1]
    mov %al, 256(%rdi,%r10)
    mov %r13b, (%rdi,%rbx)          # K[t1] = old K[cnt]
    mov %r13b, 256(%rdi,%rbx)
    movzbl %r8b, %ecx
    movzbl (%rdi,%rcx), %r14d       # next read, after the swap
    movzbl -1(%rdi,%r10), %r13d     # K[cnt - 1]
.if \by8
    movzwl (%rsi,%r10,2), %eax
    mov %rax, %r11
    sub $1, %r10
    mov $12, %r12d
    test %r10, %r10
    jnz 1b
    jmp 8f
.else
    sub $1, %r10
    mov $12, %r12d
    cmp %r15, %r10
    ja 1b
    jmp 3b
.endif
8:
    add $16, %rsp
    mov %r8, %rax
    restore_registers
    ret
    .size \name, .-\name
.endm

    .pushsection .text
    draws varkel_x86_64_draws, 0
    draws varkel_x86_64_draws8, 1
    .purgem draws
    .purgem term
    .popsection
    .pushsection .rodata
    .p2align 6
    .type varkel_x86_64_masks, @object
varkel_x86_64_masks:                # each count's mask, 16 bits each
    .set c, 0
    .rept 256
    .short (c | (c >> 1) | (c >> 2) | (c >> 3) | (c >> 4) | (c >> 5) | (c >> 6) | (c >> 7))
    .set c, c + 1
    .endr
    .popsection
)" VARKEL_X86_64_ASM_END);

// Two schedules of 8-byte identifiers at once (the key setups of two
// messages), for the batch calls. One schedule's passes leave most of the
// core idle (some 25 operations in the five cycles of the chain), so the loop
// makes a pass of each in every trip, with the mask narrowed by a conditional
// move instead of a loop exit (the two schedules narrow at different trips).
// When one schedule is done the other finishes alone in a loop of its own.
// Each pass is the one above (by8), the terms read from the work area at the
// pass's position, which the two share.
//
// Two passes a trip are bound by their operations and stores rather than by
// the two chains, so this loop spends a cycle of chain to save stores: the
// blocks are not mirrored (the running value's low byte is formed by an add
// in an 8-bit register, and the cell read there), which halves the swap's
// stores, and the running value is not stored each pass. The last pass of a
// schedule is the draw for count 1, and the cell it reads (corrected for its
// own swap) is the final table's cell at the final running value, the one the
// state cells need: the loop stores that cell at the end. The next count's
// mask comes from a table with the compare that accepts (one conditional
// load), and the twelfth pass is out of line (subsection 1).
//
// The work area (rdi): block A at 0, block B at 256, the eight terms of A at
// 512 and of B at 520 (the last one with the length added), a twelve at 536,
// the cell at each final running value at 544 (A) and 552 (B), spare slots
// at 560 and 568, and at 576 the mask of each count 0 to 255 as 16 bits.
// Registers: rcx the position (0 to 7); A: r8 cnt, r9 mask, r10 K[cnt], r11
// the cell read, r12 passes left; B: r13, r14, r15, rsi, rdx the same; rax,
// rbx, rbp scratch.
asm(VARKEL_X86_64_ASM_BEGIN R"(
.macro pair_pass F, terms, spare, cnt, cnt8, mask, mask16, kcnt32, kcnt8, cell, cell32, cell8, passes
    movzbl \terms(%rdi,%rcx), %eax  # the identifier term
    add \cell8, %al                 # the running value's low byte         (chain)
    movzbl \F(%rdi,%rax), \cell32   # the next pass's cell, before the swap (chain)
    mov %rax, %rbx
    and \mask, %rbx                 # candidate
    movzbl \F(%rdi,%rbx), %ebp      # its cell, before the swap
    dec \passes
    jz .Ltwelfth\@
    cmp \cnt8, %al
    cmovbe \kcnt32, \cell32         # ... and where it is t1                (chain)
    movzbl \F-1(%rdi,\cnt), %eax    # K[cnt - 1], before the swap
    cmp %rbx, \cnt
    cmovb \cnt, %rbx                # t1: above cnt, cnt itself
    cmovb \kcnt32, %ebp             # K[t1]
    cmovae 536(%rdi), \passes       # accepted: twelve passes again
    cmovae 574(%rdi,\cnt,2), \mask16 # and the next count's mask
    mov %bpl, \F(%rdi,\cnt)         # K[cnt] = K[t1]
    mov \kcnt8, \F(%rdi,%rbx)       # K[t1] = old K[cnt]
    adc $-1, \cnt                   # accepted: cnt - 1
    cmp \cnt, %rbx
    cmovne %eax, \kcnt32            # the new cnt's cell
.Ldone\@:
    .subsection 1
.Ltwelfth\@:                        # the candidate modulo cnt, accepted
    mov %rax, \spare(%rdi)          # the running value's low byte
    mov %rdx, 568(%rdi)
    mov %rbx, %rax
    xor %edx, %edx
    div \cnt
    mov %rdx, %rbx                  # t1
    mov 568(%rdi), %rdx
    movzbl \F(%rdi,%rbx), %eax
    mov %al, \F(%rdi,\cnt)
    mov \kcnt8, \F(%rdi,%rbx)
    movzbl \spare(%rdi), %eax
    movzbl \F(%rdi,%rax), \cell32   # next read, after the swap
    movzbl \F-1(%rdi,\cnt), \kcnt32 # K[cnt - 1]
    movzwl 574(%rdi,\cnt,2), %eax
    mov %rax, \mask
    sub $1, \cnt
    mov $12, \passes
    jmp .Ldone\@
    .subsection 0
.endm

.macro pass_a
    pair_pass 0, 512, 560, %r8, %r8b, %r9, %r9w, %r10d, %r10b, %r11, %r11d, %r11b, %r12
.endm
.macro pass_b
    pair_pass 256, 520, 560, %r13, %r13b, %r14, %r14w, %r15d, %r15b, %rsi, %esi, %sil, %rdx
.endm

    .pushsection .text
    kernel varkel_x86_64_draws8_x2
    save_registers
    xor %ecx, %ecx
    mov $255, %r8d
    mov $255, %r9d
    movzbl 255(%rdi), %r10d
    movzbl (%rdi), %r11d
    mov $12, %r12d
    mov $255, %r13d
    mov $255, %r14d
    movzbl 256 + 255(%rdi), %r15d
    movzbl 256(%rdi), %esi
    mov $12, %edx
    .p2align 4
1:  # ---- a pass of each
    pass_a
    pass_b
    add $1, %ecx
    and $7, %ecx
    test %r8, %r8
    jz 3f
    test %r13, %r13
    jnz 1b
2:  # ---- B is done: A alone
    pass_a
    add $1, %ecx
    and $7, %ecx
    test %r8, %r8
    jnz 2b
    jmp 8f
3:  # ---- A is done: B alone
    test %r13, %r13
    jz 8f
    pass_b
    add $1, %ecx
    and $7, %ecx
    jmp 3b
8:
    mov %r11, 544(%rdi)             # the cell at each final running value
    mov %rsi, 552(%rdi)
    restore_registers
    ret
    .size varkel_x86_64_draws8_x2, .-varkel_x86_64_draws8_x2
    .purgem pass_b
    .purgem pass_a
    .purgem pair_pass
    .popsection
)" VARKEL_X86_64_ASM_END);

// One schedule of an 8-byte identifier on a block that is not mirrored:
// the running value's low byte is formed by an add in an 8-bit register and
// the cell read there, so each pass's chain is an add, a load and a select
// (six cycles) against the mirrored loop's load and select, but a swap
// stores two cells instead of four and the block is the table itself, with
// no copy in or out. Where stores are dear next to the chain (measured on
// Zen 3: 0.73 of the mirrored loop's cycles a setup) this is the faster
// schedule; on Zen 5 the mirrored one is. The pass is the one of the pair
// above for one schedule, with the terms turned in a register as in by8.
//
// Registers: rdi the table, r9 the eight terms, rsi the mask table less
// two, r15 the table less one, r10 cnt, r11 mask, r12 passes left, r13
// K[cnt], r14 the cell read (the chain); rax, rbx, rcx, rbp, rdx scratch; a
// twelve at (%rsp). Returns the cell at the final running value.
asm(VARKEL_X86_64_ASM_BEGIN R"(
    .pushsection .text
    kernel varkel_x86_64_draws8_narrow
    save_registers
    push $12
    mov (%rsi), %r9
    mov $8, %eax
    shl $56, %rax
    add %rax, %r9                   # the last term carries the length
    lea varkel_x86_64_masks-2(%rip), %rsi
    lea -1(%rdi), %r15
    mov $255, %r10d
    mov $255, %r11d
    mov $12, %r12d
    movzbl 255(%rdi), %r13d
    movzbl (%rdi), %r14d
    .p2align 4
1:  # ---- one pass
    movzbl %r9b, %eax               # the identifier term
    ror $8, %r9
    add %r14b, %al                  # the running value's low byte         (chain)
    movzbl (%rdi,%rax), %r14d       # the next pass's cell, before the swap (chain)
    mov %rax, %rbx
    and %r11, %rbx                  # candidate
    movzbl (%rdi,%rbx), %ecx        # its cell, before the swap
    dec %r12
    jz 7f
    cmp %r10b, %al
    cmovbe %r13d, %r14d             # ... and where it is t1                (chain)
    movzbl (%r15,%r10), %ebp        # K[cnt - 1], before the swap
    cmp %rbx, %r10
    cmovb %r10, %rbx                # t1: above cnt, cnt itself
    cmovb %r13d, %ecx               # K[t1]
    cmovae (%rsp), %r12             # accepted: twelve passes again
    cmovae (%rsi,%r10,2), %r11w     # and the next count's mask
    mov %cl, (%rdi,%r10)            # K[cnt] = K[t1]
    mov %r13b, (%rdi,%rbx)          # K[t1] = old K[cnt]
    adc $-1, %r10                   # accepted: cnt - 1
    cmp %r10, %rbx
    cmovne %ebp, %r13d              # the new cnt's cell
    test %r10, %r10
    jnz 1b
    jmp 8f
7:  # ---- twelfth pass: the candidate modulo cnt, accepted
    mov %rax, %rbp                  # the running value's low byte
    mov %rbx, %rax
    xor %edx, %edx
    div %r10
    mov %rdx, %rbx                  # t1
    movzbl (%rdi,%rbx), %eax
    mov %al, (%rdi,%r10)            # K[cnt] = K[t1]
    mov %r13b, (%rdi,%rbx)          # K[t1] = old K[cnt]
    movzbl (%rdi,%rbp), %r14d       # next read, after the swap
    movzbl (%r15,%r10), %r13d       # K[cnt - 1]
    movzwl (%rsi,%r10,2), %eax
    mov %rax, %r11
    mov $12, %r12d
    sub $1, %r10
    jnz 1b
8:
    add $8, %rsp
    mov %r14, %rax
    restore_registers
    ret
    .size varkel_x86_64_draws8_narrow, .-varkel_x86_64_draws8_narrow
    .popsection
)" VARKEL_X86_64_ASM_END);

namespace varkel {
namespace cipher {
namespace x86_64 {

namespace {

// The identity permutation twice over: where every block starts.
struct MirroredIdentity {
  alignas(64) std::uint8_t cells[2 * kPermutationSize];
  constexpr MirroredIdentity() : cells() {
    for (std::size_t c = 0; c < sizeof cells; ++c) cells[c] = static_cast<std::uint8_t>(c);
  }
};
constexpr MirroredIdentity kMirroredIdentity;

// The work area of two schedules at once as it starts, but for the terms
// (see varkel_x86_64_draws8_x2).
constexpr std::size_t kPairTerms = 2 * kPermutationSize;  // A's, then B's
constexpr std::size_t kPairCells = kPairTerms + 32;       // the final cells
constexpr std::size_t kPairMasks = kPairTerms + 64;
constexpr std::size_t kPairWork = kPairMasks + 2 * kPermutationSize;
struct PairStart {
  alignas(64) std::uint8_t bytes[kPairWork];
  constexpr PairStart() : bytes() {
    for (std::size_t c = 0; c < 2 * kPermutationSize; ++c) bytes[c] = static_cast<std::uint8_t>(c);
    bytes[kPairTerms + 24] = 12;
    for (std::size_t cnt = 0; cnt < kPermutationSize; ++cnt) {
      std::size_t mask = cnt;
      for (std::size_t shift = 1; shift < 8; shift *= 2) mask |= mask >> shift;
      bytes[kPairMasks + 2 * cnt] = static_cast<std::uint8_t>(mask);
    }
  }
};
constexpr PairStart kPairStart;

}  // namespace

void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id, std::size_t idlen) noexcept {
  if (idlen == 0) return;
  alignas(64) Wiped<2 * kPermutationSize> block;
  std::memcpy(block.bytes, kMirroredIdentity.cells, sizeof block.bytes);
  const std::uint64_t n1 = idlen == 8 ? varkel_x86_64_draws8(block.bytes, id)
                                      : varkel_x86_64_draws(block.bytes, id, idlen);
  std::memcpy(table, block.bytes, kPermutationSize);
  set_state_cells(table, n1);
}

void schedule_narrow(std::uint8_t table[kTableSize], const std::uint8_t* id,
                     std::size_t idlen) noexcept {
  if (idlen != 8) {
    schedule(table, id, idlen);
    return;
  }
  fill_identity(table);
  set_state_cells_from_cell(table,
                            static_cast<std::uint8_t>(varkel_x86_64_draws8_narrow(table, id)));
}

void schedule8_pair(std::uint8_t* table_a, const std::uint8_t* id_a, std::uint8_t* table_b,
                    const std::uint8_t* id_b) noexcept {
  alignas(64) Wiped<kPairWork> work;
  std::uint8_t* w = work.bytes;
  std::memcpy(w, kPairStart.bytes, kPairWork);
  std::memcpy(w + kPairTerms, id_a, 8);
  std::memcpy(w + kPairTerms + 8, id_b, 8);
  // The last term of each carries the length.
  w[kPairTerms + 7] = static_cast<std::uint8_t>(w[kPairTerms + 7] + 8);
  w[kPairTerms + 15] = static_cast<std::uint8_t>(w[kPairTerms + 15] + 8);
  varkel_x86_64_draws8_x2(w);
  std::memcpy(table_a, w, kPermutationSize);
  std::memcpy(table_b, w + kPermutationSize, kPermutationSize);
  set_state_cells_from_cell(table_a, w[kPairCells]);
  set_state_cells_from_cell(table_b, w[kPairCells + 8]);
}

}  // namespace x86_64
}  // namespace cipher
}  // namespace varkel

#endif
