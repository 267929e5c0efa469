// The core on its own: the byte transforms, the key setup and whole messages
// each way, at the body sizes that bench/bench.py gives the Python module.
//
// The messages are the very bytes the module decrypts there: key "benchkey",
// challenge "challeng", zero data, headers made from the clock values 0 to
// 1023. Short bodies cycle through all 1024 messages, so that the key setup
// (whose cost depends on the header's random bytes through the draws it
// rejects) is averaged the same way on both sides, over more keys than the
// branch predictor can learn; long ones, where the setup does not count, use
// the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <varkel/cipher.h>
#include <varkel/framing.h>

namespace {

using namespace varkel;

constexpr std::uint8_t kKey[] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};
constexpr std::uint8_t kValidate[] = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g'};
constexpr std::uint32_t kClocks = 1024;          // headers in a pool
constexpr std::size_t kPoolUpTo = 1 << 10;     // bodies that cycle the pool

using Bytes = std::vector<std::uint8_t>;

Bytes message(std::uint32_t clock, std::size_t n) {
  const Bytes data(n, 0);
  Bytes msg(framing::kHeaderSize + n);
  framing::encrypt_message(kKey, sizeof kKey, kValidate, sizeof kValidate,
                           clock, data.data(), n, msg.data(), msg.size());
  return msg;
}

std::vector<Bytes> message_pool(std::size_t n) {
  std::vector<Bytes> pool;
  const std::uint32_t count = n <= kPoolUpTo ? kClocks : 1;
  for (std::uint32_t c = 0; c < count; ++c) pool.push_back(message(c, n));
  return pool;
}

void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

#define BODY_SIZES \
  Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)

// ---- the transforms alone, in place, on a running table --------------------

template <void (*Fn)(std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                     std::size_t)>
void BM_Transform(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Bytes buf(n);
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(i * 7);
  std::uint8_t table[cipher::kTableSize];
  cipher::schedule(table, kValidate, sizeof kValidate);
  for (auto _ : state) {
    Fn(table, buf.data(), buf.data(), n);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, n);
}
void BM_Decode(benchmark::State& state) { BM_Transform<cipher::decode>(state); }
void BM_Encode(benchmark::State& state) { BM_Transform<cipher::encode>(state); }
BENCHMARK(BM_Decode)->BODY_SIZES;
BENCHMARK(BM_Encode)->BODY_SIZES;

// ---- key setup --------------------------------------------------------------

void BM_Schedule(benchmark::State& state) {
  std::uint8_t table[cipher::kTableSize];
  std::uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    cipher::schedule(table, id, sizeof id);
    benchmark::DoNotOptimize(table);
    ++id[0];  // a different key each time
  }
}
BENCHMARK(BM_Schedule);

// Challenge mixing and schedule from the random bytes of the pool's headers.
void BM_SetupKey(benchmark::State& state) {
  const std::vector<Bytes> pool = message_pool(0);
  std::uint8_t table[cipher::kTableSize];
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint8_t* rnd = pool[k].data() + framing::kHeaderLen;
    framing::setup_key(table, kKey, sizeof kKey, kValidate, rnd,
                       framing::kDataStart);
    benchmark::DoNotOptimize(table);
    if (++k == pool.size()) k = 0;
  }
}
BENCHMARK(BM_SetupKey);

// ---- whole messages: header, key setup, body -------------------------------

void BM_DecryptMessage(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<Bytes> pool = message_pool(n);
  Bytes out(n);
  std::size_t body_len = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    const Bytes& msg = pool[k];
    benchmark::DoNotOptimize(framing::decrypt_message(
        kKey, sizeof kKey, kValidate, sizeof kValidate, msg.data(), msg.size(),
        out.data(), out.size(), &body_len));
    benchmark::ClobberMemory();
    if (++k == pool.size()) k = 0;
  }
  set_bytes(state, n);
}
BENCHMARK(BM_DecryptMessage)->BODY_SIZES;

void BM_EncryptMessage(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Bytes data(n, 0);
  Bytes out(framing::kHeaderSize + n);
  std::uint32_t clock = 0;
  for (auto _ : state) {
    framing::encrypt_message(kKey, sizeof kKey, kValidate, sizeof kValidate,
                             clock, data.data(), n, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    if (n <= kPoolUpTo && ++clock == kClocks) clock = 0;
  }
  set_bytes(state, n);
}
BENCHMARK(BM_EncryptMessage)->BODY_SIZES;

// ---- threads: what the machine gives this loop on 1 to 4 cores -------------

// Each thread decrypts its own 4 MiB message into its own buffer; the bytes
// per second summed over the threads, against one thread, are the ceiling for
// the module's own thread scaling.
void BM_DecryptParallel(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Bytes msg = message(0, n);
  Bytes out(n);
  std::size_t body_len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(framing::decrypt_message(
        kKey, sizeof kKey, kValidate, sizeof kValidate, msg.data(), msg.size(),
        out.data(), out.size(), &body_len));
    benchmark::ClobberMemory();
  }
  set_bytes(state, n);
}
BENCHMARK(BM_DecryptParallel)
    ->Arg(4 << 20)
    ->DenseThreadRange(1, 4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
