// A thin layer over the HDF5 C library for what the library writes of an MTH5 file: groups,
// attributes (variable-length UTF-8 strings, numbers, booleans as h5py writes them, object
// references), extendible compound tables and hard links to objects appended without it. Every failure is
// kept as one line of text taken from HDF5's error stack; after the first failure the
// other calls do nothing, so a writer checks once, at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hdf5.h>

namespace orv::mth5 {

// An HDF5 identifier that is closed with the function that fits its kind.
class Handle {
public:
    Handle() = default;
    explicit Handle(hid_t id) noexcept : id_(id) {}
    Handle(Handle&& other) noexcept : id_(other.id_) { other.id_ = H5I_INVALID_HID; }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    [[nodiscard]] hid_t id() const noexcept { return id_; }
    [[nodiscard]] bool valid() const noexcept { return id_ >= 0; }
    // -> false when HDF5 reports a failure while closing
    bool close() noexcept;

private:
    hid_t id_ = H5I_INVALID_HID;
};

// One compound table column: name, HDF5 file type (owned by the caller) and byte offset
// inside a packed row.
struct Column {
    const char* name;
    hid_t type;
    size_t offset;
};

class Hdf5File {
public:
    Hdf5File();
    ~Hdf5File();
    Hdf5File(const Hdf5File&) = delete;
    Hdf5File& operator=(const Hdf5File&) = delete;

    // Creates the file at `path`, a UTF-8 path on Windows and the bytes of the path elsewhere,
    // exclusively: it fails when anything has that name. Objects are written in the oldest
    // format that holds them, which every HDF5 reader knows. -> false on failure (see error()),
    // or when the name is taken (name_taken(), and no failure is kept: create may be called
    // again with another name)
    bool create(const std::string& path);
    [[nodiscard]] bool name_taken() const noexcept { return name_taken_; }
    // Opens the file at `path` again, to write more. -> false on failure
    bool open(const std::string& path);
    // Flushes and closes. -> false when anything failed, now or before
    bool close();

    [[nodiscard]] bool ok() const noexcept { return error_.empty(); }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    [[nodiscard]] hid_t root() const noexcept { return file_.id(); }
    // A group below `parent`, named in UTF-8. -> an invalid handle after a failure
    Handle create_group(hid_t parent, std::string_view name);
    Handle open_group(hid_t parent, std::string_view name);
    Handle open_dataset(hid_t parent, std::string_view name);
    // A hard link named `name` in `parent` to the object whose header is at `address`.
    void link_object(uint64_t address, hid_t parent, std::string_view name);

    // Attributes of `object` (a file, group or dataset), each named by its full dotted key.
    void put_text(hid_t object, std::string_view key, std::string_view value);
    void put_texts(hid_t object, std::string_view key, std::span<const std::string> values);
    void put_double(hid_t object, std::string_view key, double value);
    void put_integer(hid_t object, std::string_view key, int64_t value);
    void put_bools(hid_t object, std::string_view key, std::span<const bool> values);
    // An object reference to the object itself, as MTH5 keeps it in "hdf5_reference".
    void put_self_reference(hid_t object, std::string_view key);
    // An object reference to `object` as the file stores it (H5T_STD_REF_OBJ: its header
    // address), for a table row. -> 0 after a failure
    uint64_t reference_to(hid_t object);

    // The test oracle's channel: a one-dimensional dataset of `values.size()` little-endian int16
    // values, stored plain and contiguous at `deflate_level` 0, or in one chunk, deflated at
    // 1 .. 9 with the byte shuffle.
    Handle write_int16(hid_t parent, std::string_view name, std::span<const int16_t> values, int deflate_level);

    // An extendible, chunked table of packed rows of `row_bytes` bytes.
    Handle create_table(hid_t parent, std::string_view name, std::span<const Column> columns, size_t row_bytes,
                        size_t chunk_rows);
    // Writes `rows` (a whole number of packed rows) after the `written` rows already there.
    void append_rows(hid_t table, std::span<const Column> columns, size_t row_bytes, std::span<const std::byte> rows,
                     uint64_t written);

    // Writes `rows` as the file stores them (the table's own types, unfiltered, chunks of
    // `chunk_rows`) after the `written` rows already there, a whole number of chunks: the
    // library neither converts nor reads them.
    void write_stored_rows(hid_t table, size_t row_bytes, size_t chunk_rows, std::span<const std::byte> rows,
                           uint64_t written);

    // Types for table columns: fixed-length byte strings (null-padded, as numpy's "S" type),
    // little-endian numbers, the boolean enum and object references.
    hid_t fixed_text_type(size_t bytes);
    [[nodiscard]] hid_t bool_type() const noexcept { return bool_type_.id(); }

    // Records a failure of the caller's own, with HDF5's last error message.
    void fail(std::string_view what);

private:
    Handle access_plist();
    Handle list_space(size_t count);
    void write_attribute(hid_t object, std::string_view key, hid_t file_type, hid_t memory_type, hid_t space,
                         const void* data, bool empty);

    Handle file_;
    Handle text_type_;  // variable-length UTF-8 string
    Handle bool_type_;  // enum of int8: FALSE 0, TRUE 1 (what h5py writes for numpy bool)
    Handle link_plist_; // link names in UTF-8
    Handle scalar_;     // the dataspace of every single-valued attribute
    Handle group_plist_;
    std::vector<Handle> fixed_types_;
    std::vector<std::byte> chunk_;
    std::string error_;
    bool name_taken_ = false; // the last create found its name taken
};

// The attributes of an object written through the library, under the names of the encoder's
// AttributeWriter (object_file.h), so that the writer lists them once for both: the test
// oracle's way of writing a station.
class OracleAttributes {
public:
    OracleAttributes(Hdf5File& file, hid_t object) : file_(file), object_(object) {}

    void text(std::string_view key, std::string_view value) { file_.put_text(object_, key, value); }
    void texts(std::string_view key, std::span<const std::string> values) { file_.put_texts(object_, key, values); }
    void number(std::string_view key, double value) { file_.put_double(object_, key, value); }
    void integer(std::string_view key, int64_t value) { file_.put_integer(object_, key, value); }
    void bools(std::string_view key, std::span<const bool> values) { file_.put_bools(object_, key, values); }
    void self_reference(std::string_view key) { file_.put_self_reference(object_, key); }

private:
    Hdf5File& file_;
    hid_t object_;
};

} // namespace orv::mth5
