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
//
// The kernels/ benchmarks run each variant of each kernel the build has (the
// portable one, which the core ran before the x86-64 kernels, and those)
// side by side on the same work; the run's context names the processor and
// the variants this process chose. Every per-byte figure comes in ns/B and in cycles per
// byte, from the core clock measured right after the timed loop (GHz beside
// it), so that runs compare across machines.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <varkel/batch.h>
#include <varkel/cipher.h>
#include <varkel/framing.h>
#include <varkel/wipe.h>
#include "kernels.h"

namespace {

using namespace varkel;

constexpr std::uint8_t kKey[] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};
constexpr std::uint8_t kValidate[] = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g'};
constexpr std::uint32_t kClocks = 1024;     // headers in a pool
constexpr std::size_t kPoolUpTo = 1 << 10;  // bodies that cycle the pool

using Bytes = std::vector<std::uint8_t>;

Bytes message(std::uint32_t clock, std::size_t n) {
  const Bytes data(n, 0);
  Bytes msg(framing::kHeaderSize + n);
  framing::encrypt_message(kKey, sizeof kKey, kValidate, sizeof kValidate, clock, data.data(), n,
                           msg.data(), msg.size());
  return msg;
}

std::vector<Bytes> message_pool(std::size_t n) {
  std::vector<Bytes> pool;
  const std::uint32_t count = n <= kPoolUpTo ? kClocks : 1;
  for (std::uint32_t c = 0; c < count; ++c) pool.push_back(message(c, n));
  return pool;
}

// ---- the core clock ---------------------------------------------------------

// Cycles per second of the core this runs on: the time of a chain of
// dependent one-cycle additions, the best of several short tries (a third of
// a millisecond each, so that some escape interruptions on a busy machine).
// Measured again after each timed loop, since a shared machine changes its
// clock with its load.
double measure_clock_hz(int attempts) {
  constexpr std::uint64_t kAdds = 1 << 20;
  double best = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::uint64_t x = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < kAdds; n += 8) {
      // Each add waits for the one before; the empty asm keeps the compiler
      // from folding them.
#define ONE_ADD \
  x += 1;       \
  asm volatile("" : "+r"(x));
      ONE_ADD ONE_ADD ONE_ADD ONE_ADD ONE_ADD ONE_ADD ONE_ADD ONE_ADD
#undef ONE_ADD
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(x);
    if (kAdds / s > best) best = kAdds / s;
  }
  return best;
}

void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

using Clock = std::chrono::steady_clock;

double seconds_per_iteration(const benchmark::State& state, Clock::time_point t0) {
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return state.iterations() ? s / static_cast<double>(state.iterations()) : 0;
}

// The time per byte of the loop that began at t0, as ns/B and cycles per
// byte, beside the bytes per second.
void set_per_byte(benchmark::State& state, std::size_t n, Clock::time_point t0) {
  set_bytes(state, n);
  const double s = seconds_per_iteration(state, t0) / static_cast<double>(n);
  const double hz = measure_clock_hz(16);
  state.counters["ns/B"] = s * 1e9;
  state.counters["cyc/B"] = s * hz;
  state.counters["GHz"] = hz * 1e-9;
}

// The time per call of the loop that began at t0, in cycles.
void set_cycles(benchmark::State& state, Clock::time_point t0) {
  const double s = seconds_per_iteration(state, t0);
  const double hz = measure_clock_hz(16);
  state.counters["cycles"] = s * hz;
  state.counters["GHz"] = hz * 1e-9;
}

#define BODY_SIZES Arg(16)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)

// ---- the transforms alone, in place, on a running table --------------------

using TransformFn = void (*)(std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

void BM_Transform(benchmark::State& state, TransformFn fn) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Bytes buf(n);
  for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(i * 7);
  std::uint8_t table[cipher::kTableSize];
  cipher::schedule(table, kValidate, sizeof kValidate);
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    fn(table, buf.data(), buf.data(), n);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  set_per_byte(state, n, t0);
}
void BM_Decode(benchmark::State& state) { BM_Transform(state, cipher::decode); }
void BM_Encode(benchmark::State& state) { BM_Transform(state, cipher::encode); }
BENCHMARK(BM_Decode)->BODY_SIZES;
BENCHMARK(BM_Encode)->BODY_SIZES;

// ---- the interleaved transforms: `ways` streams of n bytes each ------------

using InterleavedFn = void (*)(const cipher::Stream*, std::size_t);

