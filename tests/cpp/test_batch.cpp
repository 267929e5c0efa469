// decrypt_many and encrypt_many: item for item what one call each gives, with
// one challenge or one per message, in place, and every refusal reported at
// its index before anything is written; with a checkpoint, the same bytes
// and a check every slice of the batch, and a stop leaving each output
// holding the first bytes of its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <varkel/varkel.h>

namespace {

using varkel::Status;
using namespace varkel::framing;
using Bytes = std::vector<std::uint8_t>;

// Fill byte for output buffers: after a refused call every byte must still hold it, which shows
// that nothing was written.
constexpr std::uint8_t kUntouched = 0xA5;
// Larger than any index or body length these tests produce (at most 32 and 300), so it cannot be
// mistaken for a reported one. The refusal tables also use it for "no such item".
constexpr std::size_t kNotSet = 999;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kKey = bytes("batchkey");

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Reference message from a single encrypt_message call, in a buffer of exactly header plus data.
// EXPECT is used because ASSERT can only return from a void function.
Bytes encrypted(const Bytes& val, std::uint32_t clock, const Bytes& data) {
  Bytes msg(kHeaderSize + data.size());
  EXPECT_EQ(encrypt_message(kKey.data(), kKey.size(), val.data(), val.size(), clock, data.data(),
                            data.size(), msg.data(), msg.size()),
            Status::kOk);
  return msg;
}

// Spans only point into the vector. Resizing it afterwards can leave them with a stale size or a
// dangling pointer, so the tests take spans after the last change to a buffer.
ByteSpan span(const Bytes& b) { return ByteSpan{b.data(), b.size()}; }
OutSpan out_span(Bytes& b) { return OutSpan{b.data(), b.size()}; }

// A batch: its challenges, inputs and outputs, as spans over vectors it owns.
struct Batch {
  // validates holds one entry shared by all messages or one per message; ins and outs run in
  // parallel, item by item.
  std::vector<Bytes> validates, ins, outs;
  std::vector<ByteSpan> validate_spans() const {
    std::vector<ByteSpan> v;
    for (const Bytes& b : validates) v.push_back(span(b));
    return v;
  }
  std::vector<ByteSpan> in_spans() const {
    std::vector<ByteSpan> v;
    for (const Bytes& b : ins) v.push_back(span(b));
    return v;
  }
  std::vector<OutSpan> out_spans() {
    std::vector<OutSpan> v;
    for (Bytes& b : outs) v.push_back(out_span(b));
    return v;
  }
  bool outs_untouched() const {
    for (const Bytes& b : outs) {
      for (std::uint8_t x : b) {
        if (x != kUntouched) return false;
      }
    }
    return true;
  }
};

// count messages of random lengths (header only, short, and up to max_len),
// with one challenge for all or one each, outputs of exactly the body's room.
Batch decrypt_batch(std::mt19937& rng, std::size_t count, bool per_message, std::size_t max_len) {
  Batch b;
  const std::size_t nval = per_message ? count : 1;
  // Challenges are 8 to 11 bytes long. Eight is the shortest length used for a valid one; the
  // refusal tests cut one to 7.
  for (std::size_t i = 0; i < nval; ++i) b.validates.push_back(random_bytes(rng, 8 + rng() % 4));
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& val = b.validates[per_message ? i : 0];
    // About a third of the bodies are 0 to 3 bytes long, so empty and tiny ones turn up often; the
    // others range from 0 to max_len.
    const std::size_t n = rng() % 3 == 0 ? rng() % 4 : rng() % (max_len + 1);
    b.ins.push_back(encrypted(val, static_cast<std::uint32_t>(rng()), random_bytes(rng, n)));
    b.outs.push_back(Bytes(n, kUntouched));
  }
  return b;
}

// ------------------------------------------------------------------ decrypt

