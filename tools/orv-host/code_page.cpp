// The host's 8-bit strings and UTF-8.
#include "tools/orv-host/code_page.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

namespace orv::host {
namespace {

std::string utf8_from_wide(const wchar_t* text, int length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

unsigned host_code_page() noexcept { return GetACP(); }

std::string utf8_from_host(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return std::string(text);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n);
    return utf8_from_wide(wide.data(), n);
}

std::vector<Argument> command_line_arguments(int argc, char** argv) {
    std::vector<Argument> args;
    for (int i = 1; i < argc; ++i) args.push_back({argv[i], utf8_from_host(argv[i]), true});
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide == nullptr) return args;
    if (wide_count == argc) {
        for (int i = 1; i < argc; ++i) {
            const int length = static_cast<int>(wcslen(wide[i]));
            BOOL lossy = FALSE;
            const UINT code_page = GetACP();
            // Code pages such as UTF-8 take no "used default" flag; every character fits them.
            const bool flag_allowed = code_page != CP_UTF8 && code_page != CP_UTF7;
            if (length > 0 && flag_allowed)
                WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide[i], length, nullptr, 0, nullptr, &lossy);
            Argument& a = args[static_cast<size_t>(i - 1)];
            a.utf8 = utf8_from_wide(wide[i], length);
            a.representable = lossy == FALSE;
        }
    }
    LocalFree(wide);
    return args;
}

void use_utf8_console() noexcept { SetConsoleOutputCP(CP_UTF8); }

} // namespace orv::host
