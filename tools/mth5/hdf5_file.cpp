// The HDF5 layer of the MTH5 writer.
#include "tools/mth5/hdf5_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orv::mth5 {
namespace {

// The most telling line of HDF5's error stack: the system's own message where a system call
// failed ("No space left on device"), else the description where the error was detected.
herr_t collect_error(unsigned n, const H5E_error2_t* e, void* data) {
    auto& text = *static_cast<std::string*>(data);
    const std::string desc = e->desc != nullptr ? e->desc : "";
    const size_t mark = desc.find("error message = '");
    if (mark != std::string::npos) {
        const size_t start = mark + std::strlen("error message = '");
        const size_t end = desc.find('\'', start);
        text = desc.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return 1; // stop: nothing below says more
    }
    if (n == 0) text = desc;
    return 0;
}

// Whether a system call under HDF5's last error failed with `error_number` (the file drivers
// say "errno = N" in their message).
herr_t find_errno(unsigned, const H5E_error2_t* e, void* data) {
    auto& [wanted, found] = *static_cast<std::pair<std::string, bool>*>(data);
    if (e->desc != nullptr && std::strstr(e->desc, wanted.c_str()) != nullptr) found = true;
    return 0;
}

bool error_names_errno(int error_number) {
    std::pair<std::string, bool> search{"errno = " + std::to_string(error_number) + ",", false};
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, find_errno, &search);
    return search.second;
}

std::string hdf5_error_text() {
    std::string text;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, collect_error, &text);
    H5Eclear2(H5E_DEFAULT);
    return text.empty() ? "HDF5 reported an error" : text;
}

} // namespace

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        close();
        id_ = other.id_;
        other.id_ = H5I_INVALID_HID;
    }
    return *this;
}

bool Handle::close() noexcept {
    if (id_ < 0) return true;
    herr_t status = 0;
    switch (H5Iget_type(id_)) {
    case H5I_FILE: status = H5Fclose(id_); break;
    case H5I_GROUP: status = H5Gclose(id_); break;
    case H5I_DATASET: status = H5Dclose(id_); break;
    case H5I_DATATYPE: status = H5Tclose(id_); break;
    case H5I_DATASPACE: status = H5Sclose(id_); break;
    case H5I_ATTR: status = H5Aclose(id_); break;
    case H5I_GENPROP_LST: status = H5Pclose(id_); break;
    default: status = H5Idec_ref(id_) < 0 ? -1 : 0; break;
    }
    id_ = H5I_INVALID_HID;
    return status >= 0;
}

Hdf5File::Hdf5File() {
    // No clean-up at exit: after a failed close (a full disk) the library's own would try the
    // file again and crash; every file is closed here, and a file that fails to close is let go.
    H5dont_atexit();
    // Errors are reported through error(), never printed by the library.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    text_type_ = Handle(H5Tcopy(H5T_C_S1));
    H5Tset_size(text_type_.id(), H5T_VARIABLE);
    H5Tset_cset(text_type_.id(), H5T_CSET_UTF8);
    bool_type_ = Handle(H5Tenum_create(H5T_NATIVE_INT8));
    const int8_t false_value = 0;
    const int8_t true_value = 1;
    H5Tenum_insert(bool_type_.id(), "FALSE", &false_value);
    H5Tenum_insert(bool_type_.id(), "TRUE", &true_value);
    link_plist_ = Handle(H5Pcreate(H5P_LINK_CREATE));
    H5Pset_char_encoding(link_plist_.id(), H5T_CSET_UTF8);
    scalar_ = Handle(H5Screate(H5S_SCALAR));
    // No modification times in the object headers: smaller headers, and the same bytes for the
    // same recordings.
    group_plist_ = Handle(H5Pcreate(H5P_GROUP_CREATE));
    H5Pset_obj_track_times(group_plist_.id(), false);
    if (!text_type_.valid() || !bool_type_.valid() || !link_plist_.valid() || !scalar_.valid() || !group_plist_.valid())
        fail("setting up the HDF5 types");
}

Hdf5File::~Hdf5File() {
    fixed_types_.clear();
    file_.close();
}

void Hdf5File::fail(std::string_view what) {
    if (!error_.empty()) return;
    error_ = std::string(what) + ": " + hdf5_error_text();
}

