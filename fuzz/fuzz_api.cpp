// The checked functions with arbitrary lengths: empty and short keys and
// challenges, read positions outside the identifier, messages of any length,
// output buffers a little too small, exactly right or larger. Every buffer is
// a heap block of exactly its length, so AddressSanitizer reports any access
// outside it. Each call must return the status its lengths call for; a
// refused call leaves every output as it was, and an accepted one writes no
// further than the result it reports. The C interface's whole-message
// functions return the same status and write the same bytes. The same input
// as a batch of one to five pieces: encrypt_many and decrypt_many refuse at
// the item, and with the status, that one call per item would, write nothing
// then, and otherwise write what those calls write.
//
// Input: key length, challenge length, random-byte count, identifier length,
// read position, two output-room bytes, count (4 bytes), running value (4),
// clock (4), then the key, the challenge, and the rest as the message, the
// data to encrypt and the identifier.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <varkel/varkel.h>
#include <varkel/varkel_c.h>
#include "input.h"
#include "reference.h"

namespace {

using varkel::Status;
namespace cipher = varkel::cipher;
namespace framing = varkel::framing;

constexpr std::uint8_t kUntouched = 0xA5;

// An exact block of n bytes, every byte kUntouched.
fuzz::Exact sentinel_block(std::size_t n) {
  fuzz::Exact b(n);
  if (n) std::memset(b.get(), kUntouched, n);
  return b;
}

bool untouched(const fuzz::Exact& b, std::size_t from) {
  for (std::size_t i = from; i < b.size(); ++i) {
    if (b[i] != kUntouched) return false;
  }
  return true;
}

// Room for an output that needs `need` bytes: within two of it either way
// most of the time, anything up to 1275 otherwise.
std::size_t room(std::uint8_t a, std::uint8_t b, std::size_t need) {
  if (a < 192) {
    const std::size_t low = need < 2 ? 0 : need - 2;
    return low + a % 5;
  }
  return std::size_t{b} * 5;
}

void draws(const fuzz::Exact& id, std::uint64_t cnt, std::uint64_t n1_in, std::size_t n2_in) {
  std::uint8_t perm[cipher::kPermutationSize];
  for (std::size_t i = 0; i < sizeof perm; ++i) perm[i] = static_cast<std::uint8_t>(i * 167 + 13);
  std::uint64_t n1 = n1_in, index = 0xDEAD;
  std::size_t n2 = n2_in;
  const Status s = cipher::draw_index(perm, cnt, id.get(), id.size(), n1, n2, index);
  const Status want = cnt == 0             ? Status::kOk
                      : id.size() == 0     ? Status::kEmptyIdentifier
                      : n2_in >= id.size() ? Status::kBadPosition
                                           : Status::kOk;
  ref::check(s == want, "draw_index status");
  if (s != Status::kOk) {
    ref::check(n1 == n1_in && n2 == n2_in && index == 0xDEAD, "a refused draw wrote");
    return;
  }
  ref::check(index <= cnt, "draw above cnt");
  if (cnt == 0) {
    ref::check(index == 0 && n1 == n1_in && n2 == n2_in, "a draw with cnt 0 moved");
  } else {
    ref::check(n2 < id.size(), "read position left the identifier");
  }
}

void key_setup(const fuzz::Exact& key, const fuzz::Exact& validate8, const fuzz::Exact& rnd) {
  const bool refuse = key.size() == 0 && rnd.size() != 0;
  fuzz::Exact mixed(validate8.get(), validate8.size());
  const Status m =
      framing::mix_challenge(key.get(), key.size(), mixed.get(), rnd.get(), rnd.size());
  ref::check(m == (refuse ? Status::kEmptyKey : Status::kOk), "mix_challenge status");
  if (refuse) ref::check(mixed.equals(validate8.get(), 8), "a refused mixing wrote");

  fuzz::Exact table = sentinel_block(cipher::kTableSize);
  const Status s = framing::setup_key(table.get(), key.get(), key.size(), validate8.get(),
                                      rnd.get(), rnd.size());
  ref::check(s == m, "setup_key and mix_challenge disagree");
  if (refuse) {
    ref::check(untouched(table, 0), "a refused key setup wrote");
  } else {
    ref::check(ref::is_permutation(table.get()), "key setup left no permutation");
  }
}

void header(const fuzz::Exact& key, const fuzz::Exact& validate, std::uint32_t clock) {
  fuzz::Exact out = sentinel_block(framing::kHeaderSize);
  const Status s = framing::make_header(out.get(), clock, key.get(), key.size(), validate.get(),
                                        validate.size());
  const Status want = key.size() == 0        ? Status::kEmptyKey
                      : validate.size() == 0 ? Status::kShortChallenge
                                             : Status::kOk;
  ref::check(s == want, "make_header status");
  if (s != Status::kOk) {
    ref::check(untouched(out, 0), "a refused header was written");
  } else {
    ref::check(out[0] == 233 && out[1] == 0 && out[2] == 0 && out[6] == 250, "fixed header bytes");
  }
}

// A C code stands for a Status when it has its text (every text differs).
bool same_status(int code, Status s) {
  return std::strcmp(varkel_status_text(code), varkel::status_text(s)) == 0;
}

Status arguments(const fuzz::Exact& key, const fuzz::Exact& validate) {
  if (key.size() == 0) return Status::kEmptyKey;
  if (validate.size() < framing::kChallengeCells) return Status::kShortChallenge;
  return Status::kOk;
}

void decrypt(const fuzz::Exact& key, const fuzz::Exact& validate, const fuzz::Exact& msg,
             std::uint8_t a, std::uint8_t b) {
  framing::Header h{0, 0};
  const bool framed = framing::read_header(msg.get(), msg.size(), &h) == Status::kOk;
  const std::size_t body = framed ? msg.size() - h.body_offset() : 0;
  fuzz::Exact out = sentinel_block(room(a, b, body));
  std::size_t body_len = 4321;
  const Status s =
      framing::decrypt_message(key.get(), key.size(), validate.get(), validate.size(), msg.get(),
                               msg.size(), out.get(), out.size(), &body_len);
  Status want = arguments(key, validate);
  if (want == Status::kOk && !framed) want = Status::kShortMessage;
  if (want == Status::kOk && out.size() < body) want = Status::kShortOutput;
  ref::check(s == want, "decrypt_message status");
  if (s == Status::kOk || s == Status::kShortOutput) {
    ref::check(body_len == body, "reported body length");
  } else {
    ref::check(body_len == 4321, "a refused message reported a length");
  }
  ref::check(untouched(out, s == Status::kOk ? body : 0), "decrypt wrote past the body");

  fuzz::Exact c_out = sentinel_block(out.size());
  std::size_t c_len = 4321;
  const int code = varkel_decrypt(key.get(), key.size(), validate.get(), validate.size(), msg.get(),
                                  msg.size(), c_out.get(), c_out.size(), &c_len);
  ref::check(same_status(code, s) && c_len == body_len && c_out.equals(out.get(), out.size()),
             "varkel_decrypt and decrypt_message disagree");
}

void encrypt(const fuzz::Exact& key, const fuzz::Exact& validate, std::uint32_t clock,
             const fuzz::Exact& data, std::uint8_t a, std::uint8_t b) {
  const std::size_t need = framing::kHeaderSize + data.size();
  fuzz::Exact out = sentinel_block(room(a, b, need));
  const Status s = framing::encrypt_message(key.get(), key.size(), validate.get(), validate.size(),
                                            clock, data.get(), data.size(), out.get(), out.size());
  fuzz::Exact c_out = sentinel_block(out.size());
  const int code = varkel_encrypt(key.get(), key.size(), validate.get(), validate.size(), clock,
                                  data.get(), data.size(), c_out.get(), c_out.size());
  ref::check(same_status(code, s) && c_out.equals(out.get(), out.size()),
             "varkel_encrypt and encrypt_message disagree");
  Status want = arguments(key, validate);
  if (want == Status::kOk && out.size() < need) want = Status::kShortOutput;
  ref::check(s == want, "encrypt_message status");
  if (s != Status::kOk) {
    ref::check(untouched(out, 0), "a refused encryption wrote");
    return;
  }
  ref::check(untouched(out, need), "encrypt wrote past the message");
  const fuzz::Exact msg(out.get(), need);
  fuzz::Exact plain(data.size());
  std::size_t n = 0;
  ref::check(
      framing::decrypt_message(key.get(), key.size(), validate.get(), validate.size(), msg.get(),
                               msg.size(), plain.get(), plain.size(), &n) == Status::kOk &&
          n == data.size() && plain.equals(data.get(), data.size()),
      "decrypt did not restore what encrypt wrote");
}

// ---- batches: decrypt_many and encrypt_many against one call per item ----

struct Item {
  fuzz::Exact in, out;
};

// The rest of the input as count pieces (the last one taking what is left),
// each with an output block: room near the size needed for the piece whose
// index is `odd`, exactly that for the others.
std::vector<Item> pieces(const fuzz::Exact& rest, std::size_t count, std::size_t odd,
                         std::uint8_t a, std::uint8_t b, bool encrypting) {
  std::vector<Item> items;
  std::size_t at = 0;
  for (std::size_t q = 0; q < count; ++q) {
    const std::size_t n = q + 1 == count ? rest.size() - at : (rest.size() - at) * (q + 1) / count;
    fuzz::Exact in(rest.get() + at, n);
    at += n;
    framing::Header h{0, 0};
    const std::size_t need = encrypting ? framing::kHeaderSize + n
                             : framing::read_header(in.get(), n, &h) == Status::kOk
                                 ? n - h.body_offset()
                                 : 0;
    items.push_back(Item{std::move(in), sentinel_block(q == odd ? room(a, b, need) : need)});
  }
  return items;
}

// One challenge for all, or one per item with item `short_at` cut to seven
// bytes.
std::vector<framing::ByteSpan> challenges(const fuzz::Exact& validate, std::size_t count,
                                          bool per_item, std::size_t short_at) {
  std::vector<framing::ByteSpan> v;
  for (std::size_t q = 0; q < (per_item ? count : 1); ++q) {
    const std::size_t n = q == short_at && validate.size() > 7 ? 7 : validate.size();
    v.push_back(framing::ByteSpan{validate.get(), n});
  }
  return v;
}

void batch_decrypt(const fuzz::Exact& key, const std::vector<framing::ByteSpan>& vals,
                   std::vector<Item>& items) {
  const std::size_t count = items.size();
  std::vector<framing::ByteSpan> msgs;
  std::vector<framing::OutSpan> outs;
  for (Item& it : items) {
    msgs.push_back({it.in.get(), it.in.size()});
    outs.push_back({it.out.get(), it.out.size()});
  }
  // What one call per item gives, in order, up to the first refusal.
  Status want = Status::kOk;
  std::size_t want_at = 0;
  std::vector<std::vector<std::uint8_t>> bodies;
  for (std::size_t q = 0; q < count && want == Status::kOk; ++q) {
    const framing::ByteSpan& v = vals[vals.size() == 1 ? 0 : q];
    std::vector<std::uint8_t> body(items[q].in.size());
    std::size_t n = 0;
    want = framing::decrypt_message(key.get(), key.size(), v.data, v.size, msgs[q].data,
                                    msgs[q].size, body.data(), outs[q].size, &n);
    body.resize(want == Status::kOk ? n : 0);
    bodies.push_back(body);
    want_at = q;
  }
  std::vector<std::size_t> lens(count, 4321);
  std::size_t failed = 4321;
  const Status s = framing::decrypt_many(key.get(), key.size(), vals.data(), vals.size(),
                                         msgs.data(), count, outs.data(), lens.data(), &failed);
  ref::check(s == want, "decrypt_many status");
  ref::check(failed == (s == Status::kOk ? 4321 : want_at), "decrypt_many refused item");
  for (std::size_t q = 0; q < count; ++q) {
    if (s != Status::kOk) {
      ref::check(untouched(items[q].out, 0) && lens[q] == 4321, "a refused batch wrote");
      continue;
    }
    ref::check(lens[q] == bodies[q].size(), "decrypt_many body length");
    ref::check(
        untouched(items[q].out, lens[q]) &&
            (lens[q] == 0 || std::memcmp(items[q].out.get(), bodies[q].data(), lens[q]) == 0),
        "decrypt_many differs from decrypt_message");
  }
}

Status batch_encrypt(const fuzz::Exact& key, const std::vector<framing::ByteSpan>& vals,
                     std::uint32_t clock, std::vector<Item>& items) {
  const std::size_t count = items.size();
  std::vector<framing::ByteSpan> datas;
  std::vector<framing::OutSpan> outs;
  for (Item& it : items) {
    datas.push_back({it.in.get(), it.in.size()});
    outs.push_back({it.out.get(), it.out.size()});
  }
  Status want = Status::kOk;
  std::size_t want_at = 0;
  std::vector<std::vector<std::uint8_t>> msgs;
  for (std::size_t q = 0; q < count && want == Status::kOk; ++q) {
    const framing::ByteSpan& v = vals[vals.size() == 1 ? 0 : q];
    std::vector<std::uint8_t> msg(outs[q].size);
    want = framing::encrypt_message(key.get(), key.size(), v.data, v.size, clock, datas[q].data,
                                    datas[q].size, msg.data(), msg.size());
    msg.resize(want == Status::kOk ? framing::kHeaderSize + datas[q].size : 0);
    msgs.push_back(msg);
    want_at = q;
  }
  std::size_t failed = 4321;
  const Status s = framing::encrypt_many(key.get(), key.size(), vals.data(), vals.size(), clock,
                                         datas.data(), count, outs.data(), &failed);
  ref::check(s == want, "encrypt_many status");
  ref::check(failed == (s == Status::kOk ? 4321 : want_at), "encrypt_many refused item");
  for (std::size_t q = 0; q < count; ++q) {
    const std::size_t n = s == Status::kOk ? msgs[q].size() : 0;
    ref::check(untouched(items[q].out, n), "encrypt_many wrote past the message");
    ref::check(n == 0 || std::memcmp(items[q].out.get(), msgs[q].data(), n) == 0,
               "encrypt_many differs from encrypt_message");
  }
  return s;
}

// A batch of one to five pieces of the rest: encrypted, the messages that
// makes decrypted, and the raw pieces decrypted as messages.
void batches(const fuzz::Exact& key, const fuzz::Exact& validate, std::uint32_t clock,
             const fuzz::Exact& rest, std::uint8_t a, std::uint8_t b) {
  const std::size_t count = 1 + a % 5;
  const std::size_t odd = b % 8;  // beyond the batch half of the time: every room exact
  const bool per_item = b & 8;
  const auto vals = challenges(validate, count, per_item, (b >> 4) % 8);
  std::vector<Item> plain = pieces(rest, count, odd, a, b, true);
  const Status encrypted = batch_encrypt(key, vals, clock, plain);
  std::vector<Item> raw = pieces(rest, count, odd, b, a, false);
  batch_decrypt(key, vals, raw);
  if (encrypted != Status::kOk) return;
  std::vector<Item> msgs;
  for (const Item& it : plain) {
    msgs.push_back(Item{fuzz::Exact(it.out.get(), framing::kHeaderSize + it.in.size()),
                        sentinel_block(it.in.size())});
  }
  batch_decrypt(key, vals, msgs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t keylen = in.byte() % 41;
  const std::size_t vallen = in.byte() % 20;
  const std::size_t rndlen = in.byte();
  const std::size_t idlen = in.byte() % 17;
  const std::size_t n2 = in.byte() % 24;
  const std::uint8_t room_a = in.byte(), room_b = in.byte();
  const std::uint64_t cnt = in.u32();
  const std::uint64_t n1 = in.u32();
  const std::uint32_t clock = in.u32();
  fuzz::Exact key(keylen), validate(vallen);
  in.bytes(key.get(), keylen);
  in.bytes(validate.get(), vallen);
  const fuzz::Exact rest(in.rest(), in.left());

  const fuzz::Exact id(rest.get(), idlen < rest.size() ? idlen : rest.size());
  draws(id, (cnt & 0x100) ? cnt & 0xff : cnt, n1, n2);

  std::uint8_t validate8[framing::kChallengeCells] = {};
  std::memcpy(validate8, validate.get(), vallen < 8 ? vallen : 8);
  const fuzz::Exact rnd(rest.get(), rndlen < rest.size() ? rndlen : rest.size());
  key_setup(key, fuzz::Exact(validate8, 8), rnd);

  header(key, validate, clock);
  decrypt(key, validate, rest, room_a, room_b);
  encrypt(key, validate, clock, rest, room_b, room_a);
  batches(key, validate, clock, rest, room_a, room_b);
  return 0;
}
