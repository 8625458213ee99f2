// Posting progress messages to the host.
#include "common/messages.h"

#include <algorithm>

namespace orv {
namespace {
std::array<char, message_buffer_bytes> message_text{};
} // namespace

const std::array<char, message_buffer_bytes>& message_buffer() noexcept { return message_text; }

void post_host_message(HostServices& host, std::string_view text) noexcept {
    if (!messages_enabled) return;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const size_t n = std::min(text.size(), message_buffer_bytes - 1);
    std::copy_n(text.data(), n, message_text.data());
    message_text[n] = '\0';
    std::fill(message_text.begin() + static_cast<ptrdiff_t>(n) + 1, message_text.end(), ' ');
    host.show_message(message_text.data());
}

} // namespace orv
