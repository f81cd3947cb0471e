/*
 * Checks that the run-time version call agrees with the header macros, that its text is
 * major.minor.patch, and that null outputs are accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/version.h"

namespace {

TEST(Version, RunTimeCallAgreesWithTheHeaders) {
  // Starting at -1 shows that the call really wrote all three numbers.
  int major = -1, minor = -1, patch = -1;
  const std::string text = ferry_version(&major, &minor, &patch);
  EXPECT_EQ(text, FERRY_VERSION_STRING);
  EXPECT_EQ(text,
            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
  EXPECT_EQ(major, FERRY_VERSION_MAJOR);
  EXPECT_EQ(minor, FERRY_VERSION_MINOR);
  EXPECT_EQ(patch, FERRY_VERSION_PATCH);
  EXPECT_STREQ(ferry_version(nullptr, nullptr, nullptr), FERRY_VERSION_STRING);
}

} // namespace
