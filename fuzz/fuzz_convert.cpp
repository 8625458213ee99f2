// Arbitrary bytes as an EH4 file: scan, item description and streaming, with a host that
// accepts everything and checks every call it gets; then the scan's block times by their rule,
// and the same scan through a read-ahead window of 14 to 77 bytes (picked by the file's
// first byte), so that short inputs reach every edge of the window.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/fixed_text.h"
#include "eh4/convert.h"
#include "eh4/scan.h"
#include "fuzz/fuzz_host.h"

namespace {
constexpr int32_t file_time = 1000000000;

// The scan's table against the placing rule, block by block: each start is the ceiling of the
// end of the block before, plus one second, and each duration is the count over the code's rate.
// `scan` is the scan through the default window, which gave `status`.
void check_block_times(orv::ByteSource& source, const orv::FileScan& scan, orv::ScanStatus status,
                       size_t window_bytes) {
    // The window is allocated to its exact size: a read past it is caught.
    auto window = std::make_unique<std::byte[]>(window_bytes);
    orv::FileScan small;
    orv::fuzz::require(orv::scan_blocks(source, file_time, small, {window.get(), window_bytes}) == status);
    orv::fuzz::require(small.block_count == scan.block_count && small.end.offset == scan.end.offset);
    for (int32_t i = 0; i < scan.block_count; ++i) {
        const orv::BlockEntry& a = small.block_table[i];
        const orv::BlockEntry& b = scan.block_table[i];
        orv::fuzz::require(a.data_offset == b.data_offset && a.start_time == b.start_time &&
                           a.sample_count == b.sample_count && a.gain_flags == b.gain_flags &&
                           a.ex_dipole == b.ex_dipole && a.ey_dipole == b.ey_dipole && a.rate_code == b.rate_code &&
                           a.channel_count == b.channel_count);
    }
    if (status != orv::ScanStatus::ok) return;
    const auto blocks = scan.blocks();
    orv::fuzz::require(blocks[0].start_time == file_time);
    for (size_t i = 0; i < blocks.size(); ++i) {
        orv::fuzz::require(blocks[i].duration() == blocks[i].sample_count / (192000.0 / std::ldexp(1.0, blocks[i].rate_code)));
        if (i > 0) {
            const double next = std::ceil(static_cast<double>(blocks[i - 1].start_time) + blocks[i - 1].duration()) + 1.0;
            orv::fuzz::require(static_cast<double>(blocks[i].start_time) == next);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of exactly the input's size, so that any over-read is caught.
    auto bytes = std::make_unique<std::byte[]>(size);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    orv::MemorySource source({bytes.get(), size});
    orv::fuzz::CheckingHost host;
    orv::Text512 result{};
    const orv::ConvertResult converted = orv::convert_eh4_source(host, source, file_time, result);
    const bool ok = converted.ok();
    orv::FileScan scan;
    const orv::ScanStatus status = orv::scan_blocks(source, file_time, scan);
    // The conversion's account of the file is the one a tool gives without streaming it.
    if (ok) {
        orv::fuzz::require(status == orv::ScanStatus::ok);
        const orv::ConvertResult expected = orv::expected_result(scan, file_time);
        orv::fuzz::require(expected.blocks_sent == converted.blocks_sent &&
                           expected.blocks_passed_over == converted.blocks_passed_over &&
                           expected.end.offset == converted.end.offset && expected.end.reason == converted.end.reason);
    }
    // Success means an item was created and the whole-file frames were written.
    orv::fuzz::require(!ok || (host.calls >= 2 && std::memcmp(result.data(), "fuzz item", 9) == 0));
    check_block_times(source, scan, status, orv::record_header_bytes + (size != 0 ? data[0] % 64 : 0));
    return 0;
}
