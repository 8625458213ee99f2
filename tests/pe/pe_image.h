// A small reader for the PE file of a 32-bit Windows DLL, enough to check the plug-in's
// headers, export table and import table. Every value is built from little-endian bytes at
// its offset; a count, offset or address that points outside the file throws
// std::runtime_error, which the test then reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::pe {

// Bounds-checked little-endian loads from any byte buffer (file, resource, version block).
uint8_t load_u8(std::span<const std::byte> bytes, size_t offset);
uint16_t load_u16(std::span<const std::byte> bytes, size_t offset);
uint32_t load_u32(std::span<const std::byte> bytes, size_t offset);
int32_t load_i32(std::span<const std::byte> bytes, size_t offset);

// The whole file; throws when it cannot be read.
std::vector<std::byte> read_file_bytes(const std::string& path);

struct Section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
    uint32_t characteristics = 0;
};

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct NamedExport {
    std::string name;
    uint32_t ordinal = 0;  // ordinal base + index into the address table
    uint32_t rva = 0;      // the address-table entry the name leads to
};

struct ExportTable {
    std::string dll_name;
    uint32_t ordinal_base = 0;
    std::vector<uint32_t> function_rvas;  // the address table, ordinal base first
    std::vector<NamedExport> names;       // in name-table order
};

// Data-directory slots used here.
constexpr size_t export_directory_index = 0;
constexpr size_t import_directory_index = 1;
constexpr size_t delay_import_directory_index = 13;

class PeImage {
public:
    // Parses the DOS stub, COFF header, PE32 optional header and section table.
    explicit PeImage(std::vector<std::byte> file);

    uint16_t machine() const { return machine_; }
    uint16_t file_characteristics() const { return file_characteristics_; }
    uint16_t optional_magic() const { return optional_magic_; }
    const std::vector<Section>& sections() const { return sections_; }
    DataDirectory directory(size_t index) const;

    ExportTable exports() const;
    // Names of the DLLs in the import table and in the delay-load table, in table order.
    std::vector<std::string> imported_dll_names() const;
    // True when `rva` lies inside a section whose contents are executable code.
    bool is_code_rva(uint32_t rva) const;

private:
    // File offset of `length` bytes at `rva`; throws unless they lie in one section's raw data.
    size_t offset_of(uint32_t rva, size_t length) const;
    // The zero-terminated string at `rva`, at most 512 bytes.
    std::string string_at(uint32_t rva) const;

    std::vector<std::byte> file_;
    uint16_t machine_ = 0;
    uint16_t file_characteristics_ = 0;
    uint16_t optional_magic_ = 0;
    std::vector<DataDirectory> directories_;
    std::vector<Section> sections_;
};

} // namespace orv::pe
