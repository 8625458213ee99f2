// A running 64-bit hash over what a host receives (segment words and sample bits), so that two
// builds or two versions of the import can be compared without keeping the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orv::bench {

class SampleHash {
public:
    void add_word(uint32_t w) noexcept { h_ = (h_ ^ w) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull; }
    void add_samples(const float* values, size_t n) noexcept {
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, values + i, 4);
            add_word(bits);
        }
    }
    [[nodiscard]] uint64_t value() const noexcept { return h_; }

private:
    uint64_t h_ = 0xCBF29CE484222325ull;
};

} // namespace orv::bench