// Per byte of all the streams together.
void BM_Interleaved(benchmark::State& state, InterleavedFn fn, std::size_t ways) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<Bytes> bufs(ways, Bytes(n));
  std::vector<std::array<std::uint8_t, cipher::kTableSize>> tables(ways);
  std::vector<cipher::Stream> streams(ways);
  for (std::size_t q = 0; q < ways; ++q) {
    for (std::size_t i = 0; i < n; ++i) bufs[q][i] = static_cast<std::uint8_t>(i * 7 + q);
    std::uint8_t id[8] = {'c', 'h', 'a', 'l', 'l', 'e', 'n', static_cast<std::uint8_t>(q)};
    cipher::schedule(tables[q].data(), id, sizeof id);
    streams[q] = cipher::Stream{tables[q].data(), bufs[q].data(), bufs[q].data(), n};
  }
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    fn(streams.data(), ways);
    benchmark::DoNotOptimize(bufs.data());
    benchmark::ClobberMemory();
  }
  set_per_byte(state, n * ways, t0);
}

// ---- key setup --------------------------------------------------------------

void BM_Schedule(benchmark::State& state) {
  std::uint8_t table[cipher::kTableSize];
  std::uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    cipher::schedule(table, id, sizeof id);
    benchmark::DoNotOptimize(table);
    ++id[0];  // a different key each time
  }
  set_cycles(state, t0);
}
BENCHMARK(BM_Schedule);

// Challenge mixing and schedule from the random bytes of the pool's headers.
void BM_SetupKey(benchmark::State& state) {
  const std::vector<Bytes> pool = message_pool(0);
  std::uint8_t table[cipher::kTableSize];
  std::size_t k = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    const std::uint8_t* rnd = pool[k].data() + framing::kHeaderLen;
    framing::setup_key(table, kKey, sizeof kKey, kValidate, rnd, framing::kDataStart);
    benchmark::DoNotOptimize(table);
    if (++k == pool.size()) k = 0;
  }
  set_cycles(state, t0);
}
BENCHMARK(BM_SetupKey);

// ---- whole messages: header, key setup, body -------------------------------

void BM_DecryptMessage(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<Bytes> pool = message_pool(n);
  Bytes out(n);
  std::size_t body_len = 0;
  std::size_t k = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    const Bytes& msg = pool[k];
    benchmark::DoNotOptimize(framing::decrypt_message(kKey, sizeof kKey, kValidate,
                                                      sizeof kValidate, msg.data(), msg.size(),
                                                      out.data(), out.size(), &body_len));
    benchmark::ClobberMemory();
    if (++k == pool.size()) k = 0;
  }
  set_per_byte(state, n, t0);
}
BENCHMARK(BM_DecryptMessage)->BODY_SIZES;

void BM_EncryptMessage(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Bytes data(n, 0);
  Bytes out(framing::kHeaderSize + n);
  std::uint32_t clock = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    framing::encrypt_message(kKey, sizeof kKey, kValidate, sizeof kValidate, clock, data.data(), n,
                             out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    if (n <= kPoolUpTo && ++clock == kClocks) clock = 0;
  }
  set_per_byte(state, n, t0);
}
BENCHMARK(BM_EncryptMessage)->BODY_SIZES;

// ---- batches: decrypt_many / encrypt_many against one call each -------------

// Batches of `batch` messages of n bytes (Args({batch, n})) from the pool,
// through one batch call or through one call per message, side by side. The
// per-byte figures count every body of the batch; "cycles/msg" is the time of
// one message.
void set_per_message(benchmark::State& state, std::size_t batch, std::size_t n,
                     Clock::time_point t0) {
  const double s = seconds_per_iteration(state, t0);
  set_per_byte(state, batch * n, t0);
  state.counters["cycles/msg"] = s * state.counters["GHz"] * 1e9 / static_cast<double>(batch);
}

