// Loading a plug-in DLL and finding its exports.
#include "tools/orv-host/plugin_library.h"

#include <array>

#include "header/fields.h"
#include "tools/lib/file_access.h"
#include "tools/lib/native_path.h"
#include "tools/lib/windows_api.h"

namespace orv::host {
namespace {

// A system message's inserts filled in: %1 is `subject` (the file the call was about), any
// other %N is left out, %% is a percent sign and %n a line end. FormatMessage is asked to
// leave the inserts alone, since messages may hold more of them than we have values for.
std::string fill_inserts(const std::string& text, const std::string& subject) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[++i];
        if (next >= '1' && next <= '9') {
            size_t end = i + 1;
            if (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            const bool first = end == i + 1 && next == '1';
            // An insert may carry a printf format between exclamation marks: %1!s!.
            if (end < text.size() && text[end] == '!') {
                const size_t close = text.find('!', end + 1);
                if (close != std::string::npos) end = close + 1;
            }
            if (first) out += subject;
            i = end - 1;
        } else if (next == 'n') {
            out += '\n';
        } else if (next != '0') { // %0 ends the message without a line end
            out += next;
        }
    }
    return out;
}

std::string last_error_text(DWORD code, const std::string& subject) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out =
        n > 0 && text != nullptr ? fill_inserts(tools::utf8_from_wide(std::wstring_view(text, n)), subject) : std::string();
    if (text != nullptr) LocalFree(text);
    // One line: FormatMessage ends with CR LF and may hold more lines.
    for (auto& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    char code_text[32];
    wsprintfA(code_text, "error %lu", static_cast<unsigned long>(code));
    return out.empty() ? std::string(code_text) : out + " (" + code_text + ")";
}

template <class Fn>
Fn as_function(FARPROC p) noexcept {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
}

} // namespace

std::optional<PluginLibrary> PluginLibrary::open(const std::string& path, std::string& error) {
    // No error dialog boxes: a broken DLL must end in a message, not a window.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryW(tools::path_from_text(path).c_str());
    if (m == nullptr) {
        error = last_error_text(GetLastError(), path);
        return std::nullopt;
    }
    return PluginLibrary(m);
}

PluginLibrary::~PluginLibrary() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

std::array<ExportLookup, 10> PluginLibrary::lookup_exports() const {
    std::array<ExportLookup, 10> rows{};
    const auto m = static_cast<HMODULE>(module_);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].expected = export_names[i];
        rows[i].by_name = reinterpret_cast<const void*>(GetProcAddress(m, export_names[i].name));
        rows[i].by_ordinal = reinterpret_cast<const void*>(
            GetProcAddress(m, MAKEINTRESOURCEA(static_cast<WORD>(export_names[i].ordinal))));
    }
    return rows;
}

EntryPoints PluginLibrary::entry_points() const {
    const auto m = static_cast<HMODULE>(module_);
    EntryPoints e;
    e.get_info = as_function<GetInfoFn>(GetProcAddress(m, "ORV_GetInfo"));
    e.init = as_function<InitFn>(GetProcAddress(m, "ORV_Init"));
    e.probe = as_function<ProbeFn>(GetProcAddress(m, "ORV_Probe"));
    e.import = as_function<ImportFn>(GetProcAddress(m, "ORV_Import"));
    e.shutdown = as_function<ShutdownFn>(GetProcAddress(m, "ORV_Shutdown"));
    return e;
}

std::string PluginLibrary::module_path() const {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module_), path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return tools::utf8_from_wide(path);
}

std::optional<std::string> not_a_plugin_dll(const std::string& path) {
    // The MS-DOS header's signature and the offset of the PE header; the PE signature, then
    // the file header's machine and characteristics.
    constexpr size_t pe_offset_field = 0x3C;
    constexpr size_t machine_offset = 4, characteristics_offset = 22, file_header_end = 24;
    constexpr int32_t machine_i386 = 0x014C, machine_amd64 = 0x8664;
    constexpr int32_t image_file_dll = 0x2000;
    constexpr const char* no_program = "is not a DLL: it is no Windows program file";
    tools::SourceFile file;
    if (!file.open(path)) return std::nullopt;
    const int64_t size = file.size();
    std::array<std::byte, 64> dos{};
    if (size < static_cast<int64_t>(dos.size()) || !file.read_at(0, dos)) return std::string(no_program);
    if (dos[0] != std::byte{'M'} || dos[1] != std::byte{'Z'}) return std::string(no_program);
    const auto pe = static_cast<uint32_t>(get_int32(dos, pe_offset_field));
    std::array<std::byte, file_header_end> header{};
    if (static_cast<int64_t>(pe) + static_cast<int64_t>(header.size()) > size || !file.read_at(pe, header))
        return std::string(no_program);
    if (header[0] != std::byte{'P'} || header[1] != std::byte{'E'} || header[2] != std::byte{0} || header[3] != std::byte{0})
        return std::string(no_program);
    const int32_t machine = get_uint16(header, machine_offset);
    if ((get_uint16(header, characteristics_offset) & image_file_dll) == 0) return std::string("is a program, not a DLL");
    if (machine == machine_amd64)
        return std::string("is a 64-bit DLL: Orvane and orv-host are 32-bit programs and load only 32-bit plug-ins");
    if (machine != machine_i386) return std::string("is a DLL for another kind of processor, not a 32-bit x86 one");
    return std::nullopt;
}

bool is_readable(const void* address, size_t n) noexcept {
    if (address == nullptr) return false;
    auto p = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = p + n;
    if (end < p) return false;
    while (p < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof info) == 0) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (info.State != MEM_COMMIT || (info.Protect & readable) == 0 || (info.Protect & PAGE_GUARD) != 0)
            return false;
        const uintptr_t region_end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (region_end <= p) return false;
        p = region_end;
    }
    return true;
}

std::optional<std::string> read_host_string(const void* address, size_t max_bytes, bool& terminated) {
    terminated = false;
    if (!is_readable(address, 1)) return std::nullopt;
    const auto* bytes = static_cast<const char*>(address);
    std::string out;
    for (size_t i = 0; i < max_bytes; ++i) {
        // Check each new page before touching it.
        if (i > 0 && (reinterpret_cast<uintptr_t>(bytes + i) & 0xFFF) == 0 && !is_readable(bytes + i, 1)) break;
        if (bytes[i] == '\0') {
            terminated = true;
            break;
        }
        out += bytes[i];
    }
    return out;
}

} // namespace orv::host
