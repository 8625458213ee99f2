// Byte encodings of HDF5's first object versions.
#include "tools/mth5/hdf5_encoding.h"

#include <array>
#include <bit>
#include <string>

namespace orv::mth5::h5 {
namespace {

template <size_t N>
constexpr std::array<std::byte, N> bytes_of(const uint8_t (&v)[N]) {
    std::array<std::byte, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<std::byte>(v[i]);
    return out;
}

// Datatype messages: class and version (version 1 in the high nibble), three bytes of class bit
// fields, the size (4 bytes), then the class's properties.
constexpr uint8_t unsigned_byte[] = {0x10, 0x00, 0x00, 0x00, 1, 0, 0, 0, 0, 0, 8, 0}; // offset 0, precision 8
constexpr auto text_type_bytes = [] {
    // class 9 (variable-length), type 1 (string), padding 0 (null-terminated), character set 1
    // (UTF-8), size 16 (length, collection address, index), base type unsigned 8-bit.
    constexpr uint8_t head[] = {0x19, 0x01, 0x01, 0x00, 16, 0, 0, 0};
    std::array<std::byte, 8 + std::size(unsigned_byte)> out{};
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<std::byte>(head[i]);
    for (size_t i = 0; i < std::size(unsigned_byte); ++i) out[8 + i] = static_cast<std::byte>(unsigned_byte[i]);
    return out;
}();
// class 1, mantissa normalised (0x20), sign bit 63; offset 0, precision 64, exponent at 52 of
// 11 bits, mantissa at 0 of 52 bits, exponent bias 1023.
constexpr auto float64_bytes = bytes_of({0x11, 0x20, 0x3f, 0x00, 8, 0, 0, 0, 0, 0, 64, 0, 52, 11, 0, 52, 0xff, 0x03, 0, 0});
// class 0, signed (0x08); offset 0, precision 64 / 16.
constexpr auto int64_bytes = bytes_of({0x10, 0x08, 0x00, 0x00, 8, 0, 0, 0, 0, 0, 64, 0});
constexpr auto int16_bytes = bytes_of({0x10, 0x08, 0x00, 0x00, 2, 0, 0, 0, 0, 0, 16, 0});
// class 8, 2 members, size 1, base signed 8-bit; the names padded to 8, then the values.
constexpr auto boolean_bytes = bytes_of({0x18, 0x02, 0x00, 0x00, 1,   0,   0,   0,   0x10, 0x08, 0x00, 0x00, 1,
                                         0,    0,    0,    0,    0,   8,   0,   'F', 'A',  'L',  'S',  'E',  0,
                                         0,    0,    'T',  'R',  'U', 'E', 0,   0,   0,    0,    0,    1});
// class 7, type 0 (object reference), size 8.
constexpr auto reference_bytes = bytes_of({0x17, 0x00, 0x00, 0x00, 8, 0, 0, 0});
// version 1, rank 0, no flags, 5 reserved bytes.
constexpr auto scalar_bytes = bytes_of({1, 0, 0, 0, 0, 0, 0, 0});
// version 2, allocation time 3 (incremental: chunked) or 2 (late: contiguous), fill time 2 (if
// set), defined 1, size 0 (the library's default value).
constexpr auto chunked_fill_bytes = bytes_of({2, 3, 2, 1, 0, 0, 0, 0});
constexpr auto contiguous_fill_bytes = bytes_of({2, 2, 2, 1, 0, 0, 0, 0});

// Symbol-table node: "SNOD", version 1, reserved, number of symbols (2), then 2 x leaf K
// entries of 40 bytes: name offset in the local heap (8), object header address (8), cache
// type (4: 0 none, 1 group B-tree and heap in the scratch pad), reserved (4), scratch pad (16).
constexpr size_t symbol_entry_bytes = 40;
// B-tree node (version 1): "TREE", node type (1), level (1), entries used (2), left and right
// sibling (8 each), then keys and children alternating, key first and last.
constexpr size_t btree_prefix_bytes = 24;
// A chunk key: chunk size in bytes (4), filter mask (4), one 8-byte offset per dimension plus
// one for the element (always 0).
constexpr size_t chunk_key_bytes = 4 + 4 + 8 * 2;

} // namespace

void Bytes::put(uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) data_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

void Bytes::f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

void Bytes::text(std::string_view t) {
    const auto* p = reinterpret_cast<const std::byte*>(t.data());
    data_.insert(data_.end(), p, p + t.size());
}

std::span<const std::byte> text_type() noexcept { return text_type_bytes; }
std::span<const std::byte> float64_type() noexcept { return float64_bytes; }
std::span<const std::byte> int64_type() noexcept { return int64_bytes; }
std::span<const std::byte> int16_type() noexcept { return int16_bytes; }
std::span<const std::byte> boolean_type() noexcept { return boolean_bytes; }
std::span<const std::byte> reference_type() noexcept { return reference_bytes; }
std::span<const std::byte> scalar_space() noexcept { return scalar_bytes; }
std::span<const std::byte> default_fill_value(bool contiguous) noexcept {
    return contiguous ? std::span<const std::byte>(contiguous_fill_bytes) : std::span<const std::byte>(chunked_fill_bytes);
}

void put_list_space(Bytes& out, uint64_t count) {
    // version 1, rank 1, flags 1 (maximum given), 5 reserved bytes, size, maximum.
    out.u8(1);
    out.u8(1);
    out.u8(1);
    out.zeros(5);
    out.u64(count);
    out.u64(count);
}

void put_heap_string(Bytes& out, const HeapString& s) {
    out.u32(s.length);
    out.u64(s.collection);
    out.u32(s.index);
}

void ObjectHeader::fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
}

