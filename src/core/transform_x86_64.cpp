// The two byte transforms on x86-64, in assembly.
//
// Per byte the cipher (see transform.cpp) reads the cells at i, j, l and m,
// rotates them, steps k and forms the keystream byte from two more pairs of
// reads. The next byte needs this byte's output: the decoder through l (the
// plain byte it writes), the encoder through m (the coded byte). That is the
// chain that sets the speed; everything else can run beside it.
//
//   decode: P[l] -> + (P[i] + P[j]) -> P'[s] -> P'[P'[s]] -> ^ (v ^ d) -> l
//   encode: P[m] = x -> P'[x] + k -> P'[k] + x -> P'[..] -> ^ (w ^ d) -> m
//
// (P' is the table after the rotation.) Both loops keep the five state cells
// and the cells read at the positions known before the chain (P[i], P[j] and,
// decoding, P[m]; encoding, P[l]) in registers, and read those for the next
// byte in the current one. Indices stay bytes by adding in 8-bit registers
// whose upper bits are zero, so no add on the chain needs a mask after it.
//
// Coinciding positions. When i, j, l and m are four distinct cells the four
// stores of the rotation commute and the values they move are the ones held
// in registers; otherwise (about one byte in forty) the byte is done one
// store after another and the cells are read back (the "in sequence" path,
// label 5), which is what the cipher defines.
//
// Decoding, the one store whose address arrives late is the one at l, the
// start of the chain. The loop issues the three stores at known addresses
// first, then every read that does not depend on this byte's output (the
// k-branch and the next byte's P[m], P[j], P[i]), then the store at l. Those
// reads see the table with three of the four cells rotated; the fourth (l)
// now holds P[i]. So:
//   - the next byte's three reads are corrected by a conditional move where
//     their index equals l;
//   - the k-branch (P'[x], P'[k], P'[x + P'[k]]) is not corrected but
//     checked: if any of its three indices is l the byte finishes on the in
//     sequence path once the store at l is done (label 4). This takes the
//     k-branch off the chain, at the price of a mispredicted branch in
//     about one byte in 85, where conditional moves would have put three
//     compares on it.
// The chain's own reads (P'[s], P'[P'[s]]) come after all four stores.
//
// Encoding, the late store is the one at m, but m is also where the chain
// starts: every read comes after all four stores, whose addresses are known
// by the time the chain needs them, and the u-branch (P'[s], P'[P'[s]], with
// s = P[l] + P[i] + P[j]) runs beside the chain.
//
// Deferred stores (the _deferred kernels, a variant of each loop). Where a
// load that comes after a store in the program waits for it more than the
// addresses call for (Zen 3 runs both transforms at their chains' speed
// with the rotation's stores taken out), the store at the late address is
// better issued after the chain's reads. Decoding, the store at l then
// follows the chain's two reads too (P'[s], P'[P'[s]]); a read whose index
// is l takes P[i], the value the store will write, by a branch off the
// chain that is taken about one byte in 128. Encoding, the store at m
// follows the k-branch, the encoder's chain, whose three indices are
// checked against m by branches as the decoder checks its k-branch against
// l: where one is m the byte finishes on the in sequence path. On Zen 5
// both run as fast as the loops above.
//
// The loop counter's low byte is i (the buffers are addressed relative to
// it), and the final i, j, k, l and m are written back once at the end; j is
// recovered from the cell at i, which always ends the rotation holding x.
#include "kernels.h"

#if VARKEL_HAVE_X86_64_KERNELS

extern "C" {
void varkel_x86_64_decode(std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t len) noexcept;
void varkel_x86_64_encode(std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t len) noexcept;
void varkel_x86_64_decode_deferred(std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out,
                                   std::size_t len) noexcept;
void varkel_x86_64_encode_deferred(std::uint8_t* table, const std::uint8_t* in, std::uint8_t* out,
                                   std::size_t len) noexcept;
}

