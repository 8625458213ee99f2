// Parsing of the PE headers, the export directory and the import descriptors.
#include "tests/pe/pe_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orv::pe {
namespace {

// DOS header: "MZ" at 0, file offset of the PE signature as uint32 at 0x3c.
constexpr size_t dos_magic_offset = 0;
constexpr size_t pe_offset_offset = 0x3c;

// After the "PE\0\0" signature, the COFF file header, 20 bytes:
//   field                    type    offset width
//   machine                  uint16  0      2
//   section_count            uint16  2      2
//   optional_header_bytes    uint16  16     2
//   characteristics          uint16  18     2
constexpr size_t pe_signature_bytes = 4;
constexpr size_t coff_machine_offset = 0;
constexpr size_t coff_section_count_offset = 2;
constexpr size_t coff_optional_bytes_offset = 16;
constexpr size_t coff_characteristics_offset = 18;
constexpr size_t coff_header_bytes = 20;

// PE32 optional header: magic uint16 at 0 (0x10b), directory count uint32 at 92, then the
// data directories from 96, each an rva uint32 and a size uint32.
constexpr size_t optional_magic_offset = 0;
constexpr size_t optional_directory_count_offset = 92;
constexpr size_t optional_directories_offset = 96;
constexpr size_t data_directory_bytes = 8;
constexpr uint32_t max_directory_count = 16;

// Section header, 40 bytes:
//   field            type     offset width
//   name             char[8]  0      8
//   virtual_size     uint32   8      4
//   virtual_address  uint32   12     4
//   raw_size         uint32   16     4
//   raw_offset       uint32   20     4
//   characteristics  uint32   36     4
constexpr size_t section_header_bytes = 40;
constexpr size_t section_name_bytes = 8;
constexpr uint32_t section_code = 0x00000020;
constexpr uint32_t section_execute = 0x20000000;

// Export directory, 40 bytes:
//   field            type    offset width
//   name_rva         uint32  12     4
//   ordinal_base     uint32  16     4
//   function_count   uint32  20     4
//   name_count       uint32  24     4
//   functions_rva    uint32  28     4   address table, uint32 RVAs
//   names_rva        uint32  32     4   name table, uint32 RVAs of strings
//   ordinals_rva     uint32  36     4   uint16 address-table index per name
constexpr size_t export_directory_bytes = 40;
constexpr size_t export_name_offset = 12;
constexpr size_t export_base_offset = 16;
constexpr size_t export_function_count_offset = 20;
constexpr size_t export_name_count_offset = 24;
constexpr size_t export_functions_offset = 28;
constexpr size_t export_names_offset = 32;
constexpr size_t export_ordinals_offset = 36;
constexpr uint32_t max_export_count = 4096;

// Import descriptor, 20 bytes, the table ends with an all-zero one: dll name RVA uint32 at 12.
constexpr size_t import_descriptor_bytes = 20;
constexpr size_t import_name_offset = 12;
// Delay-load descriptor, 32 bytes, ends with an all-zero one: dll name RVA uint32 at 4.
constexpr size_t delay_descriptor_bytes = 32;
constexpr size_t delay_name_offset = 4;
constexpr size_t max_descriptor_count = 256;
constexpr size_t max_string_bytes = 512;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

bool all_zero(std::span<const std::byte> bytes) {
    for (std::byte b : bytes)
        if (b != std::byte{0}) return false;
    return true;
}

} // namespace

uint8_t load_u8(std::span<const std::byte> bytes, size_t offset) {
    require(offset < bytes.size(), "read past the end of the buffer");
    return std::to_integer<uint8_t>(bytes[offset]);
}

uint16_t load_u16(std::span<const std::byte> bytes, size_t offset) {
    require(offset <= bytes.size() && bytes.size() - offset >= 2, "read past the end of the buffer");
    return static_cast<uint16_t>(std::to_integer<uint16_t>(bytes[offset]) |
                                 std::to_integer<uint16_t>(bytes[offset + 1]) << 8);
}

uint32_t load_u32(std::span<const std::byte> bytes, size_t offset) {
    require(offset <= bytes.size() && bytes.size() - offset >= 4, "read past the end of the buffer");
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= std::to_integer<uint32_t>(bytes[offset + i]) << (8 * i);
    return v;
}

int32_t load_i32(std::span<const std::byte> bytes, size_t offset) {
    return static_cast<int32_t>(load_u32(bytes, offset));
}

std::vector<std::byte> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    require(in.good(), "cannot open the file");
    std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::byte> bytes(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
    return bytes;
}

