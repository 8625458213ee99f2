// The host's 8-bit strings and UTF-8.
#include "tools/orv-host/code_page.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "tools/lib/native_path.h"

namespace orv::host {

using tools::utf8_from_native;
using tools::utf8_from_wide;

unsigned host_code_page() noexcept { return GetACP(); }

std::vector<Argument> command_line_arguments(int argc, char** argv) {
    std::vector<Argument> args;
    for (int i = 1; i < argc; ++i) args.push_back({argv[i], utf8_from_native(argv[i]), true});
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
            a.utf8 = utf8_from_wide(std::wstring_view(wide[i], static_cast<size_t>(length)));
            a.representable = lossy == FALSE;
        }
    }
    LocalFree(wide);
    return args;
}

} // namespace orv::host
