// Posting messages to the host: nothing while messages are off; otherwise one call with the
// trimmed text, a zero byte and blanks to 1024 bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"

namespace orv {
namespace {

// Records the messages; every other service is unexpected here.
class MessageHost final : public HostServices {
public:
    struct Call {
        const char* address;
        std::string bytes; // all 1024 bytes at the address, as seen during the call
    };
    std::vector<Call> calls;
    int other_calls = 0;

    void show_message(const char* text) override { calls.push_back({text, std::string(text, message_buffer_bytes)}); }
    void begin_import() override { ++other_calls; }
    int32_t write_samples(const float*, int32_t, int32_t) override { return ++other_calls; }
    void end_import() override { ++other_calls; }
    int32_t import_result() override { return ++other_calls; }
    int32_t create_item(const std::byte*, char*, int32_t, const double*, const char*) override { return ++other_calls; }
    int32_t begin_segment(int32_t, int32_t) override { return ++other_calls; }
};

class post_host_message_test : public ::testing::Test {
protected:
    void TearDown() override { messages_enabled = false; }
};

TEST_F(post_host_message_test, posts_nothing_while_disabled) {
    MessageHost host;
    messages_enabled = false;
    post_host_message(host, "<import file=\"Y0001.001\"/>");
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.other_calls, 0);
}

TEST_F(post_host_message_test, posts_trimmed_zero_terminated_text) {
    const std::string long_text = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += static_cast<char>('a' + i % 26);
        return s;
    }();
    struct Case {
        const char* name;
        std::string text;
        std::string expected; // the text part before the zero byte
    };
    const Case cases[] = {
        {"trailing blanks removed", "<skip file=\"X1.1\"/>     ", "<skip file=\"X1.1\"/>"},
        {"leading blanks kept", "  <a/>", "  <a/>"},
        {"empty text", "", ""},
        {"1023 characters fit", long_text.substr(0, 1023), long_text.substr(0, 1023)},
        {"2000 characters are cut to 1023", long_text, long_text.substr(0, 1023)},
    };
    messages_enabled = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageHost host;
        post_host_message(host, c.text);
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.other_calls, 0);
        EXPECT_EQ(host.calls[0].address, message_buffer().data());
        std::string expected = c.expected + '\0';
        expected.resize(message_buffer_bytes, ' ');
        EXPECT_EQ(host.calls[0].bytes, expected);
    }
}

// A short message after a long one: nothing of the long one is left in the buffer.
TEST_F(post_host_message_test, overwrites_the_previous_message) {
    MessageHost host;
    messages_enabled = true;
    post_host_message(host, std::string(1500, 'x'));
    post_host_message(host, "ok");
    ASSERT_EQ(host.calls.size(), 2u);
    std::string expected("ok\0", 3);
    expected.resize(message_buffer_bytes, ' ');
    EXPECT_EQ(host.calls[1].bytes, expected);
}

} // namespace
} // namespace orv