Handle Hdf5File::access_plist() {
    Handle access(H5Pcreate(H5P_FILE_ACCESS));
    // The oldest object formats, which every HDF5 reader knows.
    H5Pset_libver_bounds(access.id(), H5F_LIBVER_EARLIEST, H5F_LIBVER_V18);
    // Closing the file fails while any of its objects is open: a leaked id would otherwise keep
    // the file open past close(), and its late close would write the end of the file as the
    // library knew it, over the objects appended in between.
    H5Pset_fclose_degree(access.id(), H5F_CLOSE_SEMI);
    // The library's metadata blocks stay at its default size: a larger block leaves its unused
    // part as zeros in the file. A metadata cache of a fixed 2 MiB: what the library writes is
    // written once and hardly read back.
    H5AC_cache_config_t cache{};
    cache.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Pget_mdc_config(access.id(), &cache) >= 0) {
        cache.set_initial_size = true;
        cache.initial_size = 2 << 20;
        cache.min_size = 2 << 20;
        cache.max_size = 2 << 20;
        cache.incr_mode = H5C_incr__off;
        cache.flash_incr_mode = H5C_flash_incr__off;
        cache.decr_mode = H5C_decr__off;
        H5Pset_mdc_config(access.id(), &cache);
    }
    return access;
}

bool Hdf5File::create(const std::string& path) {
    name_taken_ = false;
    if (!ok()) return false;
    Handle access = access_plist();
    // Exclusive: the file made here is the one written, never one that a name led to.
    file_ = Handle(H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access.id()));
    if (file_.valid()) return true;
    if (error_names_errno(EEXIST)) {
        name_taken_ = true;
        H5Eclear2(H5E_DEFAULT);
        return false;
    }
    fail("cannot create the HDF5 file");
    return false;
}

bool Hdf5File::open(const std::string& path) {
    if (!ok()) return false;
    Handle access = access_plist();
    file_ = Handle(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.id()));
    if (!file_.valid()) fail("cannot open the HDF5 file again");
    return ok();
}

bool Hdf5File::close() {
    if (file_.valid()) {
        // The descriptor under the file (the sec2 driver's int), to let go of it if closing fails.
        void* handle = nullptr;
        const int descriptor = H5Fget_vfd_handle(file_.id(), H5P_DEFAULT, &handle) >= 0 && handle != nullptr
                                   ? *static_cast<int*>(handle)
                                   : -1;
        if (H5Fflush(file_.id(), H5F_SCOPE_LOCAL) < 0) fail("cannot write the HDF5 file");
        if (!file_.close()) {
            fail("cannot close the HDF5 file");
            // The library keeps a file it could not write out open; the caller removes it.
#ifdef _WIN32
            if (descriptor >= 0) _close(descriptor);
#else
            if (descriptor >= 0) ::close(descriptor);
#endif
        }
    }
    return ok();
}

Handle Hdf5File::create_group(hid_t parent, std::string_view name) {
    if (!ok()) return Handle();
    const std::string n(name);
    Handle group(H5Gcreate2(parent, n.c_str(), link_plist_.id(), group_plist_.id(), H5P_DEFAULT));
    if (!group.valid()) fail("cannot create the group " + n);
    return group;
}

Handle Hdf5File::open_group(hid_t parent, std::string_view name) {
    if (!ok()) return Handle();
    const std::string n(name);
    Handle group(H5Gopen2(parent, n.c_str(), H5P_DEFAULT));
    if (!group.valid()) fail("cannot open the group " + n);
    return group;
}

Handle Hdf5File::open_dataset(hid_t parent, std::string_view name) {
    if (!ok()) return Handle();
    const std::string n(name);
    Handle set(H5Dopen2(parent, n.c_str(), H5P_DEFAULT));
    if (!set.valid()) fail("cannot open the dataset " + n);
    return set;
}

