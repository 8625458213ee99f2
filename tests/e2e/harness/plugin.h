// The real ORV.In.EH4.dll as a test sees it: loaded once per process with LoadLibraryA, its
// entry points resolved by plain name, decorated name and ordinal, called through typed
// stdcall pointers as a host calls them (host_habits.h: in the run's floating-point mode, the
// host's state checked after each call; the loading too).
#pragma once

#include <windows.h>

#include <cstdint>

namespace orv::e2e {

using GetInfoFn = int32_t(__stdcall*)(void* info);
using InitFn = int32_t(__stdcall*)(int32_t interface_version, const void* services, int32_t service_count);
using ProbeFn = int32_t(__stdcall*)(const char* path, char* label_buffer, int32_t label_capacity,
                                    int32_t* time_out, int32_t* kind_out);
using ImportFn = int32_t(__stdcall*)(const void* request);
using ShutdownFn = void(__stdcall*)();

// One entry point of the export table: its two names and their ordinals.
struct EntryPoint {
    const char* plain;
    const char* decorated;
    WORD plain_ordinal;
    WORD decorated_ordinal;
};
inline constexpr EntryPoint entry_points[] = {
    {"ORV_GetInfo", "_ORV_GetInfo@4", 1, 2},  {"ORV_Import", "_ORV_Import@4", 3, 4},
    {"ORV_Init", "_ORV_Init@12", 5, 6},       {"ORV_Probe", "_ORV_Probe@20", 7, 8},
    {"ORV_Shutdown", "_ORV_Shutdown@0", 9, 10},
};

class Plugin {
public:
    // The library of this process, loaded at the first call and never unloaded; its entry
    // points are resolved by plain name (null when the library or a name is missing).
    static const Plugin& instance();

    [[nodiscard]] bool loaded() const noexcept { return module_ != nullptr; }
    [[nodiscard]] HMODULE module() const noexcept { return module_; }
    [[nodiscard]] void* by_name(const char* name) const noexcept;
    [[nodiscard]] void* by_ordinal(WORD ordinal) const noexcept;

    // The entry points by plain name; the library must be loaded.
    int32_t get_info(void* info) const;
    int32_t init(int32_t interface_version, const void* services, int32_t service_count) const;
    int32_t probe(const char* path, char* label_buffer, int32_t label_capacity, int32_t* time_out,
                  int32_t* kind_out) const;
    int32_t import(const void* request) const;
    void shutdown() const;

private:
    Plugin();
    HMODULE module_ = nullptr;
    GetInfoFn get_info_ = nullptr;
    InitFn init_ = nullptr;
    ProbeFn probe_ = nullptr;
    ImportFn import_ = nullptr;
    ShutdownFn shutdown_ = nullptr;
};

} // namespace orv::e2e
