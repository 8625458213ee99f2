// Paths as the import is given them: a Windows side (ANSI code page) and a POSIX side (bytes).
#include "tools/lib/native_path.h"

#include "tools/lib/windows_api.h"

namespace orv::tools {

#ifdef _WIN32

std::filesystem::path path_from_text(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return std::filesystem::path(wide);
}

std::optional<std::string> text_from_path(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return std::string();
    // No best-fit stand-ins: a name the code page cannot hold must not turn into another name.
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                      0, nullptr, &lossy);
    if (n <= 0 || lossy) return std::nullopt;
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, &lossy);
    if (lossy) return std::nullopt;
    return text;
}

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::string utf8_from_native(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return std::string(text);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n);
    return utf8_from_wide(wide);
}

void use_utf8_console() noexcept { SetConsoleOutputCP(CP_UTF8); }

#else

std::filesystem::path path_from_text(const std::string& text) { return std::filesystem::path(text); }

std::optional<std::string> text_from_path(const std::filesystem::path& path) { return path.string(); }

std::string utf8_from_native(std::string_view text) { return std::string(text); }

void use_utf8_console() noexcept {}

#endif

} // namespace orv::tools