TEST(DecryptMany, EqualsOneCallEach) {
  std::mt19937 rng(31);
  // The counts include an empty batch, a single message, and the sizes just below, at and just
  // above four and eight.
  for (std::size_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33}) {
    for (bool per_message : {false, true}) {
      Batch b = decrypt_batch(rng, count, per_message, 300);
      const auto vals = b.validate_spans();
      const auto msgs = b.in_spans();
      auto outs = b.out_spans();
      std::vector<std::size_t> lens(count, kNotSet);
      std::size_t failed = kNotSet;
      ASSERT_EQ(decrypt_many(kKey.data(), kKey.size(), vals.data(), vals.size(), msgs.data(), count,
                             outs.data(), lens.data(), &failed),
                Status::kOk);
      // Success must leave the index alone, so it still holds the value set before the call.
      EXPECT_EQ(failed, kNotSet);
      for (std::size_t i = 0; i < count; ++i) {
        const Bytes& val = b.validates[per_message ? i : 0];
        // The buffer is as large as the whole message, more than the body needs, and is cut to the
        // reported length below because comparing vectors also compares their sizes.
        Bytes want(b.ins[i].size());
        std::size_t want_len = 0;
        ASSERT_EQ(decrypt_message(kKey.data(), kKey.size(), val.data(), val.size(), b.ins[i].data(),
                                  b.ins[i].size(), want.data(), want.size(), &want_len),
                  Status::kOk);
        want.resize(want_len);
        EXPECT_EQ(lens[i], want_len) << "count " << count << " item " << i;
        EXPECT_EQ(b.outs[i], want) << "count " << count << " item " << i;
      }
    }
  }
}

TEST(DecryptMany, InPlaceAndWithoutLengths) {
  std::mt19937 rng(32);
  Batch b = decrypt_batch(rng, 6, true, 200);
  // A deep copy, needed because decrypting in place overwrites the encrypted bodies that the
  // reference calls below have to read.
  const Batch copy = b;
  std::vector<OutSpan> outs;
  // Each output starts at the body inside its own input message, so source and destination are the
  // same bytes.
  for (Bytes& m : b.ins) outs.push_back(OutSpan{m.data() + kHeaderSize, m.size() - kHeaderSize});
  const auto vals = b.validate_spans();
  const auto msgs = b.in_spans();
  // The null arguments are the lengths and the failed index; both may be left out.
  ASSERT_EQ(decrypt_many(kKey.data(), kKey.size(), vals.data(), vals.size(), msgs.data(), 6,
                         outs.data(), nullptr, nullptr),
            Status::kOk);
  for (std::size_t i = 0; i < 6; ++i) {
    Bytes want(copy.ins[i].size());
    std::size_t n = 0;
    // The length given is 8, while the batch got the whole challenge of 8 to 11 bytes. The results
    // can agree only if bytes after the eighth have no effect.
    decrypt_message(kKey.data(), kKey.size(), copy.validates[i].data(), 8, copy.ins[i].data(),
                    copy.ins[i].size(), want.data(), want.size(), &n);
    // The left side is the whole body, so a reported length that is too short or too long fails as
    // well.
    EXPECT_EQ(Bytes(b.ins[i].begin() + kHeaderSize, b.ins[i].end()),
              Bytes(want.begin(), want.begin() + n))
        << i;
  }
}

