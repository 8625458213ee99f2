// Progress messages for the host: trimmed, zero-terminated, sent through service 10 while
// messages are enabled for the running import.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/host_services.h"

namespace orv {

inline constexpr size_t message_buffer_bytes = 1024;

// Set by the import driver at the start of every import; clear at load.
inline bool messages_enabled = false;

// The last message posted: its text, one zero byte, blanks to the end.
const std::array<char, message_buffer_bytes>& message_buffer() noexcept;

// Posts the trimmed `text` (cut to 1023 bytes so that the zero byte fits) when messages are
// enabled; otherwise does nothing.
void post_host_message(HostServices& host, std::string_view text) noexcept;

} // namespace orv
