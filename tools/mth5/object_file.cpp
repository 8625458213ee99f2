// Objects appended to a closed HDF5 file.
#include "tools/mth5/object_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "header/fields.h"

namespace orv::mth5 {
namespace {

// append() checks this limit after adding an object, so an object is never split between two
// flushes and the buffer can grow past the limit by the size of the last one.
constexpr size_t buffer_limit_bytes = 1 << 20;     // written out when this much is buffered
constexpr size_t collection_bytes = 16 << 10;      // a global heap collection (at least 4096)
constexpr size_t heap_object_header_bytes = 16;    // index (2), references (2), reserved (4), size (8)
constexpr size_t collection_header_bytes = 16;     // "GCOL", version 1, reserved (3), size (8)
// A 16 KiB collection holds at most (16384 - 16) / 16 = 1023 objects, so this limit matters only
// for collections larger than 1 MiB.
constexpr uint32_t collection_object_limit = 0xFFFF; // indices are 16 bits

// Superblock version 0, as the library writes it:
//   offset  width  field
//   0       8      signature \x89 H D F \r \n \x1a \n
//   8       1      superblock version (0)
//   13      1      size of offsets (8)
//   14      1      size of lengths (8)
//   16      2      group leaf node K
//   18      2      group internal node K
//   24      8      base address (0)
//   40      8      end of file address: the end of the space allocated
constexpr size_t superblock_bytes = 56;
constexpr size_t superblock_version_offset = 8;
constexpr size_t offset_size_offset = 13;
constexpr size_t length_size_offset = 14;
constexpr size_t leaf_k_offset = 16;
constexpr size_t internal_k_offset = 18;
constexpr size_t base_address_offset = 24;
// The one superblock field that is written back, by close().
constexpr size_t end_address_offset = 40;
constexpr unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

// A plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GiB.
bool seek_to(std::FILE* f, uint64_t address) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(address), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(address), SEEK_SET) == 0;
#endif
}

} // namespace

// Closes the stream without flushing buffer_ or updating the superblock. Without a close() before
// it, the file keeps its old end address and whatever was appended lies beyond that.
ObjectFile::~ObjectFile() {
    if (file_ != nullptr) std::fclose(file_);
}

// Keeps the first error, since later ones tend to follow from it. stdio may fail without setting
// errno, and EIO then stands in for the 0.
void ObjectFile::fail_system(const char* what, int error_number) {
    if (!error_.empty()) return;
    error_ = std::string(what) + ": " + std::generic_category().message(error_number != 0 ? error_number : EIO);
}

// Takes over a file the HDF5 library has closed and continues at the end address in its
// superblock. When a check fails the stream stays open until close() or the destructor.
bool ObjectFile::open(const std::filesystem::path& path) {
    errno = 0;
#ifdef _WIN32
    file_ = _wfopen(path.c_str(), L"r+b");
#else
    file_ = std::fopen(path.c_str(), "r+b");
#endif
    if (file_ == nullptr) {
        fail_system("cannot open the HDF5 file again", errno);
        return false;
    }
    // Whole buffers go to the system as they are.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    std::array<std::byte, superblock_bytes> sb{};
    if (std::fread(sb.data(), 1, sb.size(), file_) != sb.size()) {
        fail_system("cannot read the HDF5 file's superblock", errno);
        return false;
    }
    const std::span<const std::byte> b(sb);
    // The encoder depends on each of these values: addresses and lengths are written as 8 bytes, a
    // base address of 0 makes HDF5 addresses equal to file offsets, and readers derive the size of
    // symbol-table and B-tree nodes from the two K values.
    const bool expected = std::memcmp(sb.data(), signature, sizeof signature) == 0 &&
                          std::to_integer<int>(sb[superblock_version_offset]) == 0 &&
                          std::to_integer<int>(sb[offset_size_offset]) == 8 &&
                          std::to_integer<int>(sb[length_size_offset]) == 8 &&
                          get_uint16(b, leaf_k_offset) == h5::group_leaf_k &&
                          get_uint16(b, internal_k_offset) == h5::group_internal_k && get_int64(b, base_address_offset) == 0;
    if (!expected) {
        error_ = "the HDF5 library wrote a superblock other than version 0 with its default sizes";
        return false;
    }
    end_ = static_cast<uint64_t>(get_int64(b, end_address_offset));
    buffer_start_ = end_;
    // C requires a positioning call between reading and writing on an update stream, so the
    // position after the fread must not count as known.
    file_position_ = h5::undefined_address; // the next write seeks
    buffer_.reserve(buffer_limit_bytes + (1 << 20));
    return true;
}