// Each refusal, at the index of the first item that fails, with nothing
// written: not the outputs, not the lengths, not the items before it.
TEST(DecryptMany, RefusesAtTheFirstFailingItemAndWritesNothing) {
  struct Case {
    const char* what;
    bool per_message;
    bool empty_key;
    // Item at which each defect is planted, or kNotSet for none. Several may be set in one case to
    // show which is reported.
    std::size_t short_challenge_at, short_message_at, empty_message_at, short_output_at;
    int nvalidates_delta;  // added to the right count
    Status want;
    std::size_t want_index;
  };
  constexpr std::size_t no = kNotSet;
  // The expected index is the lowest failing item, whatever its defect: a short message at 2 wins
  // over a short challenge at 4. An empty key or a short shared challenge is reported at 0, even
  // with defects planted further on. A wrong number of challenges belongs to no item, so the index
  // stays unset.
  const Case cases[] = {
      {"empty key", true, true, 2, no, no, no, 0, Status::kEmptyKey, 0},
      {"short shared challenge", false, false, 0, 1, no, no, 0, Status::kShortChallenge, 0},
      {"short challenge of item 3", true, false, 3, 4, no, 1 + 4, 0, Status::kShortChallenge, 3},
      {"short message at 2, before a short challenge", true, false, 4, 2, no, no, 0,
       Status::kShortMessage, 2},
      {"empty message at 4", false, false, no, no, 4, no, 0, Status::kShortMessage, 4},
      {"no room at 1, before a short message", true, false, no, 3, no, 1, 0, Status::kShortOutput,
       1},
      {"no room in the last", false, false, no, no, no, 5, 0, Status::kShortOutput, 5},
      {"two challenges for six", true, false, no, no, no, no, 2 - 6, Status::kBadCount, no},
      {"seven challenges for six", true, false, no, no, no, no, 1, Status::kBadCount, no},
      {"none for six", true, false, no, no, no, no, 0 - 6, Status::kBadCount, no},
  };
  std::mt19937 rng(33);
  for (const Case& c : cases) {
    Batch b = decrypt_batch(rng, 6, c.per_message, 64);
    // Three more bytes give every item a non-empty body. With an empty one, the output would have
    // no byte for pop_back to remove and could not be too small.
    for (std::size_t i = 0; i < 6; ++i) b.ins[i].resize(b.ins[i].size() + 3);  // room needed
    // Has to come before the messages are shortened: for a message below kHeaderSize the unsigned
    // subtraction would wrap to a huge size.
    for (std::size_t i = 0; i < 6; ++i) b.outs[i].resize(b.ins[i].size() - kHeaderSize, kUntouched);
    if (c.short_challenge_at != no) b.validates[c.short_challenge_at].resize(7);
    if (c.short_message_at != no) b.ins[c.short_message_at].resize(kHeaderSize - 1);
    if (c.empty_message_at != no) b.ins[c.empty_message_at].clear();
    // The outputs fit exactly up to here, so removing one byte is enough to make this one too
    // small.
    if (c.short_output_at != no) b.outs[c.short_output_at].pop_back();
    auto vals = b.validate_spans();
    // The sum is done in int because the change can be negative: 6 + (2 - 6) leaves 2 challenges,
    // 6 + 1 gives 7. An added entry is a null span.
    vals.resize(static_cast<std::size_t>(static_cast<int>(vals.size()) + c.nvalidates_delta),
                ByteSpan{nullptr, 0});
    const auto msgs = b.in_spans();
    auto outs = b.out_spans();
    std::vector<std::size_t> lens(6, kNotSet);
    std::size_t failed = kNotSet;
    const Bytes empty;
    // Only the key differs in the empty-key case; the messages were still encrypted with kKey.
    const Bytes& key = c.empty_key ? empty : kKey;
    EXPECT_EQ(decrypt_many(key.data(), key.size(), vals.data(), vals.size(), msgs.data(), 6,
                           outs.data(), lens.data(), &failed),
              c.want)
        << c.what;
    EXPECT_EQ(failed, c.want_index) << c.what;
    EXPECT_TRUE(b.outs_untouched()) << c.what;
    EXPECT_EQ(lens, std::vector<std::size_t>(6, kNotSet)) << c.what;
    // The same refusal without a place for the index.
    EXPECT_EQ(decrypt_many(key.data(), key.size(), vals.data(), vals.size(), msgs.data(), 6,
                           outs.data(), lens.data(), nullptr),
              c.want)
        << c.what;
  }
}

TEST(DecryptMany, EmptyBatch) {
  std::size_t failed = kNotSet;
  const ByteSpan one{kKey.data(), kKey.size()};
  EXPECT_EQ(decrypt_many(kKey.data(), kKey.size(), &one, 1, nullptr, 0, nullptr, nullptr, &failed),
            Status::kOk);
  EXPECT_EQ(
      decrypt_many(kKey.data(), kKey.size(), nullptr, 0, nullptr, 0, nullptr, nullptr, &failed),
      Status::kOk);
  // The count says two although only one span exists, so the refusal has to come before the second
  // is read. With no messages, one challenge or none is accepted, but not two.
  EXPECT_EQ(decrypt_many(kKey.data(), kKey.size(), &one, 2, nullptr, 0, nullptr, nullptr, &failed),
            Status::kBadCount);
  // Neither the two successes nor the bad count may set the index.
  EXPECT_EQ(failed, kNotSet);
}

