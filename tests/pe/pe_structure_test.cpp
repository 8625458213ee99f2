// The file layout of ORV.In.EH4.dll as the host's loader sees it: a 32-bit i386 DLL whose
// export table holds exactly the five entry points under their plain and decorated names,
// and which needs no DLL beyond those every Windows installation has.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "tests/pe/pe_image.h"

namespace {

using orv::pe::PeImage;

PeImage load_plugin_image() { return PeImage(orv::pe::read_file_bytes(ORV_PLUGIN_PATH)); }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(pe_file, is_a_32_bit_i386_dll) {
    const PeImage image = load_plugin_image();
    constexpr uint16_t machine_i386 = 0x014c;
    constexpr uint16_t file_is_dll = 0x2000;
    constexpr uint16_t file_is_executable = 0x0002;
    constexpr uint16_t file_32_bit_machine = 0x0100;
    EXPECT_EQ(image.machine(), machine_i386);
    EXPECT_EQ(image.optional_magic(), 0x10b);  // PE32, not PE32+
    EXPECT_NE(image.file_characteristics() & file_is_dll, 0);
    EXPECT_NE(image.file_characteristics() & file_is_executable, 0);
    EXPECT_NE(image.file_characteristics() & file_32_bit_machine, 0);
}

struct ExportRow {
    uint32_t ordinal;
    const char* name;
    const char* same_function_as;  // the plain name of a decorated export; null for a plain one
};

constexpr ExportRow expected_exports[] = {
    {1, "ORV_GetInfo", nullptr},   {2, "_ORV_GetInfo@4", "ORV_GetInfo"},
    {3, "ORV_Import", nullptr},    {4, "_ORV_Import@4", "ORV_Import"},
    {5, "ORV_Init", nullptr},      {6, "_ORV_Init@12", "ORV_Init"},
    {7, "ORV_Probe", nullptr},     {8, "_ORV_Probe@20", "ORV_Probe"},
    {9, "ORV_Shutdown", nullptr},  {10, "_ORV_Shutdown@0", "ORV_Shutdown"},
};
constexpr size_t expected_export_count = std::size(expected_exports);

TEST(pe_exports, holds_the_ten_entry_names_at_fixed_ordinals) {
    const PeImage image = load_plugin_image();
    const orv::pe::ExportTable table = image.exports();
    EXPECT_EQ(table.dll_name, "ORV.In.EH4.dll");
    EXPECT_EQ(table.ordinal_base, 1u);
    ASSERT_EQ(table.function_rvas.size(), expected_export_count);
    ASSERT_EQ(table.names.size(), expected_export_count);

    // The loader finds names by binary search, so the name table must be in byte order.
    for (size_t i = 1; i < table.names.size(); ++i)
        EXPECT_LT(table.names[i - 1].name, table.names[i].name) << "name table out of order at " << i;

    const orv::pe::DataDirectory dir = image.directory(orv::pe::export_directory_index);
    const auto find = [&](const std::string& name) {
        return std::find_if(table.names.begin(), table.names.end(), [&](const auto& e) { return e.name == name; });
    };
    HMODULE module = LoadLibraryA(ORV_PLUGIN_PATH);
    EXPECT_NE(module, nullptr) << "the loader refuses the DLL, error " << GetLastError();
    const auto base = reinterpret_cast<uintptr_t>(module);

    std::set<uint32_t> plain_rvas;
    for (const ExportRow& row : expected_exports) {
        SCOPED_TRACE(row.name);
        const auto entry = find(row.name);
        ASSERT_NE(entry, table.names.end()) << "not exported";
        EXPECT_EQ(entry->ordinal, row.ordinal);
        EXPECT_EQ(table.function_rvas[row.ordinal - table.ordinal_base], entry->rva);
        // A forwarder's address points back into the export directory; ours are code.
        EXPECT_FALSE(entry->rva >= dir.rva && entry->rva - dir.rva < dir.size) << "forwarded";
        EXPECT_TRUE(image.is_code_rva(entry->rva)) << "address 0x" << std::hex << entry->rva << " is not code";
        if (row.same_function_as == nullptr) {
            EXPECT_TRUE(plain_rvas.insert(entry->rva).second) << "shares its function with another entry point";
        } else {
            const auto plain = find(row.same_function_as);
            ASSERT_NE(plain, table.names.end());
            EXPECT_EQ(entry->rva, plain->rva) << "leads elsewhere than " << row.same_function_as;
        }
        // The loader's view of the same table, by name and by ordinal.
        if (module == nullptr) continue;
        const auto by_name = reinterpret_cast<uintptr_t>(GetProcAddress(module, row.name));
        const auto by_ordinal =
            reinterpret_cast<uintptr_t>(GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(row.ordinal))));
        EXPECT_EQ(by_name, base + entry->rva);
        EXPECT_EQ(by_ordinal, base + entry->rva);
    }
    if (module != nullptr) FreeLibrary(module);
}

TEST(pe_imports, names_only_windows_system_dlls) {
    const PeImage image = load_plugin_image();
    // Everything the DLL needs must ship with Windows: the C++ and GCC runtimes and the
    // thread library are linked in, never imported.
    const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
                                               "ntdll.dll"};
    const std::vector<std::string> imported = image.imported_dll_names();
    ASSERT_FALSE(imported.empty());
    std::set<std::string> seen;
    for (const std::string& dll : imported) {
        SCOPED_TRACE(dll);
        EXPECT_TRUE(system_dlls.count(lower(dll)) == 1) << "imports a DLL outside the system set";
        seen.insert(lower(dll));
    }
    EXPECT_EQ(seen.count("kernel32.dll"), 1u);
}

} // namespace
