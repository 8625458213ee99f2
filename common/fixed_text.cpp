// Fixed text and host strings.
#include "common/fixed_text.h"

#include <algorithm>
#include <cstring>

namespace orv {

size_t significant_length(std::span<const char> text) noexcept {
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

std::string_view trimmed(std::span<const char> text) noexcept {
    return {text.data(), significant_length(text)};
}

void fill_blanks(std::span<char> text) noexcept { std::fill(text.begin(), text.end(), ' '); }

void host_string_to_text(const char* host, std::span<char> dest) noexcept {
    fill_blanks(dest);
    if (host == nullptr) return;
    const size_t limit = std::min(dest.size(), host_string_limit);
    for (size_t i = 0; i < limit && host[i] != '\0'; ++i) dest[i] = host[i];
}

void host_string_item_to_text(const char* const* items, int32_t count, int32_t index,
                              std::span<char> dest) noexcept {
    // An index outside the array reads no address: the text is blank, as for a null string.
    host_string_to_text(items != nullptr && index >= 1 && index <= count ? items[index - 1] : nullptr, dest);
}

void text_to_host_buffer(char* buffer, int32_t capacity, std::span<const char> source) noexcept {
    if (buffer == nullptr || capacity < 1) return;
    const size_t k = std::min(static_cast<size_t>(capacity) - 1, significant_length(source));
    std::memcpy(buffer, source.data(), k);
    buffer[k] = '\0';
}

} // namespace orv
