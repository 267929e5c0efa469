// Throughput of the transforms, cost of key setup and of a short message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cipher/cipher.h"
#include "framing/framing.h"

namespace {

using namespace varkel;

constexpr std::uint8_t kKey[] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};
constexpr std::uint8_t kValidate[] = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g'};

void fresh_table(std::uint8_t table[cipher::kTableSize]) {
  cipher::schedule(table, kValidate, sizeof kValidate);
}

template <void (*Fn)(std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                     std::size_t)>
void BM_Transform(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> buf(n);
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(i * 7);
  std::uint8_t table[cipher::kTableSize];
  fresh_table(table);
  for (auto _ : state) {
    Fn(table, buf.data(), buf.data(), n);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}
BENCHMARK_TEMPLATE(BM_Transform, cipher::decode)
    ->Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_Transform, cipher::encode)
    ->Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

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

void BM_SetupKey(benchmark::State& state) {
  std::uint8_t table[cipher::kTableSize];
  std::uint8_t rnd[framing::kDataStart] = {};
  for (auto _ : state) {
    framing::setup_key(table, kKey, sizeof kKey, kValidate, rnd, sizeof rnd);
    benchmark::DoNotOptimize(table);
    ++rnd[0];
  }
}
BENCHMARK(BM_SetupKey);

void BM_DecryptMessage16(benchmark::State& state) {
  std::uint8_t data[16] = {};
  std::uint8_t msg[framing::kHeaderSize + sizeof data];
  framing::encrypt_message(kKey, sizeof kKey, kValidate, sizeof kValidate, 0,
                           data, sizeof data, msg);
  std::uint8_t out[sizeof msg];
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(framing::decrypt_message(
        kKey, sizeof kKey, kValidate, sizeof kValidate, msg, sizeof msg, out, &n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sizeof data));
}
BENCHMARK(BM_DecryptMessage16);

}  // namespace

BENCHMARK_MAIN();
