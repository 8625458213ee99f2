// Objects appended to an HDF5 file that the HDF5 library has written and closed: this program
// writes the many small objects of a station's runs itself, in the format's first versions
// (hdf5_encoding.h), where the library spends most of its time on each attribute. The file's
// superblock is checked first (version 0 with the default sizes) and its end of allocated space
// moved past the objects at close, so that the library, opening the file again, links them in
// and writes after them.
//
// Writes go through one buffer in file order; a global heap collection, reserved where it
// starts, is filled in when full or at close. After the first failure every call does nothing
// and error() says why.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/mth5/hdf5_encoding.h"

namespace orv::mth5 {

// An old-style group's parts, for its entry in its parent's symbol table.
struct GroupAddresses {
    uint64_t header = h5::undefined_address;
    uint64_t btree = h5::undefined_address;
    uint64_t heap = h5::undefined_address;
};

class ObjectFile {
public:
    ObjectFile() = default;
    ~ObjectFile();
    ObjectFile(const ObjectFile&) = delete;
    ObjectFile& operator=(const ObjectFile&) = delete;

    // Opens the closed HDF5 file at `path` to append to it. -> false on failure (see error())
    bool open(const std::filesystem::path& path);
    // Writes out the heap and the buffer, sets the superblock's end address and closes.
    // -> false when anything failed, now or before
    bool close();

    [[nodiscard]] bool ok() const noexcept { return error_.empty(); }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // A variable-length string's value, stored in the current global heap collection.
    [[nodiscard]] h5::HeapString put_string(std::string_view text);
    // Where the next object appended begins (8-aligned).
    [[nodiscard]] uint64_t next_address() const noexcept { return (end_ + 7) / 8 * 8; }
    // Appends `bytes` at next_address(). -> that address
    uint64_t append(std::span<const std::byte> bytes);
    // Appends the header with `links` hard links to it. -> its address
    uint64_t append_header(const h5::ObjectHeader& header, uint32_t links);

    // The symbol table of an old-style group holding `entries` (any order; sorted here by the
    // bytes of their names): a local heap of the names, symbol-table nodes of up to 2 x leaf K
    // entries and the B-tree over them. -> the B-tree and heap addresses for the group's
    // symbol table message
    GroupAddresses append_symbol_table(std::vector<h5::GroupEntry> entries);

private:
    void write_at(uint64_t address, std::span<const std::byte> bytes);
    void flush_buffer();
    void finish_collection();
    void fail_system(const char* what, int error_number);

    std::FILE* file_ = nullptr;
    uint64_t end_ = 0;            // the end of everything written or reserved
    uint64_t buffer_start_ = 0;   // the file address of buffer_[0]
    std::vector<std::byte> buffer_;
    uint64_t file_position_ = 0;  // where the stream stands
    // The global heap collection being filled: its address, size and bytes so far.
    uint64_t collection_ = h5::undefined_address;
    size_t collection_bytes_ = 0;
    uint32_t collection_objects_ = 0;
    h5::Bytes heap_;
    h5::Bytes scratch_;
    std::string error_;
};

// The attributes of one object header being built: each value is encoded at once, texts into
// the file's global heap, so the object's own address (next_address()) is final only after the
// last text; a self reference therefore comes last.
class AttributeWriter {
public:
    AttributeWriter(ObjectFile& file, h5::ObjectHeader& header) : file_(file), header_(header) {}

    void text(std::string_view key, std::string_view value);
    void texts(std::string_view key, std::span<const std::string> values);
    void number(std::string_view key, double value);
    void integer(std::string_view key, int64_t value);
    void bools(std::string_view key, std::span<const bool> values);
    // An object reference to the header about to be appended. -> its address
    uint64_t self_reference(std::string_view key);

private:
    ObjectFile& file_;
    h5::ObjectHeader& header_;
    h5::Bytes value_, space_;
};

} // namespace orv::mth5
