// The resources of ORV.In.EH4.dll, read the way a host reads them: the module is mapped as a
// data file and each resource is found by type and id; the version block goes through
// version.dll. The bytes found are parsed with the little-endian loads, never cast.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tests/pe/pe_image.h"

namespace {

using orv::pe::load_i32;
using orv::pe::load_u16;
using orv::pe::load_u32;
using orv::pe::load_u8;

constexpr int bitmap_id = 100;
constexpr int icon_group_id = 101;
constexpr int32_t image_side_px = 32;

// BITMAPINFOHEADER at the start of a bitmap or icon image:
//   field        type    offset width
//   header_size  uint32  0      4
//   width        int32   4      4
//   height       int32   8      4   negative: rows top first; doubled in an icon image
//   planes       uint16  12     2
//   bit_count    uint16  14     2
//   compression  uint32  16     4   0: uncompressed
//   colours_used uint32  32     4
constexpr size_t info_header_bytes = 40;
constexpr size_t info_width_offset = 4;
constexpr size_t info_height_offset = 8;
constexpr size_t info_planes_offset = 12;
constexpr size_t info_bit_count_offset = 14;
constexpr size_t info_compression_offset = 16;
constexpr size_t info_colours_used_offset = 32;

// Group-icon directory: reserved uint16 at 0, type uint16 at 2 (1: icon), count uint16 at 4,
// then 14-byte entries from 6:
//   field        type    offset width
//   width        uint8   0      1   0 would mean 256
//   height       uint8   1      1
//   planes       uint16  4      2
//   bit_count    uint16  6      2
//   bytes        uint32  8      4   size of the RT_ICON resource
//   icon_id      uint16  12     2   id of the RT_ICON resource
constexpr size_t group_type_offset = 2;
constexpr size_t group_count_offset = 4;
constexpr size_t group_entries_offset = 6;
constexpr size_t group_entry_bytes = 14;

// The module mapped as data: no code of it runs.
class PluginResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryExA(ORV_PLUGIN_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << "error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // A copy of the resource's bytes; empty when there is no such resource.
    std::vector<std::byte> resource(int id, LPCSTR type) const {
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const DWORD size = SizeofResource(module_, found);
        const auto* bytes = static_cast<const std::byte*>(LockResource(loaded));
        if (bytes == nullptr) return {};
        return std::vector<std::byte>(bytes, bytes + size);
    }
    HMODULE module_ = nullptr;
};

// Number of distinct pixel values among `count` pixels of `pixel_bytes` each from `offset`.
size_t distinct_pixels(std::span<const std::byte> bytes, size_t offset, size_t count, size_t pixel_bytes) {
    std::set<uint32_t> values;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (size_t k = 0; k < pixel_bytes; ++k) v |= uint32_t{load_u8(bytes, offset + i * pixel_bytes + k)} << (8 * k);
        values.insert(v);
    }
    return values.size();
}

TEST_F(PluginResources, bitmap_100_is_32_by_32_with_24_bits_per_pixel) {
    const std::vector<std::byte> bmp = resource(bitmap_id, MAKEINTRESOURCEA(2) /* RT_BITMAP */);
    ASSERT_FALSE(bmp.empty()) << "no RT_BITMAP 100";
    const size_t header_size = load_u32(bmp, 0);
    ASSERT_GE(header_size, info_header_bytes);
    EXPECT_EQ(load_i32(bmp, info_width_offset), image_side_px);
    const int32_t height = load_i32(bmp, info_height_offset);
    EXPECT_TRUE(height == image_side_px || height == -image_side_px) << "height " << height;
    EXPECT_EQ(load_u16(bmp, info_planes_offset), 1);
    ASSERT_EQ(load_u16(bmp, info_bit_count_offset), 24);
    EXPECT_EQ(load_u32(bmp, info_compression_offset), 0u);

    // 24-bit rows of 96 bytes need no padding; a palette, if listed, comes first.
    const size_t pixels = header_size + 4 * size_t{load_u32(bmp, info_colours_used_offset)};
    const size_t pixel_count = image_side_px * image_side_px;
    ASSERT_GE(bmp.size(), pixels + 3 * pixel_count);
    EXPECT_GT(distinct_pixels(bmp, pixels, pixel_count, 3), 1u) << "the bitmap is a single colour";
}

