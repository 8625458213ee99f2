// What the writer appends to an HDF5 file itself, as the HDF5 library reads it back: old-style
// groups whose symbol tables take one node, several and several B-tree levels, found by name
// and listed in order, and texts in the global heap, within one collection, across many and
// longer than one; and the failures that must be loud: a message beyond the format's 16-bit
// sizes, and a library session closed while one of its ids is still open.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mth5/hdf5_file.h"
#include "tools/mth5/object_file.h"

namespace orv::mth5 {
namespace {

// The text attribute `key` of the object `name` in `group`, read by the library.
std::string read_text(hid_t group, const std::string& name, const char* key) {
    const hid_t object = H5Oopen(group, name.c_str(), H5P_DEFAULT);
    if (object < 0) return "<no object>";
    const hid_t attr = H5Aopen(object, key, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attr);
    char* value = nullptr;
    std::string out = "<unreadable>";
    if (attr >= 0 && H5Aread(attr, type, &value) >= 0 && value != nullptr) out = value;
    if (value != nullptr) H5free_memory(value);
    H5Tclose(type);
    H5Aclose(attr);
    H5Oclose(object);
    return out;
}

herr_t collect_name(hid_t, const char* name, const H5L_info_t*, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(name);
    return 0;
}

struct GroupCase {
    const char* name;
    size_t members;     // groups in the holder
    size_t text_bytes;  // of each member's long text
};

TEST(object_file, groups_and_texts_as_the_library_reads_them) {
    const GroupCase cases[] = {
        {"empty group", 0, 10},
        {"one symbol-table node", 8, 10},
        {"two symbol-table nodes", 9, 10},
        {"one full B-tree node", 256, 10},
        {"two B-tree levels", 257, 300},
        {"three B-tree levels", 8193, 40},
        {"texts longer than a heap collection", 3, 40000},
    };
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "orv_object_file_test.h5";
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Hdf5File f;
            std::filesystem::remove(path); // the file is created exclusively
            ASSERT_TRUE(f.create(path.string()));
            Handle parent = f.create_group(f.root(), "parent");
            parent.close();
            ASSERT_TRUE(f.close());
        }
        // Members named out of order, some outside ASCII (sorted by their bytes).
        std::vector<std::string> names;
        for (size_t i = 0; i < c.members; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, i % 7 == 3 ? "\xC3\xBC%05zu" : "m%05zu", c.members - i);
            names.push_back(name);
        }
        uint64_t holder = 0;
        {
            ObjectFile o;
            ASSERT_TRUE(o.open(path));
            std::vector<h5::GroupEntry> entries;
            h5::ObjectHeader header;
            for (const std::string& name : names) {
                const GroupAddresses empty = o.append_symbol_table({});
                header.clear();
                header.add_symbol_table(empty.btree, empty.heap);
                AttributeWriter a(o, header);
                a.text("name", name);
                a.text("long", std::string(c.text_bytes, 'x') + name);
                a.texts("list", std::vector<std::string>{name, "", name + name});
                a.integer("index", 7);
                a.self_reference("hdf5_reference");
                entries.push_back({name, o.append_header(header, 1), empty.btree, empty.heap});
            }
            const GroupAddresses table = o.append_symbol_table(entries);
            header.clear();
            header.add_symbol_table(table.btree, table.heap);
            holder = o.append_header(header, 0);
            ASSERT_TRUE(o.close()) << o.error();
        }
        {
            Hdf5File f;
            ASSERT_TRUE(f.open(path.string()));
            Handle parent = f.open_group(f.root(), "parent");
            f.link_object(holder, parent.id(), "holder");
            parent.close();
            ASSERT_TRUE(f.close()) << f.error();
        }