// ------------------------------------------------------------------ encrypt

Batch encrypt_batch(std::mt19937& rng, std::size_t count, bool per_message, std::size_t max_len) {
  Batch b;
  const std::size_t nval = per_message ? count : 1;
  for (std::size_t i = 0; i < nval; ++i) b.validates.push_back(random_bytes(rng, 8 + rng() % 4));
  for (std::size_t i = 0; i < count; ++i) {
    // Same mix of lengths as in decrypt_batch, but here n is the size of the plain data, and the
    // output needs the header on top of it.
    const std::size_t n = rng() % 3 == 0 ? rng() % 4 : rng() % (max_len + 1);
    b.ins.push_back(random_bytes(rng, n));
    b.outs.push_back(Bytes(kHeaderSize + n, kUntouched));
  }
  return b;
}

TEST(EncryptMany, EqualsOneCallEach) {
  std::mt19937 rng(34);
  for (std::size_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33}) {
    for (bool per_message : {false, true}) {
      Batch b = encrypt_batch(rng, count, per_message, 300);
      // One clock serves the whole batch, whereas decrypt_batch gives each message its own.
      const std::uint32_t clock = static_cast<std::uint32_t>(rng());
      const auto vals = b.validate_spans();
      const auto datas = b.in_spans();
      auto outs = b.out_spans();
      std::size_t failed = kNotSet;
      ASSERT_EQ(encrypt_many(kKey.data(), kKey.size(), vals.data(), vals.size(), clock,
                             datas.data(), count, outs.data(), &failed),
                Status::kOk);
      EXPECT_EQ(failed, kNotSet);
      for (std::size_t i = 0; i < count; ++i) {
        // Compares complete messages, header included, with those from single calls using the same
        // challenge and clock.
        EXPECT_EQ(b.outs[i], encrypted(b.validates[per_message ? i : 0], clock, b.ins[i]))
            << "count " << count << " item " << i;
      }
    }
  }
}

TEST(EncryptMany, InPlaceAfterTheHeaderAndWithMoreRoom) {
  std::mt19937 rng(35);
  Batch b = encrypt_batch(rng, 7, false, 200);
  std::vector<Bytes> bufs;
  for (const Bytes& d : b.ins) {
    // Room beyond the message stays as it was.
    Bytes buf(kHeaderSize + d.size() + 5, kUntouched);
    // The data is placed where the encrypted body will go, leaving the header's space free in
    // front of it.
    std::copy(d.begin(), d.end(), buf.begin() + kHeaderSize);
    bufs.push_back(buf);
  }
  std::vector<ByteSpan> datas;
  std::vector<OutSpan> outs;
  for (std::size_t i = 0; i < 7; ++i) {
    // The input length comes from the original data, since the buffer also has the header and five
    // spare bytes. The output span covers the whole buffer, so its size exceeds what the message
    // needs.
    datas.push_back(ByteSpan{bufs[i].data() + kHeaderSize, b.ins[i].size()});
    outs.push_back(out_span(bufs[i]));
  }
  const auto vals = b.validate_spans();
  ASSERT_EQ(encrypt_many(kKey.data(), kKey.size(), vals.data(), 1, 77, datas.data(), 7, outs.data(),
                         nullptr),
            Status::kOk);
  for (std::size_t i = 0; i < 7; ++i) {
    // b.ins was copied into the buffers and is unchanged, so it can still supply the reference.
    // Five fill bytes are then added to match the spare room.
    Bytes want = encrypted(b.validates[0], 77, b.ins[i]);
    want.resize(want.size() + 5, kUntouched);
    EXPECT_EQ(bufs[i], want) << i;
  }
}

