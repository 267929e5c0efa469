#include "binding/version_check.h"

#include <cstdio>

namespace varkel {
namespace {

// The first three characters of s, NUL-padded, as the check sees them.
void first_three(const char* s, char out[4]) {
  std::size_t i = 0;
  for (; i < 3 && s[i] != '\0'; ++i) out[i] = s[i];
  for (; i < 4; ++i) out[i] = '\0';
}

}  // namespace

bool version_mismatch(const char* built_for, const char* running) {
  // "2.7" against "2.7.18 (default, ...)" matches; "2.6.9" or "3.7.1" does
  // not. Only the major digit and the first digit of the minor version count.
  char ct[4], rt[4];
  first_three(built_for, ct);
  first_three(running, rt);
  return ct[0] != rt[0] || ct[2] != rt[2];
}

char* version_warning(char* buf, std::size_t size, const char* built_for,
                      const char* module, const char* running) {
  char rt[4];
  first_three(running, rt);
  std::snprintf(buf, size,
                "compiletime version %s of module '%.100s' does not match "
                "runtime version %s",
                built_for, module, rt);
  return buf;
}

}  // namespace varkel
