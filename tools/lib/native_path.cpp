// The tools' path text: a Windows side (UTF-8 over UTF-16, long forms, the ANSI code page of
// the host's strings) and a POSIX side (bytes).
#include "tools/lib/native_path.h"

#include "tools/lib/utf16.h"
#include "tools/lib/windows_api.h"

namespace orv::tools {

#ifdef _WIN32

namespace {

// A path at or past this length (the full path) goes in its \\?\ form: CreateDirectoryW's
// limit, 260 less room for an 8.3 name, is the lowest of the calls the tools make.
constexpr size_t long_form_from = 248;

bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// The absolute, normalised form of `path` (GetFullPathNameW: \ separators, . and .. taken
// out), or `path` itself when the system gives none.
std::wstring full_path_of(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return path;
    full.resize(m);
    return full;
}

} // namespace

std::wstring wide_from_text(std::string_view text) {
    const std::u16string u = utf16_from_utf8(text);
    return std::wstring(u.begin(), u.end());
}

std::string utf8_from_wide(std::wstring_view text) {
    return utf8_from_utf16(std::u16string(text.begin(), text.end()));
}

std::filesystem::path path_from_text(const std::string& text) {
    std::wstring wide = wide_from_text(text);
    if (wide.empty() || (wide.size() >= 4 && is_separator(wide[0]) && is_separator(wide[1]) &&
                         (wide[2] == L'?' || wide[2] == L'.') && is_separator(wide[3])))
        return std::filesystem::path(wide);
    // A path stays as given while its full form is short; a long one is made absolute, since
    // the long form takes no relative part, no . or .. and no /.
    const std::wstring full = full_path_of(wide);
    if (full.size() < long_form_from) return std::filesystem::path(wide);
    if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1]))
        return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
    return std::filesystem::path(L"\\\\?\\" + full);
}


std::string full_path_text(const std::string& text) {
    const std::wstring wide = wide_from_text(text);
    if (wide.empty()) return text;
    std::wstring full = full_path_of(wide);
    // A drive's root keeps its separator: "D:" alone names the drive's working folder.
    while (full.size() > 3 && is_separator(full.back()) && full[full.size() - 2] != L':') full.pop_back();
    return utf8_from_wide(full);
}

std::string utf8_from_ansi(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return std::string(text);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n);
    return utf8_from_wide(wide);
}

std::optional<std::string> ansi_from_text(std::string_view text) {
    const std::wstring wide = wide_from_text(text);
    if (wide.empty()) return std::string();
    const UINT code_page = GetACP();
    // Code pages such as UTF-8 take no "used default" flag; every character fits them.
    const bool flag_allowed = code_page != CP_UTF8 && code_page != CP_UTF7;
    BOOL lossy = FALSE;
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, flag_allowed ? WC_NO_BEST_FIT_CHARS : 0, wide.data(), length, nullptr,
                                      0, nullptr, flag_allowed ? &lossy : nullptr);
    if (n <= 0 || lossy) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flag_allowed ? WC_NO_BEST_FIT_CHARS : 0, wide.data(), length, out.data(), n, nullptr,
                        flag_allowed ? &lossy : nullptr);
    if (lossy) return std::nullopt;
    // A lone surrogate has no form in any code page.
    for (const wchar_t c : wide)
        if (c >= 0xD800 && c <= 0xDFFF && code_page == CP_UTF8) return std::nullopt;
    return out;
}

unsigned ansi_code_page() noexcept { return GetACP(); }

void use_utf8_console() noexcept { SetConsoleOutputCP(CP_UTF8); }

#else

std::filesystem::path path_from_text(const std::string& text) { return std::filesystem::path(text); }


std::string full_path_text(const std::string& text) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(text), ec);
    if (ec || text.empty()) return text;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p.string();
}

void use_utf8_console() noexcept {}

#endif

} // namespace orv::tools
