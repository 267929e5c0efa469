// Encrypts or decrypts standard input to standard output in pieces, in
// constant memory, with the streaming classes:
//
//   stream encrypt KEY CHALLENGE < plain > message
//   stream decrypt KEY CHALLENGE < message > plain
//
// Exits 1 with a sentence on standard error for a key or challenge the
// cipher refuses, a message that ends inside its header, or a failed write.
#include <varkel/stream.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

bool failed(const char* what, varkel::Status s) {
  if (s == varkel::Status::kOk) return false;
  std::fprintf(stderr, "stream: %s: %s\n", what, varkel::status_text(s));
  return true;
}

bool put(const std::uint8_t* p, std::size_t n) { return std::fwrite(p, 1, n, stdout) == n; }

int encrypt_stream(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* challenge,
                   std::size_t vallen) {
  // The clock seeds the header's random bytes; a fixed value gives the same
  // message every time.
  varkel::Encryptor enc(key, keylen, challenge, vallen,
                        static_cast<std::uint32_t>(std::time(nullptr)));
  if (failed("encrypt", enc.status())) return 1;
  std::vector<std::uint8_t> in(65536), out(varkel::framing::kHeaderSize + in.size());
  std::size_t n, written;
  while ((n = std::fread(in.data(), 1, in.size(), stdin)) > 0) {
    // Room for the piece and, the first time, the header before it.
    if (failed("encrypt", enc.update(in.data(), n, out.data(), out.size(), &written))) return 1;
    if (!put(out.data(), written)) return 1;
  }
  // The header alone when the input was empty, otherwise nothing.
  if (failed("encrypt", enc.finalize(out.data(), out.size(), &written))) return 1;
  return put(out.data(), written) ? 0 : 1;
}

int decrypt_stream(const std::uint8_t* key, std::size_t keylen, const std::uint8_t* challenge,
                   std::size_t vallen) {
  varkel::Decryptor dec(key, keylen, challenge, vallen);
  if (failed("decrypt", dec.status())) return 1;
  std::vector<std::uint8_t> buf(65536);
  std::size_t n, written;
  while ((n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0) {
    // A piece gives at most as many body bytes as it holds: decode in place.
    if (failed("decrypt", dec.update(buf.data(), n, buf.data(), n, &written))) return 1;
    if (!put(buf.data(), written)) return 1;
  }
  // kShortMessage when the input ended inside the header.
  return failed("decrypt", dec.finalize()) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "encrypt") != 0 && std::strcmp(argv[1], "decrypt") != 0)) {
    std::fprintf(stderr, "usage: stream encrypt|decrypt KEY CHALLENGE\n");
    return 2;
  }
  const auto* key = reinterpret_cast<const std::uint8_t*>(argv[2]);
  const auto* challenge = reinterpret_cast<const std::uint8_t*>(argv[3]);
  const std::size_t keylen = std::strlen(argv[2]), vallen = std::strlen(argv[3]);
  const int status = argv[1][0] == 'e' ? encrypt_stream(key, keylen, challenge, vallen)
                                       : decrypt_stream(key, keylen, challenge, vallen);
  return std::fflush(stdout) == 0 ? status : 1;
}