        const hid_t file = H5Fopen(path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        const hid_t group = H5Gopen2(file, "parent/holder", H5P_DEFAULT);
        ASSERT_GE(group, 0);
        std::vector<std::string> listed;
        hsize_t at = 0;
        EXPECT_GE(H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &at, collect_name, &listed), 0);
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(listed, sorted);
        // Every member found by name through the B-tree, with its texts.
        size_t wrong = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            const bool every = names.size() <= 300 || i % 97 == 0 || i + 1 == names.size();
            if (!every) continue;
            if (read_text(group, names[i], "name") != names[i] ||
                read_text(group, names[i], "long") != std::string(c.text_bytes, 'x') + names[i])
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        H5O_info_t info{};
        EXPECT_GE(H5Oget_info2(group, &info, H5O_INFO_BASIC), 0);
        EXPECT_EQ(info.rc, 1u) << "one link to the holder";
        H5Gclose(group);
        H5Fclose(file);
    }
    std::filesystem::remove(path);
}

TEST(object_file, a_message_beyond_the_formats_sizes_fails_the_file) {
    struct Case {
        const char* name;
        size_t texts;      // values of one list attribute, 16 bytes each in its message, after
                           // 72 of version, sizes, an 8-byte name, type and space
        size_t name_bytes; // of the attribute's name
    };
    const Case cases[] = {
        {"a list of 4091 texts fits", 4091, 8},
        {"a list of 4092 texts does not", 4092, 8},
        {"a name of 65534 bytes does not fit its message", 1, 65534},
    };
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "orv_object_file_limits.h5";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Hdf5File f;
            std::filesystem::remove(path); // the file is created exclusively
            ASSERT_TRUE(f.create(path.string()));
            ASSERT_TRUE(f.close());
        }
        ObjectFile o;
        ASSERT_TRUE(o.open(path));
        h5::ObjectHeader header;
        AttributeWriter a(o, header);
        a.texts(std::string(c.name_bytes, 'k'), std::vector<std::string>(c.texts, "x"));
        o.append_header(header, 0);
        const bool fits = c.texts <= 4091 && c.name_bytes < 65000;
        EXPECT_EQ(o.ok(), fits) << o.error();
        EXPECT_EQ(o.close(), fits);
        if (!fits) {
            EXPECT_NE(o.error().find("65535"), std::string::npos) << o.error();
        }
    }
    std::filesystem::remove(path);
}

TEST(hdf5_file, a_session_closed_with_an_object_open_fails) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "orv_hdf5_file_leak.h5";
    std::filesystem::remove(path); // the file is created exclusively
    Hdf5File f;
    ASSERT_TRUE(f.create(path.string()));
    Handle made = f.create_group(f.root(), "g");
    made.close();
    // An id the caller forgot: the file must not close quietly and stay open behind it.
    const hid_t leaked = H5Gopen2(f.root(), "g", H5P_DEFAULT);
    ASSERT_GE(leaked, 0);
    EXPECT_FALSE(f.close());
    EXPECT_NE(f.error().find("cannot close the HDF5 file"), std::string::npos) << f.error();
    H5Gclose(leaked);
    std::filesystem::remove(path);
}

// The file the library writes into is the one it made: a name that is taken (a file, or a
// link that leads anywhere) is left alone and said to be taken, with no failure kept.
TEST(hdf5_file, creates_its_file_exclusively) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orv_hdf5_exclusive";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string taken = (dir / "taken.h5").string();
    std::FILE* other = std::fopen(taken.c_str(), "wb");
    ASSERT_NE(other, nullptr);
    std::fputs("another file", other);
    std::fclose(other);
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "link.h5");
    for (const std::string& name : {taken, (dir / "link.h5").string()}) {
        SCOPED_TRACE(name);
        Hdf5File f;
        EXPECT_FALSE(f.create(name));
        EXPECT_TRUE(f.name_taken());
        EXPECT_TRUE(f.ok()) << f.error();
        ASSERT_TRUE(f.create((dir / "free.h5").string())) << f.error();
        EXPECT_FALSE(f.name_taken());
        EXPECT_TRUE(f.close());
        std::filesystem::remove(dir / "free.h5");
    }
    EXPECT_EQ(std::filesystem::file_size(taken), 12u);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt")) << "created through a link";
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace orv::mth5