TEST(EncryptMany, RefusesAtTheFirstFailingItemAndWritesNothing) {
  struct Case {
    const char* what;
    bool per_message;
    bool empty_key;
    // header_only_room_at leaves an output that holds the header but none of the data.
    std::size_t short_challenge_at, short_output_at, header_only_room_at;
    int nvalidates_delta;
    Status want;
    std::size_t want_index;
  };
  constexpr std::size_t no = kNotSet;
  // As for decrypting, the lowest failing item decides. In the first case the output at 0 is too
  // small as well, yet the empty key is what gets reported.
  const Case cases[] = {
      {"empty key", true, true, 1, 0, no, 0, Status::kEmptyKey, 0},
      {"short shared challenge", false, false, 0, 2, no, 0, Status::kShortChallenge, 0},
      {"short challenge of item 4", true, false, 4, 5, no, 0, Status::kShortChallenge, 4},
      {"no room at 2, before a short challenge", true, false, 3, 2, no, 0, Status::kShortOutput, 2},
      {"room for the header only at 5", false, false, no, no, 5, 0, Status::kShortOutput, 5},
      {"two challenges for six", true, false, no, no, no, 2 - 6, Status::kBadCount, no},
  };
  std::mt19937 rng(36);
  for (const Case& c : cases) {
    Batch b = encrypt_batch(rng, 6, c.per_message, 64);
    // Without this, an item could be empty, and room for the header alone would then be enough for
    // it.
    for (Bytes& d : b.ins) d.push_back(1);  // every item has data
    // Keeps each output an exact fit after its data grew by one byte, so the pop_back below leaves
    // it one byte short.
    for (std::size_t i = 0; i < 6; ++i) b.outs[i].push_back(kUntouched);
    if (c.short_challenge_at != no) b.validates[c.short_challenge_at].resize(7);
    if (c.short_output_at != no) b.outs[c.short_output_at].pop_back();
    if (c.header_only_room_at != no) b.outs[c.header_only_room_at].resize(kHeaderSize);
    auto vals = b.validate_spans();
    vals.resize(static_cast<std::size_t>(static_cast<int>(vals.size()) + c.nvalidates_delta),
                ByteSpan{nullptr, 0});
    const auto datas = b.in_spans();
    auto outs = b.out_spans();
    std::size_t failed = kNotSet;
    const Bytes empty;
    const Bytes& key = c.empty_key ? empty : kKey;
    EXPECT_EQ(encrypt_many(key.data(), key.size(), vals.data(), vals.size(), 3, datas.data(), 6,
                           outs.data(), &failed),
              c.want)
        << c.what;
    // A bad count expects kNotSet here: the index must not be touched.
    EXPECT_EQ(failed, c.want_index) << c.what;
    EXPECT_TRUE(b.outs_untouched()) << c.what;
  }
}

// ---------------------------------------------------------------- checkpoint

// A checkpoint's context: counts its checks, and says stop at the stop-th.
struct Checks {
  std::size_t calls = 0;
  std::size_t stop = 0;  // 0: never
  static bool check(void* context) {
    Checks* c = static_cast<Checks*>(context);
    return ++c->calls != c->stop;
  }
};

// A batch of either direction, in place or not, run again and again from
// the same inputs: region i is the bytes of outs[i] (for decrypt_many the
// body, for encrypt_many the message), `before` what they hold before a
// call and `want` what one call per item writes there.
struct Paced {
  bool encrypt = false, in_place = false;
  std::vector<std::size_t> lengths;  // of the bodies or the data
  Bytes val;
  std::vector<Bytes> items, before, want;  // inputs as given; regions
  std::vector<Bytes> in_mem, out_mem;      // what a run reads and writes
  std::vector<std::size_t> lens;

  // The transformed bytes of region i start here: encrypt_many writes its
  // header before the key setup.
  std::size_t skip() const { return encrypt ? kHeaderSize : 0; }

