// The rate groups handed to the host beside the item header: the whole file, then one group
// per rate code of the file, lowest sampling rate first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "eh4/record.h"

namespace orv {

// Group 1 is the whole file ("NULL", item_rate); groups 2 .. group_count are the distinct
// rate codes, lowest rate first.
inline constexpr int32_t max_groups = rate_code_values + 1;
inline constexpr size_t group_name_chars = 4;
struct RateGroups {
    int32_t group_count = 0;
    std::array<int32_t, rate_code_values> group_codes{};        // element k-1 belongs to group k+1
    std::array<double, max_groups> group_rates{};
    std::array<char, group_name_chars * max_groups> group_names{}; // contiguous, no terminators
};

// The module-level groups of the last conversion.
extern RateGroups rate_groups;

// Fills `groups` from the distinct codes (0 .. 20) in order of first appearance, as the scan
// gives them (FileScan::rate_codes); entries beyond group_count are left as they were.
void form_rate_groups(std::span<const int32_t> codes_in_order, double item_rate, RateGroups& groups) noexcept;

// "dec0" .. "dec9" for codes 0 .. 9; "de10" .. "de20" for codes 10 .. 20 (four characters,
// unique, never one of the single-digit names).
[[nodiscard]] std::array<char, group_name_chars> group_name_of_code(int32_t rate_code) noexcept;

} // namespace orv
