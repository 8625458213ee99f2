#include <windows.h>
#include <gtest/gtest.h>
TEST(smoke, loads) {
    HMODULE m = LoadLibraryA(ORV_PLUGIN_PATH);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "ORV_GetInfo"), nullptr);
    FreeLibrary(m);
}