void ObjectHeader::add(MessageType type, std::span<const std::byte> body, uint8_t flags) {
    // A message's size is 16 bits, the number of messages too.
    const size_t size = padded8(body.size());
    if (size > 0xFFFF) fail("an object header message of " + std::to_string(size) + " bytes, above 65535");
    if (count_ == 0xFFFF) fail("more than 65535 messages in one object header");
    if (!ok()) return;
    messages_.u16(static_cast<uint16_t>(type));
    messages_.u16(static_cast<uint16_t>(size));
    messages_.u8(flags);
    messages_.zeros(3);
    messages_.bytes(body);
    messages_.pad8();
    ++count_;
}

void ObjectHeader::add_symbol_table(uint64_t btree, uint64_t heap) {
    Bytes& b = scratch_;
    b.clear();
    b.u64(btree);
    b.u64(heap);
    add(MessageType::symbol_table, b.view());
}

void ObjectHeader::add_attribute(std::string_view name, std::span<const std::byte> type,
                                 std::span<const std::byte> space, std::span<const std::byte> value) {
    if (name.size() + 1 > 0xFFFF || type.size() > 0xFFFF || space.size() > 0xFFFF) {
        fail("the attribute " + std::string(name.substr(0, 64)) + " has a name or type beyond 65535 bytes");
        return;
    }
    Bytes& b = scratch_;
    b.clear();
    b.u8(1); // version
    b.u8(0);
    b.u16(static_cast<uint16_t>(name.size() + 1));
    b.u16(static_cast<uint16_t>(type.size()));
    b.u16(static_cast<uint16_t>(space.size()));
    b.text(name);
    b.u8(0);
    b.pad8();
    b.bytes(type);
    b.pad8();
    b.bytes(space);
    b.pad8();
    b.bytes(value);
    add(MessageType::attribute, b.view());
}

void ObjectHeader::encode(Bytes& out, uint32_t links) const {
    // Checked by the caller (error()): one chunk of messages, its size 32 bits.
    out.u8(1);
    out.u8(0);
    out.u16(count_);
    out.u32(links);
    out.u32(static_cast<uint32_t>(messages_.size()));
    out.u32(0);
    out.bytes(messages_.view());
}

void put_contiguous_layout(Bytes& out, uint64_t address, uint64_t size) {
    // version 3, class 1 (contiguous), the data's address and its size in bytes.
    out.u8(3);
    out.u8(1);
    out.u64(address);
    out.u64(size);
}

void put_chunked_layout(Bytes& out, uint64_t btree, uint32_t chunk_elements, uint32_t element_bytes) {
    // version 3, class 2 (chunked), dimensionality 2 (the dataset's one and the element's),
    // B-tree address, chunk size per dimension (the last the element's size in bytes).
    out.u8(3);
    out.u8(2);
    out.u8(2);
    out.u64(btree);
    out.u32(chunk_elements);
    out.u32(element_bytes);
}

void put_shuffle_deflate(Bytes& out, uint32_t element_bytes, unsigned level) {
    // version 1, 2 filters, 6 reserved; each: id (2), name length with padding (2), flags (2:
    // 1 optional), client values (2), name padded to 8, values (4 each, padded to 8 in all).
    out.u8(1);
    out.u8(2);
    out.zeros(6);
    const auto filter = [&](uint16_t id, std::string_view name, uint32_t value) {
        out.u16(id);
        out.u16(8);
        out.u16(1);
        out.u16(1);
        out.text(name);
        out.zeros(8 - name.size());
        out.u32(value);
        out.u32(0);
    };
    filter(2, "shuffle", element_bytes);
    filter(1, "deflate", level);
}

size_t chunk_btree_bytes() noexcept { return btree_prefix_bytes + 2 * chunk_k * 8 + (2 * chunk_k + 1) * chunk_key_bytes; }

void put_one_chunk_btree(Bytes& out, uint64_t chunk, uint32_t stored_bytes, uint64_t elements,
                         uint32_t element_bytes) {
    const size_t start = out.size();
    const bool empty = chunk == undefined_address;
    out.text("TREE");
    out.u8(1); // raw data chunks
    out.u8(0); // leaf
    out.u16(empty ? 0 : 1);
    out.u64(undefined_address);
    out.u64(undefined_address);
    if (!empty) {
        // The chunk's key: its stored size, no filter skipped, at offset 0.
        out.u32(stored_bytes);
        out.u32(0);
        out.u64(0);
        out.u64(0);
        out.u64(chunk);
        // The key past the last chunk: the chunk's end in each dimension.
        out.u32(0);
        out.u32(0);
        out.u64(elements);
        out.u64(element_bytes);
    }
    out.zeros(chunk_btree_bytes() - (out.size() - start));
}

size_t symbol_node_bytes() noexcept { return 8 + 2 * group_leaf_k * symbol_entry_bytes; }

size_t group_btree_bytes() noexcept { return btree_prefix_bytes + 2 * group_internal_k * 8 + (2 * group_internal_k + 1) * 8; }

} // namespace orv::mth5::h5
