#include "binding/version_check.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace varkel {
namespace {

// How a free-threaded interpreter's version string says what it is
// ("3.13.5 experimental free-threading build (main, ...)", "3.14.0
// free-threading build (...)").
constexpr const char kFreeThreading[] = "free-threading build";

// The running version as the check sees it, NUL-padded: its first three
// characters, or with whole_minor the digits, the dot and the digits that
// begin it (at most kVersionTextSize - 2 characters), and a "t" for a build
// without the GIL: one that the text names with a "t" after the digits
// ("3.13t", as a module built for it says) or as a free-threading build. Its
// objects have another layout than the same version's with the GIL.
void seen(const char* s, bool whole_minor, char out[kVersionTextSize]) {
  std::size_t i = 0;
  if (!whole_minor) {
    for (; i < 3 && s[i] != '\0'; ++i) out[i] = s[i];
  } else {
    bool dot = false;
    for (; i + 2 < kVersionTextSize; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '.' && !dot && i > 0) {
        dot = true;
      } else if (!std::isdigit(c)) {
        break;
      }
      out[i] = s[i];
    }
    if (i > 0 && (s[i] == 't' || std::strstr(s, kFreeThreading))) out[i++] = 't';
  }
  for (; i < kVersionTextSize; ++i) out[i] = '\0';
}

}  // namespace

bool version_mismatch(const char* built_for, const char* running, bool whole_minor) {
  char ct[kVersionTextSize], rt[kVersionTextSize];
  seen(built_for, whole_minor, ct);
  seen(running, whole_minor, rt);
  // "2.7" against "2.7.18 (default, ...)" matches; "2.6.9" or "3.7.1" does
  // not. Without whole_minor only the major digit and the first digit of the
  // minor version count.
  if (whole_minor) return std::strcmp(ct, rt) != 0;
  return ct[0] != rt[0] || ct[2] != rt[2];
}

char* version_warning(char* buf, std::size_t size, const char* built_for, const char* module,
                      const char* running, bool whole_minor) {
  char rt[kVersionTextSize];
  seen(running, whole_minor, rt);
  std::snprintf(buf, size,
                "compiletime version %s of module '%.100s' does not match "
                "runtime version %s",
                built_for, module, rt);
  return buf;
}

char* version_refusal(char* buf, std::size_t size, const char* built_for, const char* module,
                      const char* running) {
  char rt[kVersionTextSize];
  seen(running, true, rt);
  std::snprintf(buf, size,
                "%.100s was built for Python %s and cannot run on %s; "
                "rebuild it for this interpreter",
                module, built_for, rt);
  return buf;
}

}  // namespace varkel