  void make(std::mt19937& rng) {
    val = random_bytes(rng, 8);
    for (std::size_t n : lengths) {
      const Bytes data = random_bytes(rng, n);
      if (encrypt) {
        items.push_back(data);
        want.push_back(encrypted(val, 5, data));
        before.push_back(in_place ? join(Bytes(kHeaderSize, kUntouched), data)
                                  : Bytes(kHeaderSize + n, kUntouched));
      } else {
        items.push_back(encrypted(val, static_cast<std::uint32_t>(rng()), data));
        want.push_back(data);
        before.push_back(in_place ? Bytes(items.back().begin() + kHeaderSize, items.back().end())
                                  : Bytes(n, kUntouched));
      }
    }
  }
  static Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // One call from the same start: the status.
  Status run(const Checkpoint* cp, std::size_t* failed) {
    const std::size_t count = items.size();
    in_mem = items;
    out_mem = before;
    lens.assign(count, kNotSet);
    std::vector<ByteSpan> ins;
    std::vector<OutSpan> outs;
    for (std::size_t i = 0; i < count; ++i) {
      if (!in_place) {
        ins.push_back(span(in_mem[i]));
        outs.push_back(out_span(out_mem[i]));
      } else if (encrypt) {
        out_mem[i] = join(Bytes(kHeaderSize, kUntouched), items[i]);
        ins.push_back(ByteSpan{out_mem[i].data() + kHeaderSize, items[i].size()});
        outs.push_back(out_span(out_mem[i]));
      } else {
        ins.push_back(span(in_mem[i]));
        outs.push_back(OutSpan{in_mem[i].data() + kHeaderSize, lengths[i]});
      }
    }
    const ByteSpan v = span(val);
    if (encrypt)
      return encrypt_many(kKey.data(), kKey.size(), &v, 1, 5, ins.data(), count, outs.data(),
                          failed, cp);
    return decrypt_many(kKey.data(), kKey.size(), &v, 1, ins.data(), count, outs.data(),
                        lens.data(), failed, cp);
  }
  Bytes region(std::size_t i) const {
    if (encrypt || !in_place) return out_mem[i];
    return Bytes(in_mem[i].begin() + kHeaderSize, in_mem[i].end());
  }
  // Whether the inputs are as given, apart from the regions (in place).
  bool inputs_kept() const {
    if (encrypt && in_place) return true;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t keep = in_place ? kHeaderSize : items[i].size();
      if (!std::equal(items[i].begin(), items[i].begin() + keep, in_mem[i].begin())) return false;
    }
    return true;
  }
  std::size_t transform_bytes() const {
    std::size_t t = 0;
    for (std::size_t n : lengths) t += n;
    return t;
  }
};

const struct Direction {
  const char* what;
  bool encrypt, in_place;
} kDirections[] = {{"decrypt_many", false, false},
                   {"decrypt_many in place", false, true},
                   {"encrypt_many", true, false},
                   {"encrypt_many in place", true, true}};

// Every length from none to past two slices, alone, as a full group and
// past it; the same lengths or growing ones: the bytes of one call each, a
// check every slice bytes of the batch and none after the last.
TEST(BothMany, WithACheckpointGiveTheBytesOfOneCallEachAndCheckEverySlice) {
  std::mt19937 rng(37);
  for (const Direction& d : kDirections) {
    for (std::size_t slice : {std::size_t{1}, std::size_t{5}, std::size_t{16}}) {
      for (std::size_t len = 0; len <= 2 * 16 + 2; ++len) {
        for (std::size_t count : {1, 3, 4, 6}) {
          for (std::size_t growth : {0, 3}) {
            Paced b;
            b.encrypt = d.encrypt;
            b.in_place = d.in_place;
            for (std::size_t q = 0; q < count; ++q) b.lengths.push_back(len + growth * q);
            b.make(rng);
            Checks checks;
            const Checkpoint cp{Checks::check, &checks, slice};
            std::size_t failed = kNotSet;
            const std::string at = std::string(d.what) + ", slice " + std::to_string(slice) +
                                   ", length " + std::to_string(len) + " + " +
                                   std::to_string(growth) + "q, count " + std::to_string(count);
            ASSERT_EQ(b.run(&cp, &failed), Status::kOk) << at;
            EXPECT_EQ(failed, kNotSet) << at;
            for (std::size_t i = 0; i < count; ++i) {
              EXPECT_EQ(b.region(i), b.want[i]) << at << ", item " << i;
              if (!d.encrypt) EXPECT_EQ(b.lens[i], b.lengths[i]) << at << ", item " << i;
            }
            EXPECT_TRUE(b.inputs_kept()) << at;
            const std::size_t total = b.transform_bytes();
            EXPECT_EQ(checks.calls, total ? (total - 1) / slice : 0) << at;
          }
        }
      }
    }
  }
}