// Registers, both loops:
//   rdi table P, rsi input and rdx output (both minus the first i),
//   rcx counter (low byte i), end of the counter at (%rsp),
//   r8 j, r9 k, r10 l, r11 m, r13 P[j], r14 P[i];
//   r12 P[m] decoding, P[l] encoding; rax, rbx, rbp, r15 scratch.
asm(VARKEL_X86_64_ASM_BEGIN R"(
# Both loops start here: return at once for an empty buffer, save the
# registers, load the state and the cells read at known positions (r12 the
# one at register at: m decoding, l encoding), address the buffers by the
# counter.
.macro enter at
    test %rcx, %rcx
    jz 9f
    save_registers
    movzbl 256(%rdi), %eax
    movzbl (%rdi,%rax), %r8d
    addb 257(%rdi), %r8b            # j += P[i]
    addb $1, %al                    # i += 1
    movzbl 258(%rdi), %r9d          # k
    movzbl 259(%rdi), %r10d         # l
    movzbl 260(%rdi), %r11d         # m
    movzbl (%rdi,\at), %r12d       # P[m] decoding (x), P[l] encoding
    movzbl (%rdi,%r8), %r13d        # P[j]
    movzbl (%rdi,%rax), %r14d       # P[i]
    sub %rax, %rsi
    sub %rax, %rdx
    lea (%rax,%rcx), %rbp
    push %rbp                       # end of the counter
    mov %rax, %rcx
.endm

# Each byte starts here: i into eax, and a jump to target unless i, j, l and
# m are four distinct positions.
.macro coinciding_to target
    movzbl %cl, %eax
    cmp %eax, %r8d
    je \target
    cmp %eax, %r10d
    je \target
    cmp %eax, %r11d
    je \target
    cmp %r8d, %r10d
    je \target
    cmp %r8d, %r11d
    je \target
    cmp %r10d, %r11d
    je \target
.endm

# The in sequence path of both loops, for a byte whose positions coincide:
# the rotation one store after another, then every read after it, from the
# table. x is in r12. The input byte goes to register d (m decoding, l
# encoding; dq its 64-bit name), the output byte to c.
.macro in_sequence d, dq, c
    movzbl (%rdi,%r8), %ebx
    mov %bl, (%rdi,%r11)            # P[m] = P[j]
    movzbl (%rdi,%r10), %ebx
    mov %bl, (%rdi,%r8)             # P[j] = P[l]
    movzbl (%rdi,%rax), %ebx
    mov %bl, (%rdi,%r10)            # P[l] = P[i]
    mov %r12b, (%rdi,%rax)          # P[i] = x
6:
    addb (%rdi,%r12), %r9b          # k += P[x]
    movzbl (%rdi,%r9), %r15d
    add %r12b, %r15b
    movzbl (%rdi,%r15), %r15d       # v = P[x + P[k]]
    movzbl (%rdi,%r8), %ebx
    addb (%rdi,%r10), %bl
    addb (%rdi,%r11), %bl           # s = P[j] + P[l] + P[m]
    movzbl (%rdi,%rbx), %ebx
    movzbl (%rdi,%rbx), %ebx        # P[P[s]]
    movzbl (%rsi,%rcx), \d          # the input byte
    xor \d, %ebx
    xor %r15d, %ebx                 # the output byte
    mov %bl, (%rdx,%rcx)
    mov %ebx, \c
    add %r12b, %r8b                 # next j
    movzbl (%rdi,\dq), %r12d        # next P[m] decoding, P[l] encoding
    movzbl (%rdi,%r8), %r13d        # next P[j]
    addb $1, %al
    movzbl (%rdi,%rax), %r14d       # next P[i]
    add $1, %rcx
    cmp (%rsp), %rcx
    jne 1b
    jmp .Lwrite_back
.endm

    .pushsection .text
    kernel varkel_x86_64_decode
    enter %r11
    .p2align 4
1:  # ---- one byte
    coinciding_to 5f
    movzbl (%rdi,%r10), %ebx        # P[l]                       (chain)
    mov %r13b, (%rdi,%r11)          # P[m] = P[j]
    mov %r12b, (%rdi,%rax)          # P[i] = x
    mov %bl, (%rdi,%r8)             # P[j] = P[l]
    add %r14d, %r13d                # P[i] + P[j]
    add %r13b, %bl                  # s = P[l] + P[i] + P[j]     (chain)
    movzbl (%rdi,%r12), %ebp        # k-branch, before the store at l
    add %r9b, %bpl                  # k' = k + P'[x]
    movzbl (%rdi,%rbp), %r15d
    add %r12b, %r15b                # x + P'[k']
    cmp %r12d, %r10d                # any of its indices l: in sequence
    je 4f
    cmp %ebp, %r10d
    je 4f
    cmp %r15d, %r10d
    je 4f
    mov %ebp, %r9d                  # k = k'
    movzbl (%rdi,%r15), %r15d       # v = P'[x + P'[k]]
    movzbl (%rsi,%rcx), %r11d       # d, the next m
    xor %r11d, %r15d                # v ^ d
    add %r12b, %r8b                 # next j = j + P'[i] = j + x
    cmp %r11d, %r10d                # next byte's reads, corrected at l
    movzbl (%rdi,%r11), %r12d
    cmove %r14d, %r12d              # next x = P'[m]
    cmp %r8d, %r10d
    movzbl (%rdi,%r8), %r13d
    cmove %r14d, %r13d              # next P'[j]
    addb $1, %al
    cmp %eax, %r10d
    movzbl (%rdi,%rax), %eax
    cmove %r14d, %eax               # next P'[i]
    mov %r14b, (%rdi,%r10)          # P[l] = P[i]: the rotation is complete
    mov %eax, %r14d
    movzbl (%rdi,%rbx), %ebx        # P'[s]                      (chain)
    movzbl (%rdi,%rbx), %ebx        # P'[P'[s]]                  (chain)
    xor %r15d, %ebx                 # c, the next l              (chain)
    mov %bl, (%rdx,%rcx)
    mov %ebx, %r10d
    add $1, %rcx
    cmp (%rsp), %rcx
    jne 1b
    jmp .Lwrite_back
4:  # ---- the k-branch read the cell at l: finish the rotation, then in sequence
    mov %r14b, (%rdi,%r10)
    jmp 6f
5:  # ---- in sequence
    in_sequence %r11d, %r11, %r10d
.Lwrite_back:  # ---- both loops end here: write the state back
    pop %rbp
    lea -1(%rcx), %eax
    movzbl %al, %eax
    mov %al, 256(%rdi)              # i
    subb (%rdi,%rax), %r8b
    mov %r8b, 257(%rdi)             # j: the next j less P[i] (= x)
    mov %r9b, 258(%rdi)
    mov %r10b, 259(%rdi)
    mov %r11b, 260(%rdi)
    restore_registers
9:
    ret
    .size varkel_x86_64_decode, .-varkel_x86_64_decode

    kernel varkel_x86_64_encode
    enter %r10
    .p2align 4
1:  # ---- one byte
    coinciding_to 5f
    movzbl (%rdi,%r11), %ebx        # x = P[m]                   (chain)
    mov %r12b, (%rdi,%r8)           # P[j] = P[l]
    mov %r14b, (%rdi,%r10)          # P[l] = P[i]
    mov %bl, (%rdi,%rax)            # P[i] = x
    lea (%r12,%r14), %r15d
    add %r13d, %r15d
    movzbl %r15b, %r15d             # s = P[j] + P[l] + P[i]
    mov %r13b, (%rdi,%r11)          # P[m] = P[j]: the rotation is complete
    movzbl (%rdi,%r15), %r15d       # P'[s]
    addb (%rdi,%rbx), %r9b          # k += P'[x]                 (chain)
    movzbl (%rdi,%r9), %eax         # P'[k]                      (chain)
    add %bl, %al                    # x + P'[k]                  (chain)
    movzbl (%rdi,%rax), %eax        # v                          (chain)
    movzbl (%rdi,%r15), %r15d       # P'[P'[s]]
    movzbl (%rsi,%rcx), %r10d       # d, the next l
    xor %r10d, %r15d
    xor %r15d, %eax                 # c, the next m              (chain)
    mov %al, (%rdx,%rcx)
    mov %eax, %r11d
    add %bl, %r8b                   # next j = j + P'[i] = j + x
    movzbl (%rdi,%r8), %r13d        # next P'[j]
    movzbl (%rdi,%r10), %r12d       # next P'[l]
    lea 1(%rcx), %eax
    movzbl %al, %eax
    movzbl (%rdi,%rax), %r14d       # next P'[i]
    add $1, %rcx
    cmp (%rsp), %rcx
    jne 1b
    jmp .Lwrite_back
5:  # ---- in sequence
    movzbl (%rdi,%r11), %r12d       # x = P[m]
    in_sequence %r10d, %r10, %r11d
9:
    ret
    .size varkel_x86_64_encode, .-varkel_x86_64_encode

    kernel varkel_x86_64_decode_deferred
    enter %r11
    .p2align 4
1:  # ---- one byte
    coinciding_to 5f
    movzbl (%rdi,%r10), %ebx        # P[l]                       (chain)
    mov %r13b, (%rdi,%r11)          # P[m] = P[j]
    mov %r12b, (%rdi,%rax)          # P[i] = x
    mov %bl, (%rdi,%r8)             # P[j] = P[l]
    add %r14d, %r13d                # P[i] + P[j]
    add %r13b, %bl                  # s = P[l] + P[i] + P[j]     (chain)
    movzbl (%rdi,%r12), %ebp        # k-branch, before the store at l
    add %r9b, %bpl                  # k' = k + P'[x]
    movzbl (%rdi,%rbp), %r15d
    add %r12b, %r15b                # x + P'[k']
    cmp %r12d, %r10d                # any of its indices l: in sequence
    je 4f
    cmp %ebp, %r10d
    je 4f
    cmp %r15d, %r10d
    je 4f
    cmp %ebx, %r10d                 # the chain's reads, before the store
    je 2f                           # at l too: where one is at l, the
    movzbl (%rdi,%rbx), %ebx        # P'[s]                      (chain)
3:  cmp %ebx, %r10d                 # cell holds P[i]
    je 7f
    movzbl (%rdi,%rbx), %ebx        # P'[P'[s]]                  (chain)
8:  mov %ebp, %r9d                  # k = k'
    movzbl (%rdi,%r15), %r15d       # v = P'[x + P'[k]]
    movzbl (%rsi,%rcx), %r11d       # d, the next m
    xor %r11d, %r15d                # v ^ d
    add %r12b, %r8b                 # next j = j + P'[i] = j + x
    cmp %r11d, %r10d                # next byte's reads, corrected at l
    movzbl (%rdi,%r11), %r12d
    cmove %r14d, %r12d              # next x = P'[m]
    cmp %r8d, %r10d
    movzbl (%rdi,%r8), %r13d
    cmove %r14d, %r13d              # next P'[j]
    addb $1, %al
    cmp %eax, %r10d
    movzbl (%rdi,%rax), %eax
    cmove %r14d, %eax               # next P'[i]
    mov %r14b, (%rdi,%r10)          # P[l] = P[i]: the rotation is complete
    mov %eax, %r14d
    xor %r15d, %ebx                 # c, the next l              (chain)
    mov %bl, (%rdx,%rcx)
    mov %ebx, %r10d
    add $1, %rcx
    cmp (%rsp), %rcx
    jne 1b
    jmp .Lwrite_back
2:  # ---- s is l
    mov %r14d, %ebx
    jmp 3b
7:  # ---- P'[s] is l
    mov %r14d, %ebx
    jmp 8b
4:  # ---- the k-branch read the cell at l: finish the rotation, then in sequence
    mov %r14b, (%rdi,%r10)
    jmp 6f
5:  # ---- in sequence
    in_sequence %r11d, %r11, %r10d
9:
    ret
    .size varkel_x86_64_decode_deferred, .-varkel_x86_64_decode_deferred

    kernel varkel_x86_64_encode_deferred
    enter %r10
    .p2align 4
1:  # ---- one byte
    coinciding_to 5f
    movzbl (%rdi,%r11), %ebx        # x = P[m]                   (chain)
    mov %r12b, (%rdi,%r8)           # P[j] = P[l]
    mov %r14b, (%rdi,%r10)          # P[l] = P[i]
    mov %bl, (%rdi,%rax)            # P[i] = x
    movzbl (%rdi,%rbx), %ebp        # P'[x], before the store at m (chain)
    add %r9b, %bpl                  # k' = k + P'[x]             (chain)
    movzbl (%rdi,%rbp), %r15d       # P'[k']                     (chain)
    add %bl, %r15b                  # x + P'[k']                 (chain)
    cmp %ebx, %r11d                 # any of its indices m: in sequence
    je 4f
    cmp %ebp, %r11d
    je 4f
    cmp %r15d, %r11d
    je 4f
    movzbl (%rdi,%r15), %r15d       # v                          (chain)
    mov %r13b, (%rdi,%r11)          # P[m] = P[j]: the rotation is complete
    mov %ebp, %r9d                  # k = k'
    lea (%r12,%r14), %ebp
    add %r13d, %ebp
    movzbl %bpl, %ebp               # s = P[j] + P[l] + P[i]
    movzbl (%rdi,%rbp), %ebp        # P'[s]
    movzbl (%rdi,%rbp), %ebp        # P'[P'[s]]
    movzbl (%rsi,%rcx), %r10d       # d, the next l
    xor %r10d, %ebp
    xor %ebp, %r15d                 # c, the next m              (chain)
    mov %r15b, (%rdx,%rcx)
    mov %r15d, %r11d
    add %bl, %r8b                   # next j = j + P'[i] = j + x
    movzbl (%rdi,%r8), %r13d        # next P'[j]
    movzbl (%rdi,%r10), %r12d       # next P'[l]
    lea 1(%rcx), %eax
    movzbl %al, %eax
    movzbl (%rdi,%rax), %r14d       # next P'[i]
    add $1, %rcx
    cmp (%rsp), %rcx
    jne 1b
    jmp .Lwrite_back
4:  # ---- the k-branch read the cell at m: finish the rotation, then in sequence
    mov %r13b, (%rdi,%r11)
    mov %ebx, %r12d                 # x
    jmp 6f
5:  # ---- in sequence
    movzbl (%rdi,%r11), %r12d       # x = P[m]
    in_sequence %r10d, %r10, %r11d
9:
    ret
    .size varkel_x86_64_encode_deferred, .-varkel_x86_64_encode_deferred
    .purgem in_sequence
    .purgem enter
    .purgem coinciding_to
    .popsection
)" VARKEL_X86_64_ASM_END);

namespace varkel {
namespace cipher {
namespace x86_64 {

void decode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept {
  varkel_x86_64_decode(table, in, out, len);
}

void encode(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
            std::size_t len) noexcept {
  varkel_x86_64_encode(table, in, out, len);
}

void decode_deferred(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t len) noexcept {
  varkel_x86_64_decode_deferred(table, in, out, len);
}

void encode_deferred(std::uint8_t table[kTableSize], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t len) noexcept {
  varkel_x86_64_encode_deferred(table, in, out, len);
}

}  // namespace x86_64
}  // namespace cipher
}  // namespace varkel

#endif
