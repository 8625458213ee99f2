// The test process is the 32-bit process the host is: under WoW64 in a 64-bit prefix, natively
// in a 32-bit one. ORV_EXPECT_WOW64 (1 or 0), when set, says which the run is meant to be.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/harness/plugin.h"

namespace orv::e2e {
namespace {

TEST(host_process, runs_as_the_prefix_is_meant_to_run_it) {
    const char* expected = std::getenv("ORV_EXPECT_WOW64");
    if (expected == nullptr) GTEST_SKIP() << "ORV_EXPECT_WOW64 not set";
    ASSERT_TRUE(std::string(expected) == "0" || std::string(expected) == "1") << expected;
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64 != FALSE, std::string(expected) == "1");
    // The DLL loads there, as it would in the host.
    EXPECT_TRUE(Plugin::instance().loaded());
}

} // namespace
} // namespace orv::e2e
