// Loading the plug-in. ORV_PLUGIN_FILE is the DLL's file name (found next to the working
// directory the test runs in); ORV_PLUGIN_UNIX_PATH its full path in the build tree, turned
// into a Windows path through wine when the file name alone is not found.
#include "tests/e2e/harness/plugin.h"

#include "tests/e2e/harness/host_habits.h"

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

Plugin::Plugin() {
    {
        const DllCall call("loading the DLL");
        module_ = load_plugin();
    }
    if (module_ == nullptr) return;
    get_info_ = as_function<GetInfoFn>(by_name("ORV_GetInfo"));
    init_ = as_function<InitFn>(by_name("ORV_Init"));
    probe_ = as_function<ProbeFn>(by_name("ORV_Probe"));
    import_ = as_function<ImportFn>(by_name("ORV_Import"));
    shutdown_ = as_function<ShutdownFn>(by_name("ORV_Shutdown"));
}

int32_t Plugin::get_info(void* info) const {
    const DllCall call("ORV_GetInfo");
    return get_info_(info);
}
int32_t Plugin::init(int32_t interface_version, const void* services, int32_t service_count) const {
    const DllCall call("ORV_Init");
    return init_(interface_version, services, service_count);
}
int32_t Plugin::probe(const char* path, char* label_buffer, int32_t label_capacity, int32_t* time_out,
                      int32_t* kind_out) const {
    const DllCall call("ORV_Probe");
    return probe_(path, label_buffer, label_capacity, time_out, kind_out);
}
int32_t Plugin::import(const void* request) const {
    const DllCall call("ORV_Import");
    return import_(request);
}
void Plugin::shutdown() const {
    const DllCall call("ORV_Shutdown");
    shutdown_();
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
