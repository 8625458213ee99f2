// The stored bytes of channels written through the shuffle and deflate filters, made on several
// threads at once: deflating costs many times what writing the bytes does. The threads are
// started once and wait between calls; the calling thread takes its share too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace orv::mth5 {

class ChunkDeflater {
public:
    // Deflate at `level` (1 .. 9) on up to `threads` threads (the caller's among them).
    ChunkDeflater(int level, unsigned threads);
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Stores each channel's int16 samples as the filters do: every low byte, then every high
    // byte (the shuffle of 2-byte elements), deflated as a zlib stream. `out` gets one buffer
    // per channel. -> false when zlib fails
    [[nodiscard]] bool deflate(std::span<const std::span<const int16_t>> channels,
                               std::vector<std::vector<std::byte>>& out);

private:
    void work();
    // Deflates channels of the call in progress until none is left; `lock` holds mutex_.
    void take_channels(std::unique_lock<std::mutex>& lock, std::vector<std::byte>& shuffled);
    bool deflate_one(size_t k, std::vector<std::byte>& shuffled);

    int level_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    // The call in progress: its channels and buffers, the next channel to take and how many
    // are not finished; a generation number wakes the workers once per call.
    std::span<const std::span<const int16_t>> channels_;
    std::vector<std::vector<std::byte>>* out_ = nullptr;
    size_t next_ = 0, unfinished_ = 0;
    uint64_t generation_ = 0;
    bool failed_ = false, stopping_ = false;
    std::vector<std::byte> caller_shuffled_;
};

} // namespace orv::mth5
