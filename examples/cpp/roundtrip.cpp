// Encrypts a message with the C++ core alone, shows its header, and decrypts
// it again. Every call reports a varkel::Status; anything but kOk names the
// check that failed (a key of no bytes, a challenge under eight bytes, a
// message shorter than its header, an output buffer without enough room).
#include <varkel/varkel.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool failed(const char* what, varkel::Status s) {
  if (s == varkel::Status::kOk) return false;
  std::fprintf(stderr, "%s: %s\n", what, varkel::status_text(s));
  return true;
}

}  // namespace

int main() {
  namespace framing = varkel::framing;

  const char key[] = "an example key";
  const char challenge[] = "8bytes!!";  // at least eight bytes
  const char plain[] = "Hello from varkel: a round trip through the cipher.";
  const std::size_t keylen = std::strlen(key);
  const std::size_t vallen = std::strlen(challenge);
  const std::size_t len = std::strlen(plain);
  const auto* k = reinterpret_cast<const std::uint8_t*>(key);
  const auto* v = reinterpret_cast<const std::uint8_t*>(challenge);

  // A fixed clock makes the message the same on every run; pass the current
  // time (seconds since the epoch) to get fresh random bytes.
  const std::uint32_t clock = 1700000000;
  std::vector<std::uint8_t> message(framing::kHeaderSize + len);
  if (failed("encrypt", framing::encrypt_message(k, keylen, v, vallen, clock,
                                                 reinterpret_cast<const std::uint8_t*>(plain), len,
                                                 message.data(), message.size())))
    return 1;

  framing::Header header;
  if (failed("read header", framing::read_header(message.data(), message.size(), &header)))
    return 1;
  std::printf("message:      %zu bytes\n", message.size());
  std::printf("length byte:  %d (header length %zu)\n", message[0], header.header_len);
  std::printf("start byte:   %d (%zu random bytes)\n", message[header.header_len - 1],
              header.data_start);
  std::printf("body:         %zu bytes at offset %zu\n", message.size() - header.body_offset(),
              header.body_offset());

  // Without room for the body, decrypt_message writes nothing and says how
  // much it needs.
  std::size_t restored_len = 0;
  const varkel::Status probe = framing::decrypt_message(k, keylen, v, vallen, message.data(),
                                                        message.size(), nullptr, 0, &restored_len);
  if (probe != varkel::Status::kShortOutput || restored_len != len) {
    std::fprintf(stderr, "unexpected answer without room: %s\n", varkel::status_text(probe));
    return 1;
  }
  std::vector<std::uint8_t> restored(restored_len);
  if (failed("decrypt",
             framing::decrypt_message(k, keylen, v, vallen, message.data(), message.size(),
                                      restored.data(), restored.size(), &restored_len)))
    return 1;
  if (restored_len != len || std::memcmp(restored.data(), plain, len) != 0) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }
  std::printf("decrypted:    %.*s\n", static_cast<int>(restored_len),
              reinterpret_cast<const char*>(restored.data()));
  return 0;
}
