/*
 * Encrypts a text into a temporary message and decrypts that message with the same key and
 * challenge, so the result equals the input when both steps succeed.
 */
#include "greeter.h"

#include <cstdint>
#include <vector>

#include <varkel/varkel.h>

std::string round_trip(const std::string& text) {
  namespace framing = varkel::framing;
  const std::uint8_t key[] = {'k', 'e', 'y'};
  const std::uint8_t challenge[] = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
  // The message is the header followed by as many bytes as the text has.
  std::vector<std::uint8_t> msg(framing::kHeaderSize + text.size());
  if (framing::encrypt_message(key, sizeof key, challenge, sizeof challenge, 1,
                               reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                               msg.data(), msg.size()) != varkel::Status::kOk)
    return std::string();
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  // For an empty text, &out[0] is the string's terminator and the room passed is 0.
  if (framing::decrypt_message(key, sizeof key, challenge, sizeof challenge, msg.data(), msg.size(),
                               reinterpret_cast<std::uint8_t*>(&out[0]), out.size(),
                               &n) != varkel::Status::kOk)
    return std::string();
  return out;
}