void decrypt_batches(benchmark::State& state, bool as_batch) {
  const std::size_t batch = static_cast<std::size_t>(state.range(0));
  const std::size_t n = static_cast<std::size_t>(state.range(1));
  const std::vector<Bytes> pool = message_pool(n);
  std::vector<Bytes> outs(batch, Bytes(n));
  std::vector<framing::OutSpan> out_spans;
  for (Bytes& o : outs) out_spans.push_back({o.data(), o.size()});
  std::vector<framing::ByteSpan> msgs(batch);
  std::vector<std::size_t> lens(batch);
  const framing::ByteSpan validate{kValidate, sizeof kValidate};
  std::size_t k = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    for (std::size_t q = 0; q < batch; ++q) {
      msgs[q] = {pool[k].data(), pool[k].size()};
      if (++k == pool.size()) k = 0;
    }
    if (as_batch) {
      benchmark::DoNotOptimize(framing::decrypt_many(kKey, sizeof kKey, &validate, 1, msgs.data(),
                                                     batch, out_spans.data(), lens.data(),
                                                     nullptr));
    } else {
      for (std::size_t q = 0; q < batch; ++q) {
        benchmark::DoNotOptimize(
            framing::decrypt_message(kKey, sizeof kKey, kValidate, sizeof kValidate, msgs[q].data,
                                     msgs[q].size, out_spans[q].data, out_spans[q].size, &lens[q]));
      }
    }
    benchmark::ClobberMemory();
  }
  set_per_message(state, batch, n, t0);
}
void BM_DecryptMany(benchmark::State& state) { decrypt_batches(state, true); }
void BM_DecryptEach(benchmark::State& state) { decrypt_batches(state, false); }

void encrypt_batches(benchmark::State& state, bool as_batch) {
  const std::size_t batch = static_cast<std::size_t>(state.range(0));
  const std::size_t n = static_cast<std::size_t>(state.range(1));
  const Bytes data(n, 0);
  std::vector<Bytes> outs(batch, Bytes(framing::kHeaderSize + n));
  std::vector<framing::OutSpan> out_spans;
  for (Bytes& o : outs) out_spans.push_back({o.data(), o.size()});
  const std::vector<framing::ByteSpan> datas(batch, framing::ByteSpan{data.data(), n});
  const framing::ByteSpan validate{kValidate, sizeof kValidate};
  std::uint32_t clock = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    if (as_batch) {
      benchmark::DoNotOptimize(framing::encrypt_many(
          kKey, sizeof kKey, &validate, 1, clock, datas.data(), batch, out_spans.data(), nullptr));
    } else {
      for (std::size_t q = 0; q < batch; ++q) {
        benchmark::DoNotOptimize(framing::encrypt_message(kKey, sizeof kKey, kValidate,
                                                          sizeof kValidate, clock, data.data(), n,
                                                          out_spans[q].data, out_spans[q].size));
      }
    }
    benchmark::ClobberMemory();
    if (++clock == kClocks) clock = 0;
  }
  set_per_message(state, batch, n, t0);
}
void BM_EncryptMany(benchmark::State& state) { encrypt_batches(state, true); }
void BM_EncryptEach(benchmark::State& state) { encrypt_batches(state, false); }

#define BATCHES ArgsProduct({{1, 2, 4, 8, 64}, {16, 1 << 10, 64 << 10}})
BENCHMARK(BM_DecryptMany)->BATCHES;
BENCHMARK(BM_DecryptEach)->BATCHES;
BENCHMARK(BM_EncryptMany)->BATCHES;
BENCHMARK(BM_EncryptEach)->BATCHES;

// ---- each set of kernels, side by side -------------------------------------

// As BM_SetupKey (setup_key: challenge mixing, the schedule, the mixed
// challenge wiped), through one variant of the schedule.
void kernel_setup_key(benchmark::State& state, cipher::ScheduleFn schedule) {
  const std::vector<Bytes> pool = message_pool(0);
  std::uint8_t table[cipher::kTableSize];
  std::size_t n = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    std::uint8_t mixed[framing::kChallengeCells];
    for (std::size_t i = 0; i < sizeof mixed; ++i) mixed[i] = kValidate[i];
    if (framing::mix_challenge(kKey, sizeof kKey, mixed, pool[n].data() + framing::kHeaderLen,
                               framing::kDataStart) != Status::kOk) {
      state.SkipWithError("mix_challenge refused the benchmark's key");
      break;
    }
    schedule(table, mixed, sizeof mixed);
    wipe(mixed, sizeof mixed);
    benchmark::DoNotOptimize(table);
    if (++n == pool.size()) n = 0;
  }
  set_cycles(state, t0);
}

