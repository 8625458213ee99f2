// A file through the conversion with one chosen failure. Input: byte 0 picks the host call
// that refuses (bit 7: create_item leaves item_text blank), byte 1 the file read that fails,
// byte 2 the allocation that fails (0: none of that kind), byte 3 the file time (0: 10^9,
// else close enough to 2038 that the start times can run out); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/fixed_text.h"
#include "common/memory.h"
#include "eh4/convert.h"
#include "fuzz/fuzz_host.h"

namespace {
// Memory bytes whose `fail_read`-th read fails. Once the item exists a failed read can only be
// a data read: it ends the host's turn, unless it read a run of several blocks; then the one
// read that may follow is the run's first block alone, from the same offset.
class FaultySource final : public orv::ByteSource {
public:
    FaultySource(std::span<const std::byte> bytes, int fail_read, orv::fuzz::CheckingHost& host)
        : inner_(bytes), fail_read_(fail_read), host_(host) {}
    int64_t size() override { return inner_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        if (retry_allowed_) {
            orv::fuzz::require(offset == failed_offset_ && dst.size() < failed_bytes_);
            retry_allowed_ = false;
            host_.stopped = false;
        }
        if (++reads_ != fail_read_) return inner_.read_at(offset, dst);
        if (host_.calls > 0) {
            host_.stopped = true;
            retry_allowed_ = true;
            failed_offset_ = offset;
            failed_bytes_ = dst.size();
        }
        return false;
    }

private:
    orv::MemorySource inner_;
    int reads_ = 0;
    int fail_read_;
    orv::fuzz::CheckingHost& host_;
    bool retry_allowed_ = false;
    uint64_t failed_offset_ = 0;
    size_t failed_bytes_ = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t choices = 4;
    if (size < choices) return 0;
    const size_t file_size = size - choices;
    auto bytes = std::make_unique<std::byte[]>(file_size);
    if (file_size != 0) std::memcpy(bytes.get(), data + choices, file_size);
    const int32_t file_time = data[3] == 0 ? 1000000000 : 2147483646 - 64 * (data[3] - 1);
    orv::fuzz::CheckingHost host;
    host.refuse_call = data[0] & 0x7F;
    host.blank_item_text = (data[0] & 0x80) != 0;
    FaultySource source({bytes.get(), file_size}, data[1], host);
    host.allocation_armed = data[2] != 0;
    orv::fail_allocation_after(data[2]);
    orv::Text512 result{};
    const bool ok = orv::convert_eh4_source(host, source, file_time, result).ok();
    const bool allocation_failed = data[2] != 0 && orv::detail::allocation_fault_countdown == 0;
    orv::fail_allocation_after(0);
    // A refusal, a blank item text, a failed allocation or a failed data read that was not a
    // run's fails the file.
    orv::fuzz::require(!ok || (!host.stopped && !allocation_failed));
    orv::fuzz::require(ok || orv::significant_length(result) == 0);
    return 0;
}
