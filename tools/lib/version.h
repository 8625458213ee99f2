// The project's version, one for the DLL's version resource and every tool: CMake's
// project(VERSION), handed to this library at build time.
#pragma once

#include <string>
#include <string_view>

namespace orv::tools {

// "1.0.0.1"
[[nodiscard]] std::string_view project_version() noexcept;

// "eh4 (ORV.In.EH4) 1.0.0.1" for `program` "eh4": the line --version prints.
[[nodiscard]] std::string version_line(std::string_view program);

} // namespace orv::tools