// HDF5 1.12 replaced the object addresses of its calls by tokens, and the 8-byte object
// references by a larger opaque one, keeping the older calls as deprecated (the library can be
// built without them). An object reference of the file format (H5T_STD_REF_OBJ) still holds
// the object's header address. Before 1.12 the calls by address are the library's own.
namespace {

hid_t open_object_at(hid_t file, uint64_t address) {
#if H5_VERSION_GE(1, 12, 0)
    H5O_token_t token{};
    if (H5VLnative_addr_to_token(file, static_cast<haddr_t>(address), &token) < 0) return H5I_INVALID_HID;
    return H5Oopen_by_token(file, token);
#else
    return H5Oopen_by_addr(file, static_cast<haddr_t>(address));
#endif
}

// -> false on failure
bool reference_bytes(hid_t file, hid_t object, uint64_t& out) {
    static_assert(sizeof(haddr_t) == sizeof(uint64_t));
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info{};
    haddr_t address = HADDR_UNDEF;
    if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0 || H5VLnative_token_to_addr(file, info.token, &address) < 0)
        return false;
    out = address;
    return true;
#else
    (void)file;
    return H5Rcreate(&out, object, ".", H5R_OBJECT, -1) >= 0;
#endif
}

} // namespace

void Hdf5File::link_object(uint64_t address, hid_t parent, std::string_view name) {
    if (!ok()) return;
    const std::string n(name);
    const hid_t object = open_object_at(file_.id(), address);
    const bool linked = object >= 0 && H5Olink(object, parent, n.c_str(), link_plist_.id(), H5P_DEFAULT) >= 0;
    const bool closed = object >= 0 && H5Oclose(object) >= 0;
    if (!linked || !closed) fail("cannot link " + n);
}

void Hdf5File::write_attribute(hid_t object, std::string_view key, hid_t file_type, hid_t memory_type, hid_t space,
                               const void* data, bool empty) {
    if (!ok()) return;
    const std::string k(key);
    const hid_t attr = H5Acreate2(object, k.c_str(), file_type, space, H5P_DEFAULT, H5P_DEFAULT);
    // An empty list has nothing to write.
    const bool written = attr >= 0 && (empty || H5Awrite(attr, memory_type, data) >= 0);
    const bool closed = attr >= 0 && H5Aclose(attr) >= 0;
    if (!written || !closed) fail("cannot write the attribute " + k);
}

Handle Hdf5File::list_space(size_t count) {
    const hsize_t n = count;
    return Handle(H5Screate_simple(1, &n, nullptr));
}

void Hdf5File::put_text(hid_t object, std::string_view key, std::string_view value) {
    const std::string v(value);
    const char* p = v.c_str();
    write_attribute(object, key, text_type_.id(), text_type_.id(), scalar_.id(), &p, false);
}

void Hdf5File::put_texts(hid_t object, std::string_view key, std::span<const std::string> values) {
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const std::string& v : values) pointers.push_back(v.c_str());
    Handle space = list_space(values.size());
    write_attribute(object, key, text_type_.id(), text_type_.id(), space.id(), pointers.data(), values.empty());
}

void Hdf5File::put_double(hid_t object, std::string_view key, double value) {
    write_attribute(object, key, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, scalar_.id(), &value, false);
}

void Hdf5File::put_integer(hid_t object, std::string_view key, int64_t value) {
    write_attribute(object, key, H5T_STD_I64LE, H5T_NATIVE_INT64, scalar_.id(), &value, false);
}

void Hdf5File::put_bools(hid_t object, std::string_view key, std::span<const bool> values) {
    std::vector<int8_t> bytes;
    bytes.reserve(values.size());
    for (const bool b : values) bytes.push_back(b ? 1 : 0);
    Handle space = list_space(values.size());
    write_attribute(object, key, bool_type_.id(), bool_type_.id(), space.id(), bytes.data(), values.empty());
}

uint64_t Hdf5File::reference_to(hid_t object) {
    uint64_t ref = 0;
    if (!ok()) return ref;
    if (!reference_bytes(file_.id(), object, ref)) fail("cannot make an object reference");
    return ref;
}

void Hdf5File::put_self_reference(hid_t object, std::string_view key) {
    const uint64_t ref = reference_to(object);
    write_attribute(object, key, H5T_STD_REF_OBJ, H5T_STD_REF_OBJ, scalar_.id(), &ref, false);
}

