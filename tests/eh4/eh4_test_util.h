// Small helpers for the EH4 reader tests: records by code, channels and samples, damaged
// tails, a plain header-by-header reference scan to hold the real one against, and the names
// the conversion tests use unqualified.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "eh4/scan.h"
#include "tests/support/recording_host.h"
#include "tools/fixture/eh4_fixture.h"

namespace orv::test {

// A host trace, one line per call (RecordingHost::trace).
using Trace = std::vector<std::string>;

inline fixture::RecordSpec rec(int32_t code, int32_t channels, int32_t samples) {
    fixture::RecordSpec s;
    s.rate_code = code;
    s.channel_count = channels;
    s.sample_count = samples;
    return s;
}

inline std::vector<std::byte> file_of(const std::vector<fixture::RecordSpec>& specs) { return fixture::make_file(specs); }

inline std::vector<std::byte> with_tail(std::vector<std::byte> bytes, size_t n, std::byte value = std::byte{0x5A}) {
    bytes.insert(bytes.end(), n, value);
    return bytes;
}

inline std::vector<std::byte> cut(std::vector<std::byte> bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

// Header by header from the bytes, the rules in their order, start times by the ceiling rule
// (no 2038 cut: callers keep their times small).
inline std::vector<BlockEntry> reference_scan(const std::vector<std::byte>& f, int32_t file_time) {
    std::vector<BlockEntry> out;
    const auto u16 = [&](size_t at) {
        return static_cast<int32_t>(std::to_integer<uint32_t>(f[at]) | std::to_integer<uint32_t>(f[at + 1]) << 8);
    };
    size_t p = 0;
    while (p + 14 <= f.size()) {
        const int32_t code = u16(p), samples = u16(p + 10), channels = u16(p + 12);
        if (samples == 0 || channels == 0 || channels > 16 || code > 20) break;
        const size_t data = 2u * static_cast<size_t>(channels) * static_cast<size_t>(samples);
        if (p + 14 + data > f.size()) break;
        BlockEntry e;
        e.rate_code = static_cast<uint8_t>(code);
        e.gain_flags = static_cast<uint16_t>(u16(p + 4));
        e.ex_dipole = static_cast<uint16_t>(u16(p + 6));
        e.ey_dipole = static_cast<uint16_t>(u16(p + 8));
        e.sample_count = static_cast<uint16_t>(samples);
        e.channel_count = static_cast<uint8_t>(channels);
        e.data_offset = static_cast<int64_t>(p) + 14;
        const double last_duration =
            out.empty() ? 0.0 : out.back().sample_count / (192000.0 / std::pow(2.0, out.back().rate_code));
        e.start_time = out.empty() ? file_time
                                   : static_cast<int32_t>(std::ceil(out.back().start_time + last_duration) + 1);
        out.push_back(e);
        p += 14 + data;
    }
    return out;
}

} // namespace orv::test

// The EH4 tests live in orv's unnamed namespace and name these unqualified.
namespace orv {
using test::HostCall;
using test::rec;
using test::RecordingHost;
using test::Service;
using test::Trace;
} // namespace orv
