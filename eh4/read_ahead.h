// A reader of byte ranges through a read-ahead window: the scan reads its record headers with
// it, and the tools the frames they draw. Many short ranges close together cost one read of the
// source per window instead of one each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/byte_source.h"

namespace orv {

class ReadAhead {
public:
    // What a read does with a range that does not lie wholly in the window.
    enum class Miss {
        refill,     // read the window again from the range's start, if the range fits into it
        read_alone, // read the range by itself and leave the window as it is
    };

    // Reads `source`, `file_size` bytes long (-1 when unknown: every range outside the window
    // is then read alone), through `window`, the caller's buffer, which must outlive the reader
    // and may be of any size (ranges longer than it are read alone). Allocates nothing.
    ReadAhead(ByteSource& source, int64_t file_size, std::span<std::byte> window) noexcept
        : source_(source), file_size_(file_size), window_(window) {}

    // Copies the dst.size() bytes at the 0-based `offset` into `dst`: out of the window when
    // they lie in it, otherwise as `miss` says. A refill reads as much of the file from
    // `offset` on as the window holds; a range that would not fit into it (longer than the
    // window, or running past the end of the file) is read alone; a refill that fails empties
    // the window and reads the range alone. An empty range is read without a call.
    //   -> false when the bytes cannot be had (a negative offset, a range past the end of the
    //      source, a failed read); `dst` is then undefined
    [[nodiscard]] bool read(int64_t offset, std::span<std::byte> dst, Miss miss = Miss::refill) noexcept {
        const size_t n = dst.size();
        if (offset >= start_ && n <= filled_ && static_cast<uint64_t>(offset - start_) <= filled_ - n) {
            if (n != 0) std::memcpy(dst.data(), window_.data() + (offset - start_), n);
            return true;
        }
        return read_outside(offset, dst, miss);
    }

private:
    // Everything inline: the scan calls read() once per header, and a reader whose state the
    // compiler can keep in registers keeps that loop as fast as one written for it.
    [[nodiscard]] bool read_outside(int64_t offset, std::span<std::byte> dst, Miss miss) noexcept {
        if (offset < 0) return false;
        const size_t n = dst.size();
        if (n == 0) return true;
        // offset <= file_size_ first: the difference then neither overflows nor goes negative.
        const bool fits = n <= window_.size() && offset <= file_size_ && static_cast<uint64_t>(file_size_ - offset) >= n;
        if (miss == Miss::refill && fits) {
            const auto length =
                static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(file_size_ - offset), window_.size()));
            filled_ = 0; // a failed read leaves the window's bytes undefined
            if (source_.read_at(static_cast<uint64_t>(offset), window_.first(length))) {
                start_ = offset;
                filled_ = length;
                std::memcpy(dst.data(), window_.data(), n);
                return true;
            }
        }
        return source_.read_at(static_cast<uint64_t>(offset), dst);
    }

    ByteSource& source_;
    int64_t file_size_;
    std::span<std::byte> window_;
    int64_t start_ = 0;  // 0-based file offset of window_[0]
    size_t filled_ = 0;  // bytes of the window that hold the file's bytes from start_ on
};

} // namespace orv