Handle Hdf5File::write_int16(hid_t parent, std::string_view name, std::span<const int16_t> values, int deflate_level) {
    if (!ok()) return Handle();
    const std::string n(name);
    const hsize_t count = values.size();
    Handle space(H5Screate_simple(1, &count, nullptr));
    Handle create(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_obj_track_times(create.id(), false);
    // Contiguous unless filtered: the filters need chunks.
    if (deflate_level > 0) {
        const hsize_t chunk = count > 0 ? count : 1;
        H5Pset_chunk(create.id(), 1, &chunk);
        H5Pset_shuffle(create.id());
        H5Pset_deflate(create.id(), static_cast<unsigned>(deflate_level));
    }
    Handle set(H5Dcreate2(parent, n.c_str(), H5T_STD_I16LE, space.id(), link_plist_.id(), create.id(), H5P_DEFAULT));
    if (!set.valid()) {
        fail("cannot create the dataset " + n);
        return Handle();
    }
    if (count > 0 && H5Dwrite(set.id(), H5T_NATIVE_INT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        fail("cannot write the dataset " + n);
    return set;
}

hid_t Hdf5File::fixed_text_type(size_t bytes) {
    Handle type(H5Tcopy(H5T_C_S1));
    H5Tset_size(type.id(), bytes);
    H5Tset_strpad(type.id(), H5T_STR_NULLPAD);
    const hid_t id = type.id();
    fixed_types_.push_back(std::move(type));
    return id;
}

namespace {

Handle compound_type(std::span<const Column> columns, size_t row_bytes) {
    Handle type(H5Tcreate(H5T_COMPOUND, row_bytes));
    for (const Column& c : columns) H5Tinsert(type.id(), c.name, c.offset, c.type);
    return type;
}

} // namespace

Handle Hdf5File::create_table(hid_t parent, std::string_view name, std::span<const Column> columns, size_t row_bytes,
                              size_t chunk_rows) {
    if (!ok()) return Handle();
    const std::string n(name);
    Handle type = compound_type(columns, row_bytes);
    const hsize_t start = 0;
    const hsize_t unlimited = H5S_UNLIMITED;
    Handle space(H5Screate_simple(1, &start, &unlimited));
    Handle create(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_obj_track_times(create.id(), false);
    const hsize_t chunk = chunk_rows;
    H5Pset_chunk(create.id(), 1, &chunk);
    Handle set(H5Dcreate2(parent, n.c_str(), type.id(), space.id(), link_plist_.id(), create.id(), H5P_DEFAULT));
    if (!set.valid()) fail("cannot create the table " + n);
    return set;
}

void Hdf5File::write_stored_rows(hid_t table, size_t row_bytes, size_t chunk_rows, std::span<const std::byte> rows,
                                  uint64_t written) {
    if (!ok() || rows.empty()) return;
    if (written % chunk_rows != 0) {
        fail("rows written as stored must start a chunk");
        return;
    }
    const hsize_t total = written + rows.size() / row_bytes;
    if (H5Dset_extent(table, &total) < 0) {
        fail("cannot extend a table");
        return;
    }
    // Whole chunks, the last filled up with zeros past the table's end.
    const size_t chunk_bytes = chunk_rows * row_bytes;
    chunk_.resize(chunk_bytes);
    for (size_t at = 0; at < rows.size(); at += chunk_bytes) {
        const size_t n = std::min(chunk_bytes, rows.size() - at);
        std::memcpy(chunk_.data(), rows.data() + at, n);
        std::memset(chunk_.data() + n, 0, chunk_bytes - n);
        const hsize_t offset = written + at / row_bytes;
        if (H5Dwrite_chunk(table, H5P_DEFAULT, 0, &offset, chunk_bytes, chunk_.data()) < 0) {
            fail("cannot write a table");
            return;
        }
    }
}

void Hdf5File::append_rows(hid_t table, std::span<const Column> columns, size_t row_bytes,
                           std::span<const std::byte> rows, uint64_t written) {
    if (!ok() || rows.empty()) return;
    Handle type = compound_type(columns, row_bytes);
    const hsize_t count = rows.size() / row_bytes;
    const hsize_t total = written + count;
    const hsize_t offset = written;
    if (H5Dset_extent(table, &total) < 0) {
        fail("cannot extend a table");
        return;
    }
    Handle file_space(H5Dget_space(table));
    H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, &offset, nullptr, &count, nullptr);
    Handle memory_space(H5Screate_simple(1, &count, nullptr));
    if (H5Dwrite(table, type.id(), memory_space.id(), file_space.id(), H5P_DEFAULT, rows.data()) < 0)
        fail("cannot write a table");
}

} // namespace orv::mth5
