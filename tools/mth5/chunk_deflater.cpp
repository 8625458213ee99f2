// Channels shuffled and deflated on several threads.
#include "tools/mth5/chunk_deflater.h"

#include <system_error>

#include <zlib.h>

namespace orv::mth5 {

ChunkDeflater::ChunkDeflater(int level, unsigned threads) : level_(level) {
    for (unsigned i = 1; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // fewer threads: the work is the same
        }
    }
}

ChunkDeflater::~ChunkDeflater() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) t.join();
}

bool ChunkDeflater::deflate_one(size_t k, std::vector<std::byte>& shuffled) {
    const std::span<const int16_t> samples = channels_[k];
    std::vector<std::byte>& out = (*out_)[k];
    const size_t n = samples.size();
    shuffled.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        shuffled[i] = static_cast<std::byte>(v & 0xFF);
        shuffled[n + i] = static_cast<std::byte>(v >> 8);
    }
    uLongf stored = compressBound(static_cast<uLong>(shuffled.size()));
    out.resize(stored);
    const bool ok = compress2(reinterpret_cast<Bytef*>(out.data()), &stored,
                              reinterpret_cast<const Bytef*>(shuffled.data()), static_cast<uLong>(shuffled.size()),
                              level_) == Z_OK;
    out.resize(ok ? stored : 0);
    return ok;
}

void ChunkDeflater::work() {
    std::vector<std::byte> shuffled;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        take_channels(lock, shuffled);
    }
}

void ChunkDeflater::take_channels(std::unique_lock<std::mutex>& lock, std::vector<std::byte>& shuffled) {
    while (next_ < channels_.size()) {
        const size_t k = next_++;
        lock.unlock();
        const bool ok = deflate_one(k, shuffled);
        lock.lock();
        failed_ = failed_ || !ok;
        if (--unfinished_ == 0) done_.notify_one();
    }
}

bool ChunkDeflater::deflate(std::span<const std::span<const int16_t>> channels,
                            std::vector<std::vector<std::byte>>& out) {
    out.resize(channels.size());
    std::unique_lock<std::mutex> lock(mutex_);
    channels_ = channels;
    out_ = &out;
    next_ = 0;
    unfinished_ = channels.size();
    failed_ = false;
    ++generation_;
    lock.unlock();
    start_.notify_all();
    lock.lock();
    take_channels(lock, caller_shuffled_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    channels_ = {};
    out_ = nullptr;
    return !failed_;
}

} // namespace orv::mth5