TEST_F(PluginResources, icon_group_101_holds_one_32_by_32_image_of_32_bits) {
    const std::vector<std::byte> group = resource(icon_group_id, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
    ASSERT_FALSE(group.empty()) << "no RT_GROUP_ICON 101";
    EXPECT_EQ(load_u16(group, group_type_offset), 1);
    ASSERT_EQ(load_u16(group, group_count_offset), 1);
    ASSERT_GE(group.size(), group_entries_offset + group_entry_bytes);
    const size_t entry = group_entries_offset;
    EXPECT_EQ(load_u8(group, entry + 0), image_side_px);
    EXPECT_EQ(load_u8(group, entry + 1), image_side_px);
    EXPECT_EQ(load_u16(group, entry + 4), 1);
    EXPECT_EQ(load_u16(group, entry + 6), 32);
    const uint32_t icon_bytes = load_u32(group, entry + 8);
    const uint16_t icon_id = load_u16(group, entry + 12);

    const std::vector<std::byte> icon = resource(icon_id, MAKEINTRESOURCEA(3) /* RT_ICON */);
    ASSERT_FALSE(icon.empty()) << "no RT_ICON " << icon_id;
    EXPECT_EQ(icon.size(), icon_bytes) << "group entry and icon disagree on the size";
    const size_t header_size = load_u32(icon, 0);
    ASSERT_GE(header_size, info_header_bytes);
    EXPECT_EQ(load_i32(icon, info_width_offset), image_side_px);
    // An icon image gives the height of its colour part and its mask together.
    EXPECT_EQ(load_i32(icon, info_height_offset), 2 * image_side_px);
    ASSERT_EQ(load_u16(icon, info_bit_count_offset), 32);
    EXPECT_EQ(load_u32(icon, info_compression_offset), 0u);

    // Blue-green-red-alpha pixels, then the 1-bit mask in rows of 4 bytes.
    const size_t pixel_count = image_side_px * image_side_px;
    ASSERT_GE(icon.size(), header_size + 4 * pixel_count + 4 * image_side_px);
    EXPECT_GT(distinct_pixels(icon, header_size, pixel_count, 4), 1u) << "the icon is a single colour";
    size_t opaque = 0;
    for (size_t i = 0; i < pixel_count; ++i) opaque += load_u8(icon, header_size + 4 * i + 3) == 0xff;
    EXPECT_GT(opaque, pixel_count / 2) << "the alpha channel leaves the icon mostly transparent";
}

// One value of the version block, or nothing when the block lacks it.
std::optional<std::span<const std::byte>> version_value(const std::vector<std::byte>& block, const std::string& key) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), key.c_str(), &value, &length) || value == nullptr) return std::nullopt;
    return std::span<const std::byte>(static_cast<const std::byte*>(value), length);
}

TEST(plugin_version, is_1_0_0_1_named_after_the_dll) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(ORV_PLUGIN_PATH, &handle);
    ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
    std::vector<std::byte> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(ORV_PLUGIN_PATH, 0, size, block.data()));

    // VS_FIXEDFILEINFO: signature uint32 at 0, file version (high, low word pairs) at 8 and 12,
    // product version at 16 and 20, file type uint32 at 36.
    const auto fixed = version_value(block, "\\");
    ASSERT_TRUE(fixed.has_value());
    ASSERT_GE(fixed->size(), 52u);
    EXPECT_EQ(load_u32(*fixed, 0), 0xfeef04bdu);
    EXPECT_EQ(load_u32(*fixed, 8), 0x00010000u) << "file version major.minor";
    EXPECT_EQ(load_u32(*fixed, 12), 0x00000001u) << "file version build.revision";
    EXPECT_EQ(load_u32(*fixed, 16), 0x00010000u) << "product version major.minor";
    EXPECT_EQ(load_u32(*fixed, 20), 0x00000001u) << "product version build.revision";
    EXPECT_EQ(load_u32(*fixed, 36), 2u) << "file type is not DLL";

    // The strings live under the language and code page that the translation table names.
    const auto translation = version_value(block, "\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation.has_value());
    ASSERT_GE(translation->size(), 4u);
    char table[40];
    std::snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", load_u16(*translation, 0),
                  load_u16(*translation, 2));

    struct StringRow { const char* key; const char* expected; };
    const StringRow rows[] = {
        {"InternalName", "ORV.In.EH4.dll"},  {"ProductName", "ORV.In.EH4.dll"},
        {"OriginalFilename", "ORV.In.EH4.dll"}, {"FileVersion", "1.0.0.1"},
        {"ProductVersion", "1.0.0.1"},
    };
    for (const StringRow& row : rows) {
        SCOPED_TRACE(row.key);
        const auto value = version_value(block, std::string(table) + row.key);
        ASSERT_TRUE(value.has_value()) << "missing";
        // The ANSI query gives the text with its terminating zero, in the block's own storage.
        std::string text;
        for (size_t i = 0; i < value->size() && load_u8(*value, i) != 0; ++i)
            text.push_back(static_cast<char>(load_u8(*value, i)));
        EXPECT_EQ(text, row.expected);
    }
    const auto description = version_value(block, std::string(table) + "FileDescription");
    EXPECT_TRUE(description.has_value() && description->size() > 1) << "no FileDescription";
}

} // namespace
