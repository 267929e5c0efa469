/*
 * Prints a round-tripped text and exits with 0 only if it came back unchanged.
 */
#include <cstdio>

#include <greeter.h>

int main() {
  const std::string text = round_trip("through the parent's package");
  std::printf("%s\n", text.c_str());
  return text == "through the parent's package" ? 0 : 1;
}