// Two key setups at once, as the batch calls make them: the challenge mixing
// of each, then one variant of schedule8_pair. Cycles per setup.
void kernel_setup_key_pair(benchmark::State& state, cipher::PairFn pair) {
  const std::vector<Bytes> pool = message_pool(0);
  std::uint8_t tables[2][cipher::kTableSize];
  std::size_t n = 0;
  const Clock::time_point t0 = Clock::now();
  for (auto _ : state) {
    std::uint8_t mixed[2][framing::kChallengeCells];
    for (std::size_t q = 0; q < 2; ++q) {
      for (std::size_t i = 0; i < framing::kChallengeCells; ++i) mixed[q][i] = kValidate[i];
      framing::mix_challenge(kKey, sizeof kKey, mixed[q], pool[n + q].data() + framing::kHeaderLen,
                             framing::kDataStart);
    }
    pair(tables[0], mixed[0], tables[1], mixed[1]);
    wipe(mixed, sizeof mixed);
    benchmark::DoNotOptimize(tables);
    if ((n += 2) == pool.size()) n = 0;
  }
  set_cycles(state, t0);
  state.counters["cycles"] = state.counters["cycles"] / 2;
}

// Each variant of each kernel: kernels/<kernel>/<variant>[/<bytes>].
void register_kernel_benchmarks() {
  for (const auto& v : cipher::kDecodeVariants) {
    benchmark::RegisterBenchmark(("kernels/decode/" + std::string(v.name)).c_str(), BM_Transform,
                                 v.fn)
        ->BODY_SIZES;
  }
  for (const auto& v : cipher::kEncodeVariants) {
    benchmark::RegisterBenchmark(("kernels/encode/" + std::string(v.name)).c_str(), BM_Transform,
                                 v.fn)
        ->BODY_SIZES;
  }
  for (const auto& v : cipher::kScheduleVariants) {
    benchmark::RegisterBenchmark(("kernels/setup_key/" + std::string(v.name)).c_str(),
                                 kernel_setup_key, v.fn);
  }
  for (const auto& v : cipher::kSchedulePairVariants) {
    benchmark::RegisterBenchmark(("kernels/setup_key_pair/" + std::string(v.name)).c_str(),
                                 kernel_setup_key_pair, v.fn);
  }
  // The interleaved kernels on as many streams as the batch calls give them.
  for (const auto& v : cipher::kDecodeInterleavedVariants) {
    benchmark::RegisterBenchmark(("kernels/decode_interleaved/" + std::string(v.name)).c_str(),
                                 BM_Interleaved, v.fn, cipher::kDecodeWays)
        ->Arg(16)
        ->Arg(1 << 10)
        ->Arg(64 << 10);
  }
  for (const auto& v : cipher::kEncodeInterleavedVariants) {
    benchmark::RegisterBenchmark(("kernels/encode_interleaved/" + std::string(v.name)).c_str(),
                                 BM_Interleaved, v.fn, cipher::kEncodeWays)
        ->Arg(16)
        ->Arg(1 << 10)
        ->Arg(64 << 10);
  }
}

// The processor and the variant of each kernel this process chose, with the
// choice's own timings, as the run's context: "cpu", and per kernel
// "chosen.<kernel>" as "<variant>" with " (forced)" or " (timed: <variant>
// <ns>, ...)".
void add_kernel_context() {
  const cipher::CpuIdentity id = cipher::cpu_identity();
  benchmark::AddCustomContext("cpu", std::string(id.vendor[0] ? id.vendor : "unknown") +
                                         " family " + std::to_string(id.family) + " model " +
                                         std::to_string(id.model) + " stepping " +
                                         std::to_string(id.stepping));
  for (unsigned k = 0; k < cipher::kKernelCount; ++k) {
    const cipher::Choice c = cipher::choice_of(cipher::Kernel(k));
    std::string text = c.names[c.variant];
    if (c.forced) {
      text += " (forced)";
    } else if (c.count > 1) {
      text += " (timed:";
      for (std::size_t v = 0; v < c.count; ++v) {
        text += std::string(v ? ", " : " ") + c.names[v] + " " +
                std::to_string(static_cast<long>(c.ns[v])) + " ns";
      }
      text += ")";
    }
    benchmark::AddCustomContext(std::string("chosen.") + cipher::kKernelNames[k], text);
  }
}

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
    benchmark::DoNotOptimize(framing::decrypt_message(kKey, sizeof kKey, kValidate,
                                                      sizeof kValidate, msg.data(), msg.size(),
                                                      out.data(), out.size(), &body_len));
    benchmark::ClobberMemory();
  }
  set_bytes(state, n);
}
BENCHMARK(BM_DecryptParallel)->Arg(4 << 20)->DenseThreadRange(1, 4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("core_clock_ghz_at_start",
                              std::to_string(measure_clock_hz(64) * 1e-9));
  add_kernel_context();
  register_kernel_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
