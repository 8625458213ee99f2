// Loading a plug-in DLL by path and finding its entry points, by name and by ordinal; and
// guarded reads of memory the plug-in points at. The only Windows-facing part of the host
// besides the program's entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/orv-host/host_abi.h"

namespace orv::host {

// One row of the export table: what the name and the ordinal resolve to (null: missing).
struct ExportLookup {
    ExportName expected;
    const void* by_name = nullptr;
    const void* by_ordinal = nullptr;
};

// The five entry points, each found under its plain name.
struct EntryPoints {
    GetInfoFn get_info = nullptr;
    InitFn init = nullptr;
    ProbeFn probe = nullptr;
    ImportFn import = nullptr;
    ShutdownFn shutdown = nullptr;
};

class PluginLibrary {
public:
    // Loads the DLL at `path`. -> empty with a one-line reason in `error` when it does not load.
    [[nodiscard]] static std::optional<PluginLibrary> open(const std::string& path, std::string& error);
    PluginLibrary(PluginLibrary&& other) noexcept : module_(other.module_) { other.module_ = nullptr; }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    PluginLibrary& operator=(PluginLibrary&&) = delete;
    ~PluginLibrary();

    // The ten names and ordinals 1 .. 10.
    [[nodiscard]] std::array<ExportLookup, 10> lookup_exports() const;
    [[nodiscard]] EntryPoints entry_points() const;
    // The file the loader actually mapped (it may have searched for a bare name).
    [[nodiscard]] std::string module_path() const;

private:
    explicit PluginLibrary(void* module) noexcept : module_(module) {}
    void* module_;
};

// What keeps the file at `path` (the user's text) from being a plug-in, by its first bytes, as
// the rest of a sentence that starts with the path: "is not a DLL: it is no Windows program
// file", "is a program, not a DLL", "is a 64-bit DLL: ..."; nothing for a 32-bit x86 DLL, and
// nothing when the file cannot be read (the loader then says why).
[[nodiscard]] std::optional<std::string> not_a_plugin_dll(const std::string& path);

// True when all `n` bytes at `address` lie in committed, readable memory of this process.
[[nodiscard]] bool is_readable(const void* address, size_t n) noexcept;
// The zero-terminated text at `address`, at most `max_bytes` long; `terminated` tells whether
// a zero byte was found within the limit. -> empty when the address is not readable.
[[nodiscard]] std::optional<std::string> read_host_string(const void* address, size_t max_bytes, bool& terminated);

} // namespace orv::host
