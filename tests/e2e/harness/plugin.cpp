// Loading the plug-in. ORV_PLUGIN_FILE is the DLL's file name (found next to the working
// directory the test runs in); ORV_PLUGIN_UNIX_PATH its full path in the build tree, turned
// into a Windows path through wine when the file name alone is not found.
#include "tests/e2e/harness/plugin.h"

namespace orv::e2e {
namespace {

HMODULE load_plugin() {
    if (HMODULE m = LoadLibraryA(ORV_PLUGIN_FILE)) return m;
    using ToDos = WCHAR*(__cdecl*)(const char*);
    const auto to_dos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (to_dos == nullptr) return nullptr;
    WCHAR* dos = to_dos(ORV_PLUGIN_UNIX_PATH);
    if (dos == nullptr) return nullptr;
    HMODULE m = LoadLibraryW(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return m;
}

template <class F>
F as_function(void* p) {
    return reinterpret_cast<F>(p);
}

} // namespace

const Plugin& Plugin::instance() {
    static const Plugin plugin;
    return plugin;
}

Plugin::Plugin() : module_(load_plugin()) {
    if (module_ == nullptr) return;
    get_info = as_function<GetInfoFn>(by_name("ORV_GetInfo"));
    init = as_function<InitFn>(by_name("ORV_Init"));
    probe = as_function<ProbeFn>(by_name("ORV_Probe"));
    import = as_function<ImportFn>(by_name("ORV_Import"));
    shutdown = as_function<ShutdownFn>(by_name("ORV_Shutdown"));
}

void* Plugin::by_name(const char* name) const noexcept {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
}

void* Plugin::by_ordinal(WORD ordinal) const noexcept {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
}

} // namespace orv::e2e
