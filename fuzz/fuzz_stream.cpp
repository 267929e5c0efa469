// The streams of the C interface and the C++ classes against each other and
// against whole messages: the data encrypted in pieces cut anywhere gives,
// piece for piece, the same bytes from both, joined what varkel_encrypt and
// encrypt_message write; any message, framed or not, decrypted in pieces cut
// anywhere gives what varkel_decrypt and decrypt_message give, or
// kShortMessage at the end where they refuse it. The C streams run with a
// checkpoint that stops some updates, each given again after its stop, and
// the C decryptor writes over its own piece. Every output block has exactly
// the room its call needs.
//
// Input: key length, challenge length, clock (4 bytes), count of cuts, the
// cuts (one byte each: the length of a piece), then the key, the challenge
// and the rest, both as the data to encrypt and as a message to decrypt. The
// clock's bits 8 to 31, which no header depends on, choose the checkpoint:
// bits 8 to 15 its slice (0: none), bits 16 to 19 the check that stops.
#include <cstdint>
#include <cstring>
#include <vector>

#include <varkel/stream.h>
#include <varkel/varkel.h>
#include <varkel/varkel_c.h>
#include "input.h"
#include "reference.h"

namespace {

using varkel::Status;
namespace framing = varkel::framing;
using Joined = std::vector<std::uint8_t>;

int code(Status s) { return static_cast<int>(s); }

// The pieces of n bytes that the cut lengths make: each cut is the length of
// the next piece, and the last piece takes what is left.
std::vector<std::size_t> pieces(const std::vector<std::uint8_t>& cuts, std::size_t n) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  for (std::uint8_t c : cuts) {
    const std::size_t len = c < n - at ? c : n - at;
    out.push_back(len);
    at += len;
  }
  out.push_back(n - at);
  return out;
}

// A checkpoint that stops at its stop-th check of each update, counted anew
// by begin().
struct Pause {
  explicit Pause(std::uint32_t clock) : stop((clock >> 16) & 15) {
    checkpoint = varkel_checkpoint{&Pause::check, this, (clock >> 8) & 255};
  }
  static int check(void* p) {
    Pause* pause = static_cast<Pause*>(p);
    return ++pause->seen != pause->stop;
  }
  const varkel_checkpoint* begin() {
    seen = 0;
    return &checkpoint;
  }
  // Whether an update of n bytes that the checkpoint ran over stopped.
  bool stops(std::size_t n) const {
    return n && checkpoint.slice && stop && (n - 1) / checkpoint.slice >= stop;
  }
  unsigned stop, seen = 0;
  varkel_checkpoint checkpoint;
};

// One C encryptor update, stopped as the pause says and given again.
int c_encrypt(varkel_encryptor* e, const fuzz::Exact& data, std::size_t at, std::size_t len,
              const fuzz::Exact& out, Pause* pause) {
  std::size_t written = 0;
  const int first = varkel_encryptor_update(e, data.get() + at, len, out.get(), out.size(),
                                            &written, pause->begin());
  ref::check(first == (pause->stops(len) ? VARKEL_STOPPED : VARKEL_OK), "C encryptor stop");
  if (first == VARKEL_OK) return written == out.size() ? VARKEL_OK : -100;
  const int again =
      varkel_encryptor_update(e, data.get() + at, len, out.get(), out.size(), &written, nullptr);
  return again == VARKEL_OK && written != out.size() ? -100 : again;
}

