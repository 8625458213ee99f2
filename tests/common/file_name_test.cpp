// The EH4 file-name test on names as the driver hands them over: 512-byte fixed texts.
#include <string>

#include <gtest/gtest.h>

#include "common/file_name.h"
#include "common/fixed_text.h"

namespace orv {
namespace {

Text512 fixed(const std::string& s) {
    Text512 t;
    t.fill(' ');
    s.copy(t.data(), t.size());
    return t;
}

TEST(is_eh4_file_name, accepts_y_names_with_an_all_digit_extension) {
    struct Case {
        const char* name;
        std::string file;
        bool expected;
    };
    const Case cases[] = {
        {"plain", "Y1234.001", true},
        {"lower-case y", "y1.2", true},
        {"nothing between Y and the dot", "Y.5", true},
        {"backslash path", "C:\\data\\Y0001.123", true},
        {"slash as last separator", "C:\\data/Y0001.123", true},
        {"only the last dot counts", "Y1.2.3", true},
        {"one-digit extension", "Y0001.7", true},
        {"40-digit extension", "Y0001." + std::string(40, '9'), true},
        {"trailing blanks ignored", "Y0001.123      ", true},
        {"no dot", "Y0001", false},
        {"nothing after the dot", "Y0001.", false},
        {"letter in the extension", "Y0001.12a", false},
        {"blank inside the extension", "Y0001.1 2", false},
        {"zero byte in the extension", std::string("Y0001.1\0" "2", 9), false},
        {"X instead of Y", "X0001.123", false},
        {"ends with a separator", "C:\\Y\\", false},
        {"dot only in a folder", "C:\\dir.1\\Y5", false},
        {"dot only in a folder, slash", "C:/dir.1/Y5", false},
        {"Y only in a folder", "C:\\Ydata\\X1.1", false},
        {"last component starts with a blank", " Y0001.001", false},
        {"blank after the separator", "C:\\data\\ Y1.1", false},
        {"empty", "", false},
        {"all blanks", std::string(512, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_eh4_file_name(fixed(c.file)), c.expected);
    }
}

} // namespace
} // namespace orv
