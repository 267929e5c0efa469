// The checked functions with arbitrary lengths: empty and short keys and
// challenges, read positions outside the identifier, messages of any length,
// output buffers a little too small, exactly right or larger. Every buffer is
// a heap block of exactly its length, so AddressSanitizer reports any access
// outside it. Each call must return the status its lengths call for; a
// refused call leaves every output as it was, and an accepted one writes no
// further than the result it reports. The C interface's whole-message
// functions return the same status and write the same bytes.
//
// Input: key length, challenge length, random-byte count, identifier length,
// read position, two output-room bytes, count (4 bytes), running value (4),
// clock (4), then the key, the challenge, and the rest as the message, the
// data to encrypt and the identifier.
#include <cstdint>
#include <cstring>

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
  return 0;
}
