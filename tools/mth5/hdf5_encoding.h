// Byte encodings of the HDF5 file format's first object versions, for the objects this program
// writes itself (the runs of a station): version-1 object headers and their messages, old-style
// groups (a version-1 B-tree of symbol-table nodes over a local heap), contiguous datasets and
// chunked datasets of one chunk indexed by a version-1 B-tree, and global heap collections holding variable-length
// strings. Everything little-endian, with 8-byte offsets and lengths (superblock version 0, as
// the HDF5 library writes it with its default sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::mth5::h5 {

inline constexpr uint64_t undefined_address = ~uint64_t{0};
// The B-tree sizes of a superblock with the library's defaults: symbol-table nodes of 2 x 4
// entries, group B-tree nodes of 2 x 16 children, chunk B-tree nodes of 2 x 32 children.
inline constexpr unsigned group_leaf_k = 4;
inline constexpr unsigned group_internal_k = 16;
inline constexpr unsigned chunk_k = 32;

// Bytes built from little-endian fields.
class Bytes {
public:
    void u8(uint8_t v) { data_.push_back(static_cast<std::byte>(v)); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void f64(double v);
    void bytes(std::span<const std::byte> b) { data_.insert(data_.end(), b.begin(), b.end()); }
    void text(std::string_view t);
    void zeros(size_t n) { data_.resize(data_.size() + n); }
    // Zeros up to the next multiple of 8.
    void pad8() { zeros((8 - data_.size() % 8) % 8); }

    [[nodiscard]] size_t size() const noexcept { return data_.size(); }
    [[nodiscard]] std::span<const std::byte> view() const noexcept { return data_; }
    void clear() noexcept { data_.clear(); }

private:
    void put(uint64_t v, unsigned width);
    std::vector<std::byte> data_;
};

[[nodiscard]] constexpr size_t padded8(size_t n) noexcept { return (n + 7) / 8 * 8; }

// Datatype message bodies.
//   text:      variable-length string, UTF-8, null-terminated, of unsigned bytes (class 9)
//   float64:   IEEE double, little-endian (class 1)
//   int64, int16: signed two's complement, little-endian (class 0)
//   boolean:   enum of int8 {FALSE 0, TRUE 1}, as h5py writes numpy's bool (class 8)
//   reference: object reference, 8 bytes (class 7)
[[nodiscard]] std::span<const std::byte> text_type() noexcept;
[[nodiscard]] std::span<const std::byte> float64_type() noexcept;
[[nodiscard]] std::span<const std::byte> int64_type() noexcept;
[[nodiscard]] std::span<const std::byte> int16_type() noexcept;
[[nodiscard]] std::span<const std::byte> boolean_type() noexcept;
[[nodiscard]] std::span<const std::byte> reference_type() noexcept;

// Dataspace message bodies (version 1): a scalar, or one dimension of `count` with the same
// maximum.
[[nodiscard]] std::span<const std::byte> scalar_space() noexcept;
void put_list_space(Bytes& out, uint64_t count);

// A variable-length string's value in an attribute: its length in bytes, the collection's
// address and the object's index in it.
struct HeapString {
    uint32_t length = 0;
    uint64_t collection = undefined_address;
    uint32_t index = 0;
};
void put_heap_string(Bytes& out, const HeapString& s);

// Object header message types used here.
enum class MessageType : uint16_t {
    dataspace = 0x0001,
    datatype = 0x0003,
    fill_value = 0x0005,
    layout = 0x0008,
    filter_pipeline = 0x000B,
    attribute = 0x000C,
    symbol_table = 0x0011,
};

// A version-1 object header: the messages in one chunk, in the order added. A message beyond
// what the format's fields hold is not added and error() says so (the header must not then be
// written).
//
//   offset  width  field
//   0       1      version (1)
//   1       1      reserved
//   2       2      number of messages
//   4       4      object reference count (hard links to it)
//   8       4      size of the messages that follow
//   12      4      reserved (the messages start 8-aligned)
//   16      ...    messages: type (2), size (2), flags (1), reserved (3), body padded to 8
class ObjectHeader {
public:
    void add(MessageType type, std::span<const std::byte> body, uint8_t flags = 0);
    // The symbol table message of an old-style group: its B-tree and its local heap.
    void add_symbol_table(uint64_t btree, uint64_t heap);
    // An attribute message (version 1): name (null-terminated), datatype, dataspace and value,
    // each padded to 8 bytes but the value.
    void add_attribute(std::string_view name, std::span<const std::byte> type, std::span<const std::byte> space,
                       std::span<const std::byte> value);
    // The header with `links` hard links to it.
    void encode(Bytes& out, uint32_t links) const;
    void clear() noexcept {
        messages_.clear();
        count_ = 0;
        error_.clear();
    }
    [[nodiscard]] bool ok() const noexcept { return error_.empty(); }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }
    [[nodiscard]] size_t size() const noexcept { return 16 + messages_.size(); }

private:
    void fail(std::string what);
    Bytes messages_;
    std::string error_;
    uint16_t count_ = 0;
    Bytes scratch_;
};

// Datatype and fill value message flags: the message does not change.
inline constexpr uint8_t constant_message = 1;

// The layout message body (version 3) of a contiguous dataset of `size` bytes at `address`
// (undefined_address and 0 for one of no elements, as the library leaves it).
void put_contiguous_layout(Bytes& out, uint64_t address, uint64_t size);
// The layout message body (version 3) of a chunked one-dimensional dataset of `chunk_elements`
// elements of `element_bytes`, indexed by the B-tree at `btree`.
void put_chunked_layout(Bytes& out, uint64_t btree, uint32_t chunk_elements, uint32_t element_bytes);
// The fill value message body (version 2) the library writes with its defaults: space
// allocated late for a contiguous dataset, incrementally for a chunked one, the fill value
// written only when one is set, and the default value.
[[nodiscard]] std::span<const std::byte> default_fill_value(bool contiguous) noexcept;
// The filter pipeline message body (version 1): the byte shuffle of `element_bytes` then
// deflate at `level`, both optional, as the library's H5Pset_shuffle and H5Pset_deflate set them.
void put_shuffle_deflate(Bytes& out, uint32_t element_bytes, unsigned level);

// A chunk B-tree node (type 1, level 0) holding one chunk of `stored_bytes` at `chunk` for a
// one-dimensional dataset of `elements` elements of `element_bytes` (none for `chunk`
// undefined_address); the node has the full size the chunk B-tree K gives it, zeros after the
// entry.
void put_one_chunk_btree(Bytes& out, uint64_t chunk, uint32_t stored_bytes, uint64_t elements,
                         uint32_t element_bytes);
[[nodiscard]] size_t chunk_btree_bytes() noexcept;

// One entry of an old-style group, as its symbol-table node holds it.
struct GroupEntry {
    std::string_view name;        // bytes, unique in the group
    uint64_t object = undefined_address;
    // For a member that is itself an old-style group: its B-tree and local heap, cached in
    // the entry's scratch pad as the library caches them.
    uint64_t btree = undefined_address;
    uint64_t heap = undefined_address;
};

// The sizes of an old-style group's parts.
[[nodiscard]] size_t symbol_node_bytes() noexcept;  // a symbol-table node of 2 x leaf K entries
[[nodiscard]] size_t group_btree_bytes() noexcept;  // a group B-tree node of 2 x internal K children

} // namespace orv::mth5::h5
