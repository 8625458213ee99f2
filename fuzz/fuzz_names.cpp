// Host strings and file names: byte 0 is a buffer capacity, the rest a name that is tested
// as fixed text, read as a host string and written back to a host buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/file_name.h"
#include "common/fixed_text.h"
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t capacity = static_cast<int8_t>(data[0]); // negative capacities too
    const size_t n = size - 1;
    auto name = std::make_unique<char[]>(n + 1); // exact size, zero-terminated as a host string
    if (n != 0) std::memcpy(name.get(), data + 1, n);
    name[n] = '\0';

    const bool eh4 = orv::is_eh4_file_name({name.get(), n});
    orv::Text512 text{};
    orv::host_string_to_text(name.get(), text);
    // The test looks at the trimmed name only; a zero byte or a cut at 512 may change it.
    if (n <= orv::text_chars && std::memchr(name.get(), '\0', n) == nullptr)
        orv::fuzz::require(orv::is_eh4_file_name(text) == eh4);

    const size_t buffer_size = capacity > 0 ? static_cast<size_t>(capacity) : 1;
    auto buffer = std::make_unique<char[]>(buffer_size);
    std::memset(buffer.get(), 0x55, buffer_size);
    orv::text_to_host_buffer(buffer.get(), capacity, text);
    if (capacity >= 1) {
        const size_t k = std::strlen(buffer.get());
        orv::fuzz::require(k == std::min(buffer_size - 1, orv::significant_length(text)));
        orv::fuzz::require(std::memcmp(buffer.get(), text.data(), k) == 0);
    } else {
        orv::fuzz::require(buffer[0] == 0x55);
    }
    return 0;
}