PeImage::PeImage(std::vector<std::byte> file) : file_(std::move(file)) {
    const std::span<const std::byte> f(file_);
    require(load_u16(f, dos_magic_offset) == 0x5a4d, "no MZ signature");
    const size_t pe = load_u32(f, pe_offset_offset);
    require(load_u32(f, pe) == 0x00004550, "no PE signature");
    const size_t coff = pe + pe_signature_bytes;
    machine_ = load_u16(f, coff + coff_machine_offset);
    file_characteristics_ = load_u16(f, coff + coff_characteristics_offset);
    const size_t section_count = load_u16(f, coff + coff_section_count_offset);
    const size_t optional_bytes = load_u16(f, coff + coff_optional_bytes_offset);

    const size_t optional = coff + coff_header_bytes;
    optional_magic_ = load_u16(f, optional + optional_magic_offset);
    require(optional_magic_ == 0x10b, "not a PE32 optional header");
    const uint32_t directory_count = load_u32(f, optional + optional_directory_count_offset);
    require(directory_count <= max_directory_count, "too many data directories");
    require(optional_directories_offset + directory_count * data_directory_bytes <= optional_bytes,
            "data directories overrun the optional header");
    for (size_t i = 0; i < directory_count; ++i) {
        const size_t at = optional + optional_directories_offset + i * data_directory_bytes;
        directories_.push_back({load_u32(f, at), load_u32(f, at + 4)});
    }

    const size_t table = optional + optional_bytes;
    for (size_t i = 0; i < section_count; ++i) {
        const size_t at = table + i * section_header_bytes;
        Section s;
        for (size_t k = 0; k < section_name_bytes && load_u8(f, at + k) != 0; ++k)
            s.name.push_back(static_cast<char>(load_u8(f, at + k)));
        s.virtual_size = load_u32(f, at + 8);
        s.virtual_address = load_u32(f, at + 12);
        s.raw_size = load_u32(f, at + 16);
        s.raw_offset = load_u32(f, at + 20);
        s.characteristics = load_u32(f, at + 36);
        require(uint64_t{s.raw_offset} + s.raw_size <= file_.size(), "section data beyond the end of the file");
        sections_.push_back(s);
    }
}

DataDirectory PeImage::directory(size_t index) const {
    return index < directories_.size() ? directories_[index] : DataDirectory{};
}

size_t PeImage::offset_of(uint32_t rva, size_t length) const {
    for (const Section& s : sections_) {
        const uint64_t end = uint64_t{rva} + length;
        if (rva >= s.virtual_address && end <= uint64_t{s.virtual_address} + s.raw_size)
            return s.raw_offset + (rva - s.virtual_address);
    }
    throw std::runtime_error("address outside every section's file data");
}

std::string PeImage::string_at(uint32_t rva) const {
    std::string text;
    const size_t at = offset_of(rva, 1);
    for (size_t i = 0; i < max_string_bytes; ++i) {
        const uint8_t c = load_u8(file_, at + i);
        if (c == 0) return text;
        text.push_back(static_cast<char>(c));
    }
    throw std::runtime_error("unterminated string");
}

bool PeImage::is_code_rva(uint32_t rva) const {
    for (const Section& s : sections_) {
        const bool inside = rva >= s.virtual_address && rva - s.virtual_address < s.virtual_size;
        if (inside) return (s.characteristics & section_code) != 0 && (s.characteristics & section_execute) != 0;
    }
    return false;
}

ExportTable PeImage::exports() const {
    const DataDirectory dir = directory(export_directory_index);
    require(dir.rva != 0 && dir.size >= export_directory_bytes, "no export directory");
    const std::span<const std::byte> d(&file_[offset_of(dir.rva, export_directory_bytes)], export_directory_bytes);

    ExportTable table;
    table.dll_name = string_at(load_u32(d, export_name_offset));
    table.ordinal_base = load_u32(d, export_base_offset);
    const uint32_t function_count = load_u32(d, export_function_count_offset);
    const uint32_t name_count = load_u32(d, export_name_count_offset);
    require(function_count <= max_export_count && name_count <= max_export_count, "export counts out of range");

    const size_t functions = offset_of(load_u32(d, export_functions_offset), size_t{function_count} * 4);
    for (uint32_t i = 0; i < function_count; ++i) table.function_rvas.push_back(load_u32(file_, functions + 4 * i));

    if (name_count == 0) return table;
    const size_t names = offset_of(load_u32(d, export_names_offset), size_t{name_count} * 4);
    const size_t ordinals = offset_of(load_u32(d, export_ordinals_offset), size_t{name_count} * 2);
    for (uint32_t i = 0; i < name_count; ++i) {
        const uint16_t index = load_u16(file_, ordinals + 2 * i);
        require(index < function_count, "name leads past the address table");
        table.names.push_back({string_at(load_u32(file_, names + 4 * i)), table.ordinal_base + index,
                               table.function_rvas[index]});
    }
    return table;
}

std::vector<std::string> PeImage::imported_dll_names() const {
    std::vector<std::string> dlls;
    const auto walk = [&](DataDirectory dir, size_t descriptor_bytes, size_t name_offset) {
        if (dir.rva == 0) return;
        for (size_t i = 0;; ++i) {
            require(i < max_descriptor_count, "import table without an end");
            const size_t at = offset_of(static_cast<uint32_t>(dir.rva + i * descriptor_bytes), descriptor_bytes);
            const std::span<const std::byte> desc(&file_[at], descriptor_bytes);
            if (all_zero(desc)) return;
            dlls.push_back(string_at(load_u32(desc, name_offset)));
        }
    };
    walk(directory(import_directory_index), import_descriptor_bytes, import_name_offset);
    walk(directory(delay_import_directory_index), delay_descriptor_bytes, delay_name_offset);
    return dlls;
}

} // namespace orv::pe
