// The rate groups of a scanned file.
#include "eh4/rate_groups.h"

#include <algorithm>
#include <cstring>

namespace orv {

RateGroups rate_groups{};

std::array<char, group_name_chars> group_name_of_code(int32_t rate_code) noexcept {
    std::array<char, group_name_chars> name{'d', 'e', 'c', '0'};
    if (rate_code >= 0 && rate_code <= 9) {
        name[3] = static_cast<char>('0' + rate_code);
    } else {
        const int32_t code = std::clamp(rate_code, 10, 99);
        name = {'d', 'e', static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10)};
    }
    return name;
}

void form_rate_groups(std::span<const int32_t> codes_in_order, double item_rate, RateGroups& groups) noexcept {
    const auto n = static_cast<int32_t>(std::min(codes_in_order.size(), groups.group_codes.size()));
    std::copy_n(codes_in_order.begin(), n, groups.group_codes.begin());
    // Insertion sort, descending code: ascending sampling rate.
    for (int32_t k = 1; k < n; ++k) {
        const int32_t c = groups.group_codes[static_cast<size_t>(k)];
        int32_t j = k - 1;
        while (j >= 0 && groups.group_codes[static_cast<size_t>(j)] < c) {
            groups.group_codes[static_cast<size_t>(j + 1)] = groups.group_codes[static_cast<size_t>(j)];
            --j;
        }
        groups.group_codes[static_cast<size_t>(j + 1)] = c;
    }
    groups.group_count = n + 1;
    groups.group_rates[0] = item_rate;
    std::memcpy(groups.group_names.data(), "NULL", group_name_chars);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t code = groups.group_codes[static_cast<size_t>(k)];
        groups.group_rates[static_cast<size_t>(k + 1)] = rate_of_code(code);
        const auto name = group_name_of_code(code);
        std::memcpy(groups.group_names.data() + group_name_chars * static_cast<size_t>(k + 1), name.data(), group_name_chars);
    }
}

} // namespace orv
