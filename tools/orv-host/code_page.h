// The host's strings are 8-bit text in the system's ANSI code page (1252 on a Western system).
// orv-host takes every word as UTF-8 (tools/lib/command_line.h); these give each name its host
// form, the text the plug-in is handed, and tell where that form cannot hold every character.
#pragma once

#include <string>

namespace orv::host {

// The ANSI code page of this process, e.g. 1252.
[[nodiscard]] unsigned host_code_page() noexcept;

// One name: as the user gave it (UTF-8), as the plug-in is handed it in the host's code page,
// and whether that form holds every character of the name (where it does not, a character the
// code page lacks stands as the system's default character, and the plug-in cannot open it).
struct Argument {
    std::string host;
    std::string utf8;
    bool representable = true;
};

// The host form of `utf8`.
[[nodiscard]] Argument host_argument(const std::string& utf8);

// Why the plug-in cannot open a name that is not representable, as a clause after the name.
[[nodiscard]] std::string unrepresentable_reason();

} // namespace orv::host
