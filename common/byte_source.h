// Where the scan and the streaming read a file's bytes: an open file on disk, or bytes in
// memory (tests, fuzzing). Reads are positioned, 0-based, and either complete or fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/file_system.h"

namespace orv {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Size in bytes. -> -1 when unknown.
    [[nodiscard]] virtual int64_t size() = 0;
    // Exactly dst.size() bytes from the 0-based `offset`. -> false on any failure or at the end.
    [[nodiscard]] virtual bool read_at(uint64_t offset, std::span<std::byte> dst) = 0;
};

class FileSource final : public ByteSource {
public:
    [[nodiscard]] bool open(const char* path) noexcept { return file_.open(path); }
    void close() noexcept { file_.close(); }
    [[nodiscard]] bool is_open() const noexcept { return file_.is_open(); }
    int64_t size() override { return file_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override { return file_.read_at(offset, dst); }

private:
    platform::InputFile file_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::byte> bytes) noexcept : bytes_(bytes) {}
    int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        if (offset > bytes_.size() || dst.size() > bytes_.size() - offset) return false;
        if (!dst.empty()) std::memcpy(dst.data(), bytes_.data() + offset, dst.size());
        return true;
    }

private:
    std::span<const std::byte> bytes_;
};

} // namespace orv
