// The host's strings are 8-bit text in the system's ANSI code page (1252 on a Western system).
// These turn them into UTF-8 for what the reference host prints and writes, and tell where a
// command-line argument has characters that code page cannot carry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::host {

// The ANSI code page of this process, e.g. 1252.
[[nodiscard]] unsigned host_code_page() noexcept;

// One command-line argument: as the program received it in the host's 8-bit code page, as
// UTF-8 for messages, and whether the 8-bit form holds every character of the original.
struct Argument {
    std::string host;
    std::string utf8;
    bool representable = true;
};

// The arguments after the program name, from the process's UTF-16 command line. `narrow` is
// what main received, used when the UTF-16 line gives another count.
[[nodiscard]] std::vector<Argument> command_line_arguments(int argc, char** argv);

} // namespace orv::host
