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
// accepts swaps, steps cnt down and clears the pass count. What remains are
// branches taken the same way on all but a handful of trips: the loop itself,
// one exit for each of the eight mask widths, and the twelfth pass, which
// reduces the candidate modulo cnt (label 7, almost never run).
//
// The chain from pass to pass is the running value: read the cell at its low
// byte, add the identifier term (the byte at the read position, plus the
// identifier's length when the position wraps; computed beside the chain).
// To keep the swap's two stores off it, the next pass's read is issued before
// them and corrected by one conditional move: the only stored cell it can
// meet is t1, which then holds the old cell cnt, kept in a register. (It
// cannot meet cnt without meeting t1: a rejected pass has t1 = cnt, and below
// the twelfth pass an accepted one has t1 = the low byte under the mask, which
// is cnt whenever the low byte is.) The cell at cnt - 1, the next count's, is
// read early the same way and corrected where it is t1.
#include "kernels.h"

#if VARKEL_HAVE_X86_64_KERNELS

extern "C" std::uint64_t varkel_x86_64_draws(std::uint8_t* table, const std::uint8_t* id,
                                             std::size_t idlen) noexcept;

// Registers: rdi table K, rsi identifier, rdx its length, r8 running value,
// r9 read position, r10 cnt, r11 mask, r15 mask / 2, r12 passes in this
// draw, r13 K[cnt], r14 the cell at the running value's low byte; rax, rbx,
// rcx, rbp scratch; a zero at (%rsp). Returns the final running value.
asm(R"(
    .pushsection .text
    .p2align 4
    .globl varkel_x86_64_draws
    .hidden varkel_x86_64_draws
    .type varkel_x86_64_draws, @function
varkel_x86_64_draws:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    xor %r8d, %r8d
    xor %r9d, %r9d
    mov $255, %r10d
    mov $255, %r11d
    mov $127, %r15d
    xor %r12d, %r12d
    movzbl 255(%rdi), %r13d
    movzbl (%rdi), %r14d
    push $0
    .p2align 4
1:  # ---- one pass
    movzbl (%rsi,%r9), %eax         # the identifier term
    add $1, %r9
    lea (%rax,%rdx), %rbx
    cmp %rdx, %r9
    cmovae %rbx, %rax               # wrapped: add the length
    cmovae (%rsp), %r9              # and read from the start again
    lea (%r14,%rax), %r8            # running value                (chain)
    movzbl %r8b, %ecx               # the next pass reads here      (chain)
    mov %r8, %rbx
    and %r11, %rbx                  # candidate
    add $1, %r12
    cmp $12, %r12
    jae 7f
    cmp %rbx, %r10
    cmovb %r10, %rbx                # t1: above cnt, cnt itself
    sbb %rbp, %rbp                  # -1 when above cnt, else 0
    movzbl (%rdi,%rcx), %r14d       # next read, before the swap    (chain)
    cmp %rbx, %rcx
    cmove %r13d, %r14d              # ... and where it is t1        (chain)
    movzbl (%rdi,%rbx), %ecx        # K[t1]
    movzbl -1(%rdi,%r10), %eax      # K[cnt - 1], before the swap
    mov %cl, (%rdi,%r10)            # K[cnt] = K[t1]
    mov %r13b, (%rdi,%rbx)          # K[t1] = old K[cnt]
    lea -1(%r10), %rcx
    cmp %rcx, %rbx
    cmove %r13d, %eax               # K[cnt - 1] after the swap
    test %rbp, %rbp
    cmovz %eax, %r13d               # accepted: the next count's cell
    and %rbp, %r12                  # accepted: no passes yet
    sub %rbp, %rcx
    mov %rcx, %r10                  # accepted: cnt - 1
    cmp %r15, %r10
    ja 1b
3:  # ---- cnt fell to the next narrower mask
    mov %r15, %r11
    shr %r15
    test %r10, %r10
    jnz 1b
    jmp 8f
7:  # ---- twelfth pass: the candidate modulo cnt, accepted
    mov %rbx, %rax
    mov %rdx, %rbp
    xor %edx, %edx
    div %r10
    mov %rdx, %rbx                  # t1
    mov %rbp, %rdx
    movzbl (%rdi,%rbx), %eax
    mov %al, (%rdi,%r10)            # K[cnt] = K[t1]
    mov %r13b, (%rdi,%rbx)          # K[t1] = old K[cnt]
    movzbl (%rdi,%rcx), %r14d       # next read, after the swap
    movzbl -1(%rdi,%r10), %r13d     # K[cnt - 1]
    sub $1, %r10
    xor %r12d, %r12d
    cmp %r15, %r10
    ja 1b
    jmp 3b
8:
    pop %rax
    mov %r8, %rax
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
    .size varkel_x86_64_draws, .-varkel_x86_64_draws
    .popsection
)");

namespace varkel {
namespace cipher {
namespace x86_64 {

void schedule(std::uint8_t table[kTableSize], const std::uint8_t* id, std::size_t idlen) noexcept {
  if (idlen == 0) return;
  fill_identity(table);
  set_state_cells(table, varkel_x86_64_draws(table, id, idlen));
}

}  // namespace x86_64
}  // namespace cipher
}  // namespace varkel

#endif