// Overwrites bytes that append() has already reserved, wherever they are now. The range must end
// at or before end_, because the memcpy does not grow the buffer. With buffer_start_ 1000, 300
// bytes for address 900 split into 100 written to the file and 200 copied to the buffer's start.
void ObjectFile::write_at(uint64_t address, std::span<const std::byte> bytes) {
    if (!ok() || bytes.empty()) return;
    // The part before the buffer goes to the file where it belongs, the rest into the buffer.
    if (address < buffer_start_) {
        const size_t direct = static_cast<size_t>(std::min<uint64_t>(bytes.size(), buffer_start_ - address));
        errno = 0;
        if ((file_position_ != address && !seek_to(file_, address)) ||
            std::fwrite(bytes.data(), 1, direct, file_) != direct) {
            file_position_ = h5::undefined_address;
            fail_system("cannot write the HDF5 file", errno);
            return;
        }
        file_position_ = address + direct;
        address += direct;
        bytes = bytes.subspan(direct);
    }
    if (bytes.empty()) return;
    std::memcpy(buffer_.data() + (address - buffer_start_), bytes.data(), bytes.size());
}

// Writes the buffer at buffer_start_ and moves that forward, so that buffer_start_ +
// buffer_.size() equals end_ before and after. Consecutive flushes need no seek unless write_at()
// has moved the file position in between.
void ObjectFile::flush_buffer() {
    if (!ok() || buffer_.empty()) return;
    errno = 0;
    if ((file_position_ != buffer_start_ && !seek_to(file_, buffer_start_)) ||
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        file_position_ = h5::undefined_address;
        fail_system("cannot write the HDF5 file", errno);
        return;
    }
    buffer_start_ += buffer_.size();
    file_position_ = buffer_start_;
    buffer_.clear();
}

// Places an object at next_address() and returns that address. Callers rely on this: they compute
// addresses inside an object from next_address() before appending it, which holds only if nothing
// else is appended in between. After a failure the address is meaningless, so ok() has to be
// checked.
uint64_t ObjectFile::append(std::span<const std::byte> bytes) {
    const uint64_t address = next_address();
    if (!ok()) return address;
    // Fills the gap between end_ and the object's address, keeping buffer offsets and file
    // addresses in step.
    buffer_.resize(buffer_.size() + static_cast<size_t>(address - end_));
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    end_ = address + bytes.size();
    if (buffer_.size() >= buffer_limit_bytes) flush_buffer();
    return address;
}

// An error from building the header surfaces here and becomes the file's error, after which
// nothing more is written. `links` is the reference count handed to the encoder.
uint64_t ObjectFile::append_header(const h5::ObjectHeader& header, uint32_t links) {
    if (!header.ok() && error_.empty()) error_ = header.error();
    if (header.size() > 0xFFFFFFFF && error_.empty()) error_ = "an object header beyond 4 GiB";
    if (!ok()) return next_address();
    scratch_.clear();
    header.encode(scratch_, links);
    return append(scratch_.view());
}

// Completes the open collection and writes it over the space put_string() reserved. It must run
// before the last flush, or the strings of that collection would stay zeros in the file.
void ObjectFile::finish_collection() {
    if (collection_ == h5::undefined_address) return;
    // The rest of the collection is one free-space object (index 0, its size counting its own
    // header), or bytes too few for one.
    const size_t rest = collection_bytes_ - heap_.size();
    // With 16000 of 16384 bytes used, rest is 384: the free object states 384, and 368 zeros
    // follow its 16-byte header. Sizes here are multiples of 8, so a remainder too small for a
    // header is 8 bytes or none.
    if (rest >= heap_object_header_bytes) {
        heap_.u16(0);
        heap_.u16(0);
        heap_.u32(0);
        heap_.u64(rest);
    }
    heap_.zeros(collection_bytes_ - heap_.size());
    write_at(collection_, heap_.view());
    collection_ = h5::undefined_address;
}