void encrypt(const fuzz::Exact& key, const fuzz::Exact& validate, std::uint32_t clock,
             const fuzz::Exact& data, const std::vector<std::uint8_t>& cuts) {
  fuzz::Exact whole(framing::kHeaderSize + data.size()), c_whole(whole.size());
  const Status want =
      framing::encrypt_message(key.get(), key.size(), validate.get(), validate.size(), clock,
                               data.get(), data.size(), whole.get(), whole.size());
  const int c_want = varkel_encrypt(key.get(), key.size(), validate.get(), validate.size(), clock,
                                    data.get(), data.size(), c_whole.get(), c_whole.size());
  varkel::Encryptor e(key.get(), key.size(), validate.get(), validate.size(), clock);
  varkel_encryptor ce;
  const int c_init =
      varkel_encryptor_init(&ce, key.get(), key.size(), validate.get(), validate.size(), clock);
  ref::check(code(e.status()) == code(want) && c_init == code(want) && c_want == code(want),
             "the encryptors and the one-shot calls disagree on the secrets");
  if (want != Status::kOk) return;
  ref::check(whole.equals(c_whole.get(), c_whole.size()), "varkel_encrypt wrote another message");
  Pause pause(clock);
  Joined joined;
  std::size_t at = 0;
  for (std::size_t len : pieces(cuts, data.size())) {
    const fuzz::Exact out(e.output_size(len)), c_out(out.size());
    std::size_t written = 0;
    ref::check(e.update(data.get() + at, len, out.get(), out.size(), &written) == Status::kOk &&
                   written == out.size(),
               "Encryptor update");
    ref::check(c_encrypt(&ce, data, at, len, c_out, &pause) == VARKEL_OK, "C encryptor update");
    ref::check(out.equals(c_out.get(), c_out.size()), "the encryptors wrote other bytes");
    joined.insert(joined.end(), out.get(), out.get() + written);
    at += len;
  }
  const fuzz::Exact tail(joined.empty() ? framing::kHeaderSize : 0), c_tail(tail.size());
  std::size_t written = 99, c_written = 99;
  ref::check(
      e.finalize(tail.get(), tail.size(), &written) == Status::kOk &&
          varkel_encryptor_final(&ce, c_tail.get(), c_tail.size(), &c_written) == VARKEL_OK &&
          written == tail.size() && c_written == written &&
          tail.equals(c_tail.get(), c_tail.size()),
      "the encryptors' final");
  joined.insert(joined.end(), tail.get(), tail.get() + written);
  ref::check(whole.equals(joined.data(), joined.size()), "the encryptors wrote another message");
}

// One C decryptor update over a copy of the chunk, in place, stopped as the
// pause says and given again (the copy made anew, since a stopped update in
// place leaves it of no use); the body bytes then at the copy's front.
int c_decrypt(varkel_decryptor* d, const fuzz::Exact& chunk, std::size_t body, fuzz::Exact* place,
              Pause* pause) {
  std::memcpy(place->get(), chunk.get(), chunk.size());
  std::size_t written = 0;
  const int first = varkel_decryptor_update(d, place->get(), chunk.size(), place->get(),
                                            place->size(), &written, pause->begin());
  ref::check(first == (pause->stops(body) ? VARKEL_STOPPED : VARKEL_OK), "C decryptor stop");
  if (first == VARKEL_STOPPED) {
    std::memcpy(place->get(), chunk.get(), chunk.size());
    const int again = varkel_decryptor_update(d, place->get(), chunk.size(), place->get(),
                                              place->size(), &written, nullptr);
    if (again != VARKEL_OK) return again;
  } else if (first != VARKEL_OK) {
    return first;
  }
  return written == body ? VARKEL_OK : -100;
}

// What decrypt_message and varkel_decrypt give for the whole message; the
// body in *whole.
Status decrypted_whole(const fuzz::Exact& key, const fuzz::Exact& validate, const fuzz::Exact& msg,
                       std::size_t offset, fuzz::Exact* whole) {
  fuzz::Exact c_whole(whole->size());
  std::size_t n = 0, c_n = 0;
  const Status want =
      framing::decrypt_message(key.get(), key.size(), validate.get(), validate.size(), msg.get(),
                               msg.size(), whole->get(), whole->size(), &n);
  const int c_want = varkel_decrypt(key.get(), key.size(), validate.get(), validate.size(),
                                    msg.get(), msg.size(), c_whole.get(), c_whole.size(), &c_n);
  ref::check(c_want == code(want), "varkel_decrypt and decrypt_message disagree");
  if (want == Status::kOk) {
    ref::check(n == c_n && n == msg.size() - offset && whole->equals(c_whole.get(), c_n),
               "varkel_decrypt gave another body");
  }
  return want;
}

