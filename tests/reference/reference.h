// Plain step-by-step models that the core tests and the fuzz harnesses hold
// the core against.
//
// Each function follows the cipher's step list literally: one table access per
// read or store, in order, on wide integers, with a mask only where the step
// list has one. Nothing is clever here, so that a divergence always points at
// the optimised core.
#ifndef VARKEL_TESTS_REFERENCE_H
#define VARKEL_TESTS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ref {

using i64 = long long;

// Aborts with a message: the fuzzer reports the input that got here (the
// GoogleTest suites use the models, not these checks).
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The key table as wide cells, so that a model store can never wrap silently.
struct Table {
  i64 K[261];
  void from_bytes(const std::uint8_t* b) {
    for (int n = 0; n < 261; ++n) K[n] = b[n];
  }
  bool equals(const std::uint8_t* b) const {
    for (int n = 0; n < 261; ++n) {
      if (K[n] != b[n]) return false;
    }
    return true;
  }
};

inline bool is_permutation(const std::uint8_t* p) {
  bool seen[256] = {};
  for (int n = 0; n < 256; ++n) {
    if (seen[p[n]]) return false;
    seen[p[n]] = true;
  }
  return true;
}

// Python's remainder for a positive divisor.
inline i64 pymod(i64 a, i64 m) {
  i64 r = a % m;
  return r < 0 ? r + m : r;
}

// ---- index draw and key schedule ---------------------------------------------

struct Draw {
  i64 tmp, n1, n2;
};

inline Draw draw(const i64* K, i64 cnt, const std::uint8_t* id, i64 idlen, i64 n1, i64 n2) {
  Draw r{0, n1, n2};
  if (cnt == 0) return r;
  i64 mask = 1;
  bool doLoop = true;
  if (cnt > 1) {
    while (doLoop) {
      mask = (mask << 1) + 1;
      doLoop = mask < cnt;
    }
  }
  i64 i = 0, tmp = 0;
  doLoop = true;
  while (doLoop) {
    n1 = K[n1 & 255] + id[n2];
    n2 = n2 + 1;
    if (n2 >= idlen) {
      n2 = 0;
      n1 = n1 + idlen;
    }
    tmp = n1 & mask;
    i = i + 1;
    if (i > 11) tmp = pymod(tmp, cnt);
    doLoop = tmp > cnt;
  }
  r.tmp = tmp;
  r.n1 = n1;
  r.n2 = n2;
  return r;
}

// Returns the final n1 (the schedule's last running value).
inline i64 schedule(Table& t, const std::uint8_t* id, i64 idlen) {
  i64* K = t.K;
  if (idlen < 1) return 0;
  for (i64 i = 0; i < 256; ++i) K[i] = i;
  i64 n1 = 0, n2 = 0;
  for (i64 i = 255; i >= 0; --i) {
    const Draw d = draw(K, i, id, idlen, n1, n2);
    check(d.tmp >= 0 && d.tmp <= i, "model draw out of range");
    n1 = d.n1;
    n2 = d.n2;
    const i64 t2 = K[i];
    K[i] = K[d.tmp];
    K[d.tmp] = t2;
  }
  K[256] = K[1];
  K[257] = K[3];
  K[258] = K[5];
  K[259] = K[7];
  K[260] = K[n1 & 255];
  return n1;
}

// ---- the byte transforms --------------------------------------------------------

// Steps 1 to 23; leaves the two keystream terms in b and c.
inline void keystream(i64* K, i64& b_out, i64& c_out) {
  i64 a, b, c;
  a = K[256];
  b = K[257];
  c = K[a];
  K[256] = (a + 1) & 255;
  K[257] = (b + c) & 255;
  a = K[260];
  b = K[257];
  b = K[b];
  c = K[a];
  K[a] = b;
  a = K[259];
  b = K[257];
  a = K[a];
  K[b] = a;
  a = K[256];
  b = K[259];
  a = K[a];
  K[b] = a;
  a = K[256];
  K[a] = c;
  b = K[258];
  a = K[c];
  c = K[259];
  b = (a + b) & 255;
  K[258] = b;
  a = b;
  c = K[c];
  b = K[257];
  b = K[b];
  a = K[a];
  c = (b + c) & 255;
  b = K[260];
  b = K[b];
  c = (b + c) & 255;
  b = K[c];
  c = K[256];
  c = K[c];
  a = (a + c) & 255;
  c = K[b];
  b = K[a];
  b_out = b;
  c_out = c;
}

inline i64 decode_byte(Table& t, i64 d) {
  i64 b, c;
  keystream(t.K, b, c);
  t.K[260] = d;
  c ^= (b ^ d);
  t.K[259] = c;
  return c;
}

inline i64 encode_byte(Table& t, i64 d) {
  i64 b, c;
  keystream(t.K, b, c);
  c ^= (b ^ d);
  t.K[260] = c;
  t.K[259] = d;
  return c;
}

// ---- framing --------------------------------------------------------------------

struct HeaderModel {
  bool ok;
  i64 header_len, data_start;
};

inline HeaderModel read_header(const std::uint8_t* msg, std::size_t len) {
  HeaderModel h{false, 0, 0};
  const i64 data_len = static_cast<i64>(len);
  if (data_len < 1) return h;
  const i64 header_len = (msg[0] ^ 236) + 2;
  if (data_len < header_len) return h;
  const i64 data_start = msg[header_len - 1] ^ 234;
  if (data_len < header_len + data_start) return h;
  h.ok = true;
  h.header_len = header_len;
  h.data_start = data_start;
  return h;
}

// Challenge mixing on a copy of the challenge, then the schedule over its
// first eight values.
inline void setup_key(Table& t, const std::uint8_t* key, i64 keylen, const std::uint8_t* validate,
                      const std::uint8_t* rnd, i64 datalen) {
  std::uint8_t v[8];
  std::memcpy(v, validate, 8);
  for (i64 i = 0; i < datalen; ++i) {
    const i64 at = (key[pymod(i, keylen)] * i) & 7;
    i64 x = v[at];
    x ^= (v[i & 7] ^ rnd[i]);
    check(x >= 0 && x <= 255, "model mixing left the byte range");
    v[at] = static_cast<std::uint8_t>(x);
  }
  schedule(t, v, 8);
}

// The 23 header bytes that encrypt writes, with the generator state kept as
// an unbounded value's low 64 bits (only bits 0 to 7 ever reach the output).
inline void make_header(std::uint8_t out[23], i64 clock, const std::uint8_t* key, i64 keylen,
                        const std::uint8_t* validate, i64 vallen) {
  std::uint64_t rnd = ~static_cast<std::uint64_t>(clock);
  for (i64 i = 0; i < 23; ++i) {
    rnd = rnd * 214013u + 2531011u;
    out[i] = static_cast<std::uint8_t>(((rnd ^ key[i % keylen]) ^ validate[i % vallen]) & 255);
  }
  out[0] = (7 - 2) ^ 236;
  out[1] = 0;
  out[2] = 0;
  out[6] = (23 - 7) ^ 234;
}

}  // namespace ref

#endif
