#pragma once
// Tests that need a real outside part (a CUPS scheduler, a browser, Wine) may skip on a
// developer's machine that lacks it, but never in CI: there a missing part is a missing
// install step, and a skip would pass as green.
#include <gtest/gtest.h>

#include <cstdlib>

namespace brivex::test {

/// True when the tests run in CI (the `CI` environment variable is set and not empty).
inline bool runningInCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace brivex::test

/// Skips the current test because its real part is missing; fails it instead in CI.
#define BRIVEX_SKIP_WITHOUT_REAL_PART(reason)                                                       \
  do {                                                                                              \
    if (::brivex::test::runningInCI()) {                                                            \
      GTEST_FAIL() << "required part missing in CI (install it in scripts/setup.sh): " << (reason); \
    } else {                                                                                        \
      GTEST_SKIP() << (reason);                                                                     \
    }                                                                                               \
  } while (false)