// Stores a text in the open global heap collection and returns where an attribute finds it. The
// bytes stay in heap_ until finish_collection(). A call may append a new collection and so change
// next_address().
h5::HeapString ObjectFile::put_string(std::string_view text) {
    // A text of 5 bytes needs 16 + 8 = 24 bytes; the object's size field still holds 5.
    const size_t need = heap_object_header_bytes + h5::padded8(text.size());
    if (collection_ == h5::undefined_address || heap_.size() + need > collection_bytes_ ||
        collection_objects_ == collection_object_limit) {
        finish_collection();
        // A text too long for the usual size gets a collection that fits it exactly: 20000 bytes
        // need 20016, which makes a collection of 20032, and the next text starts another.
        collection_bytes_ = std::max(collection_bytes, collection_header_bytes + need);
        heap_.clear();
        heap_.text("GCOL");
        heap_.u8(1);
        heap_.zeros(3);
        heap_.u64(collection_bytes_);
        collection_objects_ = 0;
        // Reserved now, filled in when full.
        scratch_.clear();
        scratch_.zeros(collection_bytes_);
        // Appending zeros fixes the collection's address at once, so headers can refer to its
        // strings and other objects can follow it. The zeros may have reached the file before the
        // contents are ready, which is why write_at() handles both places.
        collection_ = append(scratch_.view());
    }
    // Counting starts at 1 because index 0 marks free space.
    const uint32_t index = ++collection_objects_;
    heap_.u16(static_cast<uint16_t>(index));
    heap_.u16(0);
    heap_.u32(0);
    heap_.u64(text.size());
    heap_.text(text);
    heap_.pad8();
    return {static_cast<uint32_t>(text.size()), collection_, index};
}

// Writes a group's local heap, symbol-table nodes and B-tree, in that order, because each refers
// to addresses of the one before. The group's own object header is not written here; it needs the
// returned addresses. Names must be distinct, as duplicates are not detected.
GroupAddresses ObjectFile::append_symbol_table(std::vector<h5::GroupEntry> entries) {
    // Readers find a name by binary search in byte order, so unsorted entries would be in the file
    // but could not be looked up.
    std::sort(entries.begin(), entries.end(),
              [](const h5::GroupEntry& a, const h5::GroupEntry& b) { return a.name < b.name; });
    GroupAddresses out;

    // The local heap: "HEAP", version 0, reserved (3), data size (8), offset of the first free
    // block (8; 1 for none), data address (8), then the data: the empty name at 0 and every
    // name null-terminated, each padded to 8.
    constexpr size_t heap_prefix_bytes = 32;
    constexpr uint64_t no_free_block = 1;
    // For "ex" and "ey" the offsets are 8 and 16, since each name takes 3 bytes with its null and
    // is padded to 8, and data_bytes ends at 24.
    std::vector<uint64_t> offsets(entries.size());
    size_t data_bytes = 8;
    for (size_t i = 0; i < entries.size(); ++i) {
        offsets[i] = data_bytes;
        data_bytes += h5::padded8(entries[i].name.size() + 1);
    }
    h5::Bytes b;
    const uint64_t heap = next_address();
    b.text("HEAP");
    b.u8(0);
    b.zeros(3);
    b.u64(data_bytes);
    b.u64(no_free_block);
    b.u64(heap + heap_prefix_bytes);
    b.zeros(8);
    for (const h5::GroupEntry& e : entries) {
        b.text(e.name);
        b.u8(0);
        b.pad8();
    }
    out.heap = append(b.view());

    // Symbol-table nodes of up to 2 x leaf K entries, back to back.
    const size_t per_node = 2 * h5::group_leaf_k;
    // The keys bound a child's names: greater than the left one, up to and including the right
    // one. With a leaf K of 4, 20 entries make nodes of 8, 8 and 4, and the second has the keys
    // offsets[7] and offsets[15].
    struct Child {
        uint64_t address;
        uint64_t left_key;  // heap offset of the name before the child's first ("" for the first)
        uint64_t right_key; // heap offset of the child's last name
    };
    std::vector<Child> level;
    const uint64_t nodes_start = next_address();
    b.clear();
    for (size_t first = 0; first < entries.size(); first += per_node) {
        const size_t n = std::min(per_node, entries.size() - first);
        const size_t start = b.size();
        b.text("SNOD");
        b.u8(1);
        b.u8(0);
        b.u16(static_cast<uint16_t>(n));
        for (size_t i = first; i < first + n; ++i) {
            const h5::GroupEntry& e = entries[i];
            // An entry with a B-tree address is a group. Cache type 1 then puts its B-tree and
            // heap addresses into the 16-byte scratch space, so a reader can enter it without
            // reading its header; other entries leave that space zero.
            const bool group = e.btree != h5::undefined_address;
            b.u64(offsets[i]);
            b.u64(e.object);
            b.u32(group ? 1 : 0);
            b.u32(0);
            b.u64(group ? e.btree : 0);
            b.u64(group ? e.heap : 0);
        }
        // Nodes have a fixed size on disk however few entries they hold.
        b.zeros(h5::symbol_node_bytes() - (b.size() - start));
        level.push_back({nodes_start + start, first == 0 ? 0 : offsets[first - 1], offsets[first + n - 1]});
    }
    if (!entries.empty()) append(b.view());

    // B-tree nodes of up to 2 x internal K children, level by level up to one root; an empty
    // group has a root of no entries.
    const size_t per_btree = 2 * h5::group_internal_k;
    unsigned depth = 0;
    // The body runs at least once, which gives an empty group its root. With an internal K of 16,
    // 40 symbol-table nodes make two nodes of 32 and 8 children at depth 0, then a root at depth
    // 1.
    do {
        const size_t count = std::max<size_t>(1, (level.size() + per_btree - 1) / per_btree);
        const uint64_t base = next_address();
        std::vector<Child> parents;
        b.clear();
        for (size_t k = 0; k < count; ++k) {
            const size_t first = k * per_btree;
            const size_t n = std::min(per_btree, level.size() - std::min(level.size(), first));
            const size_t start = b.size();
            b.text("TREE");
            b.u8(0); // group nodes
            b.u8(static_cast<uint8_t>(depth));
            b.u16(static_cast<uint16_t>(n));
            // Left and right siblings, undefined at the ends of a level. Equal node sizes allow
            // the right one's address to be computed before that node exists.
            b.u64(k == 0 ? h5::undefined_address : base + (k - 1) * h5::group_btree_bytes());
            b.u64(k + 1 == count ? h5::undefined_address : base + (k + 1) * h5::group_btree_bytes());
            // A node of n children has n + 1 keys: this one, then one after each child.
            b.u64(n > 0 ? level[first].left_key : 0);
            for (size_t i = first; i < first + n; ++i) {
                b.u64(level[i].address);
                b.u64(level[i].right_key);
            }
            b.zeros(h5::group_btree_bytes() - (b.size() - start));
            parents.push_back({base + start, n > 0 ? level[first].left_key : 0, n > 0 ? level[first + n - 1].right_key : 0});
        }
        // Overwritten for each level; the last one is a single node, so its address is the root's.
        out.btree = append(b.view());
        level = std::move(parents);
        ++depth;
    } while (level.size() > 1);
    return out;
}

