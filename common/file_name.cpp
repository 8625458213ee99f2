// The EH4 file-name test.
#include "common/file_name.h"

#include "common/fixed_text.h"

namespace orv {

bool is_eh4_file_name(std::span<const char> name) noexcept {
    const size_t n = significant_length(name);
    if (n == 0) return false;
    // 1-based positions: s the last separator, d the last dot after it (0 when none).
    size_t s = 0;
    size_t d = 0;
    for (size_t i = 1; i <= n; ++i) {
        const char c = name[i - 1];
        if (c == '\\' || c == '/') {
            s = i;
            d = 0;
        } else if (c == '.') {
            d = i;
        }
    }
    if (s >= n) return false;
    if (name[s] != 'Y' && name[s] != 'y') return false;
    if (d <= s || d >= n) return false;
    for (size_t i = d + 1; i <= n; ++i) {
        if (name[i - 1] < '0' || name[i - 1] > '9') return false;
    }
    return true;
}

} // namespace orv