// Where a stopped batch left region i: want[0..j) then before[j..), for
// some j; the least and the most bytes transformed that fit (a byte written
// may equal the one it replaced), or fits false when no j does.
struct Prefix {
  bool fits;
  std::size_t least, most;
};
Prefix prefix_of(const Bytes& got, const Bytes& before, const Bytes& want, std::size_t skip) {
  std::size_t changed = 0, same = 0;  // past the last changed byte; of the prefix equal to want
  for (std::size_t x = 0; x < got.size(); ++x) {
    if (got[x] != before[x]) changed = x + 1;
  }
  while (same < got.size() && got[same] == want[same]) ++same;
  const auto past_skip = [skip](std::size_t j) { return j > skip ? j - skip : 0; };
  return Prefix{changed <= same, past_skip(changed), past_skip(same)};
}

// Stopped at each check in turn: kStopped, no check after the stop, each
// output holding the first bytes of its result and as many as the slices
// before the stop hold, the rest and the inputs as they were, the lengths
// as they were or right, *failed as it was. A check that never stops gives
// the whole batch. Checks come only once every item passed its checks.
TEST(BothMany, StoppedAtACheckLeaveEachOutputHoldingTheFirstBytesOfItsResult) {
  std::mt19937 rng(38);
  constexpr std::size_t kSlice = 16;
  for (const Direction& d : kDirections) {
    Paced b;
    b.encrypt = d.encrypt;
    b.in_place = d.in_place;
    b.lengths = {0, 40, 3, 70, 17, 33, 1};  // two groups, streams of every kind of length
    b.make(rng);
    const std::size_t checks_in_all = (b.transform_bytes() - 1) / kSlice;
    for (std::size_t stop = 1; stop <= checks_in_all; ++stop) {
      Checks checks;
      checks.stop = stop;
      const Checkpoint cp{Checks::check, &checks, kSlice};
      std::size_t failed = kNotSet;
      const std::string at = std::string(d.what) + ", stopped at check " + std::to_string(stop);
      ASSERT_EQ(b.run(&cp, &failed), Status::kStopped) << at;
      EXPECT_EQ(checks.calls, stop) << at;
      EXPECT_EQ(failed, kNotSet) << at;
      EXPECT_TRUE(b.inputs_kept()) << at;
      std::size_t least = 0, most = 0;
      for (std::size_t i = 0; i < b.lengths.size(); ++i) {
        const Prefix p = prefix_of(b.region(i), b.before[i], b.want[i], b.skip());
        EXPECT_TRUE(p.fits) << at << ", item " << i;
        least += p.least;
        most += p.most;
        if (!d.encrypt) EXPECT_TRUE(b.lens[i] == kNotSet || b.lens[i] == b.lengths[i]) << at;
      }
      EXPECT_LE(least, stop * kSlice) << at;
      EXPECT_GE(most, stop * kSlice) << at;
    }
    // The first refusal comes before any check: a short challenge.
    b.val.resize(7);
    Checks checks;
    checks.stop = 1;
    const Checkpoint cp{Checks::check, &checks, 1};
    std::size_t failed = kNotSet;
    EXPECT_EQ(b.run(&cp, &failed), Status::kShortChallenge) << d.what;
    EXPECT_EQ(failed, 0u) << d.what;
    EXPECT_EQ(checks.calls, 0u) << d.what;
  }
}

}  // namespace
