// The host's 8-bit strings and UTF-8.
#include "tools/orv-host/code_page.h"

#include "tools/lib/native_path.h"
#include "tools/lib/windows_api.h"

namespace orv::host {

unsigned host_code_page() noexcept { return tools::ansi_code_page(); }

Argument host_argument(const std::string& utf8) {
    Argument a;
    a.utf8 = utf8;
    if (const auto host = tools::ansi_from_text(utf8)) {
        a.host = *host;
        return a;
    }
    // What the system makes of it: the code page's default character where one is missing.
    a.representable = false;
    const std::wstring wide = tools::wide_from_text(utf8);
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        a.host.assign(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), length, a.host.data(), n, nullptr, nullptr);
    }
    return a;
}

std::string unrepresentable_reason() {
    return "the path has characters that the host's 8-bit strings (code page " + std::to_string(host_code_page()) +
           ") cannot hold, so the plug-in cannot open it";
}

} // namespace orv::host