void decrypt(const fuzz::Exact& key, const fuzz::Exact& validate, std::uint32_t clock,
             const fuzz::Exact& msg, const std::vector<std::uint8_t>& cuts) {
  framing::Header h{0, 0};
  const bool framed = framing::read_header(msg.get(), msg.size(), &h) == Status::kOk;
  const std::size_t offset = framed ? h.body_offset() : msg.size() + 1;
  fuzz::Exact whole(framed ? msg.size() - offset : 0);
  const Status want = decrypted_whole(key, validate, msg, offset, &whole);
  varkel::Decryptor d(key.get(), key.size(), validate.get(), validate.size());
  varkel_decryptor cd;
  const int c_init =
      varkel_decryptor_init(&cd, key.get(), key.size(), validate.get(), validate.size());
  if (want == Status::kEmptyKey || want == Status::kShortChallenge) {
    ref::check(code(d.status()) == code(want) && c_init == code(want),
               "the decryptors and decrypt_message disagree on the secrets");
    return;
  }
  ref::check(d.status() == Status::kOk && c_init == VARKEL_OK, "a decryptor refused good secrets");
  Pause pause(clock);
  Joined joined;
  std::size_t at = 0;
  for (std::size_t len : pieces(cuts, msg.size())) {
    const std::size_t from = at > offset ? at : offset;
    const std::size_t body = at + len > from ? at + len - from : 0;
    const fuzz::Exact chunk(msg.get() + at, len);
    fuzz::Exact out(body), place(len);
    std::size_t written = 99;
    if (body) {
      // One byte too little is refused, and takes nothing in.
      ref::check(
          d.update(chunk.get(), len, out.get(), body - 1, &written) == Status::kShortOutput &&
              written == 99,
          "Decryptor took a piece without room for its body");
    }
    ref::check(d.update(chunk.get(), len, out.get(), out.size(), &written) == Status::kOk &&
                   written == body,
               "Decryptor update");
    ref::check(d.has_header() == (at + len >= offset), "Decryptor header state");
    ref::check(c_decrypt(&cd, chunk, body, &place, &pause) == VARKEL_OK && place.size() >= body &&
                   (body == 0 || std::memcmp(place.get(), out.get(), body) == 0),
               "the decryptors gave other bytes");
    joined.insert(joined.end(), out.get(), out.get() + written);
    at += len;
  }
  varkel_header ch{0, 0, 0};
  const int c_header = varkel_decryptor_header(&cd, &ch);
  const Status end = d.finalize();
  ref::check(varkel_decryptor_final(&cd) == code(end), "the decryptors end otherwise");
  if (want == Status::kShortMessage) {
    ref::check(end == Status::kShortMessage && joined.empty() && c_header == VARKEL_SHORT_MESSAGE,
               "a decryptor took a short message");
  } else {
    ref::check(end == Status::kOk && d.header().header_len == h.header_len &&
                   d.header().data_start == h.data_start && c_header == VARKEL_OK &&
                   ch.header_len == h.header_len && ch.body_offset == h.body_offset(),
               "the decryptors' header");
    ref::check(whole.equals(joined.data(), joined.size()), "the decryptors gave another body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t keylen = in.byte() % 41;
  const std::size_t vallen = in.byte() % 20;
  const std::uint32_t clock = in.u32();
  std::vector<std::uint8_t> cuts(in.byte() % 16);
  for (std::uint8_t& c : cuts) c = in.byte();
  fuzz::Exact key(keylen), validate(vallen);
  in.bytes(key.get(), keylen);
  in.bytes(validate.get(), vallen);
  const fuzz::Exact rest(in.rest(), in.left());
  encrypt(key, validate, clock, rest, cuts);
  decrypt(key, validate, clock, rest, cuts);
  return 0;
}
