#include "binding/version_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(VersionCheck, MatchesOnMajorAndFirstMinorDigit) {
  struct Case {
    // Everything after the compared digits is ignored, build text included. A string that ends
    // before the minor digit, such as "2" or "", counts as a mismatch.
    const char* running;
    bool mismatch;
  } cases[] = {
      {"2.7.18 (default, May  9 2026, 07:29:50) \n[GCC 12.2.0]", false},
      {"2.7.0", false},
      {"2.7", false},
      {"2.79", false},  // only the first digit of the minor version counts
      {"2.6.9", true},
      {"3.7.1", true},
      {"2", true},
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varkel::version_mismatch("2.7", c.running), c.mismatch) << c.running;
  }
}

TEST(VersionCheck, WarningNamesBothVersionsAndIsCutTo199Characters) {
  char buf[200];
  varkel::version_warning(buf, sizeof buf, "2.7", "varkel", "3.6.15 (default)");
  EXPECT_STREQ(buf,
               "compiletime version 2.7 of module 'varkel' does not match "
               "runtime version 3.6");
  char long_name[300];
  std::memset(long_name, 'x', sizeof long_name - 1);
  long_name[sizeof long_name - 1] = '\0';
  // The fixed text with both versions is 71 characters, so 71 + 100 = 171 fits in the buffer along
  // with the terminator.
  varkel::version_warning(buf, sizeof buf, "2.7", long_name, "3.6");
  // the module name is cut to 100 characters, so the text still fits
  EXPECT_EQ(std::strlen(buf), std::strlen("compiletime version 2.7 of module '' "
                                          "does not match runtime version 3.6") +
                                  100);
}

TEST(VersionCheck, WholeMinorComparesTheMinorNumberInFull) {
  struct Case {
    const char* built_for;
    const char* running;
    bool mismatch;
  } cases[] = {
      {"3.12", "3.12.1 (main, Dec 23 2026, 10:00:00) [GCC 12.2.0]", false},
      {"3.8", "3.8.18", false},
      {"3.1", "3.12.1", true},  // the first minor digit alone would match
      {"3.12", "3.1.5", true},
      {"3.12", "3.13.0", true},
      {"3.11", "2.7.18", true},
      {"3.11", "3.11", false},
      {"3.11", "", true},
      // the builds without the GIL
      {"3.13t", "3.13.5 experimental free-threading build (main, Jan  3 2027)", false},
      {"3.14t", "3.14.0 free-threading build (main)", false},
      {"3.13", "3.13.5 experimental free-threading build (main)", true},
      {"3.13t", "3.13.0 (main, Oct  8 2024)", true},
      {"3.13t", "3.14.0 free-threading build", true},
      {"3.100t", "3.100.1 free-threading build", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varkel::version_mismatch(c.built_for, c.running, true), c.mismatch)
        << c.built_for << " / " << c.running;
  }
}

TEST(VersionCheck, WholeMinorWarningNamesTheRunningMajorAndMinor) {
  char buf[200];
  varkel::version_warning(buf, sizeof buf, "3.11", "varkel", "3.13.0 (main)", true);
  EXPECT_STREQ(buf,
               "compiletime version 3.11 of module 'varkel' does not match "
               "runtime version 3.13");
}

TEST(VersionCheck, RefusalNamesBothVersions) {
  char buf[200];
  // No flag is passed here, yet the running minor is expected in full, as 3.13 and not 3.1.
  varkel::version_refusal(buf, sizeof buf, "3.8", "varkel", "3.13.0 (main, Oct  8 2024)");
  EXPECT_STREQ(buf,
               "varkel was built for Python 3.8 and cannot run on 3.13; "
               "rebuild it for this interpreter");
}

TEST(VersionCheck, RefusalNamesAFreeThreadedBuildAsSuch) {
  char buf[200];
  varkel::version_refusal(buf, sizeof buf, "3.13", "varkel",
                          "3.13.5 experimental free-threading build (main)");
  EXPECT_STREQ(buf,
               "varkel was built for Python 3.13 and cannot run on 3.13t; "
               "rebuild it for this interpreter");
}

}  // namespace
