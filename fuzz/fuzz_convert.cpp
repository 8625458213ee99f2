// Arbitrary bytes as an EH4 file: scan, item description and streaming, with a host that
// accepts everything and checks every call it gets; then the scan's block times by their rule.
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
void check_block_times(orv::ByteSource& source) {
    orv::FileScan scan;
    if (orv::scan_blocks(source, file_time, scan) != orv::ScanStatus::ok) return;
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
    bool ok = false;
    orv::convert_eh4_source(host, source, file_time, result, ok);
    // Success means an item was created and the whole-file frames were written.
    orv::fuzz::require(!ok || (host.calls >= 2 && std::memcmp(result.data(), "fuzz item", 9) == 0));
    check_block_times(source);
    return 0;
}
