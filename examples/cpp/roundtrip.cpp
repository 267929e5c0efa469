// Encrypts a message with the C++ core alone, shows its header, and decrypts
// it again. Built and run by the tests (CTest: example.cpp_roundtrip).
#include <varkel/varkel.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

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
  framing::encrypt_message(k, keylen, v, vallen, clock,
                           reinterpret_cast<const std::uint8_t*>(plain), len,
                           message.data());

  framing::Header header;
  if (!framing::read_header(message.data(), message.size(), &header)) {
    std::fprintf(stderr, "malformed message\n");
    return 1;
  }
  std::printf("message:      %zu bytes\n", message.size());
  std::printf("length byte:  %d (header length %zu)\n", message[0], header.header_len);
  std::printf("start byte:   %d (%zu random bytes)\n", message[header.header_len - 1],
              header.data_start);
  std::printf("body:         %zu bytes at offset %zu\n",
              message.size() - header.body_offset(), header.body_offset());

  std::vector<std::uint8_t> restored(message.size() - header.body_offset());
  std::size_t restored_len = 0;
  if (!framing::decrypt_message(k, keylen, v, vallen, message.data(), message.size(),
                                restored.data(), &restored_len) ||
      restored_len != len || std::memcmp(restored.data(), plain, len) != 0) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }
  std::printf("decrypted:    %.*s\n", static_cast<int>(restored_len),
              reinterpret_cast<const char*>(restored.data()));
  return 0;
}