// The order matters: the open collection, then the buffer, and the superblock last. If an earlier
// write failed, write_at() does nothing and the old end address stays. The stream is closed in
// either case, and a second call only reports the state.
bool ObjectFile::close() {
    if (file_ == nullptr) return ok();
    finish_collection();
    flush_buffer();
    // The space the objects take is now the file's.
    h5::Bytes end;
    end.u64(end_);
    write_at(end_address_offset, end.view());
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int flush_error = errno;
    const bool closed = std::fclose(file_) == 0;
    const int close_error = errno;
    file_ = nullptr;
    if (!flushed) fail_system("cannot write the HDF5 file", flush_error);
    if (!closed) fail_system("cannot close the HDF5 file", close_error);
    return ok();
}

// The text goes to the global heap and the header receives only its length, collection address and
// index.
void AttributeWriter::text(std::string_view key, std::string_view value) {
    value_.clear();
    h5::put_heap_string(value_, file_.put_string(value));
    header_.add_attribute(key, h5::text_type(), h5::scalar_space(), value_.view());
}

void AttributeWriter::texts(std::string_view key, std::span<const std::string> values) {
    value_.clear();
    // The list may run over into a new collection halfway, which works because each element
    // carries its own collection address.
    for (const std::string& v : values) h5::put_heap_string(value_, file_.put_string(v));
    space_.clear();
    h5::put_list_space(space_, values.size());
    header_.add_attribute(key, h5::text_type(), space_.view(), value_.view());
}

void AttributeWriter::number(std::string_view key, double value) {
    value_.clear();
    value_.f64(value);
    header_.add_attribute(key, h5::float64_type(), h5::scalar_space(), value_.view());
}

void AttributeWriter::integer(std::string_view key, int64_t value) {
    value_.clear();
    // The cast keeps the two's complement bits, so negative values survive.
    value_.u64(static_cast<uint64_t>(value));
    header_.add_attribute(key, h5::int64_type(), h5::scalar_space(), value_.view());
}

void AttributeWriter::bools(std::string_view key, std::span<const bool> values) {
    value_.clear();
    for (const bool b : values) value_.u8(b ? 1 : 0);
    space_.clear();
    h5::put_list_space(space_, values.size());
    header_.add_attribute(key, h5::boolean_type(), space_.view(), value_.view());
}

// Stores the address the header itself will get, and returns it. This is right only if
// append_header() for this header is the next append. Text attributes therefore have to be added
// before it, as put_string() may append a collection and move the header.
uint64_t AttributeWriter::self_reference(std::string_view key) {
    const uint64_t address = file_.next_address();
    value_.clear();
    value_.u64(address);
    header_.add_attribute(key, h5::reference_type(), h5::scalar_space(), value_.view());
    return address;
}

} // namespace orv::mth5
