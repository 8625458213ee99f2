// The project's version, from CMake.
#include "tools/lib/version.h"

#include <string>

namespace orv::tools {

std::string_view project_version() noexcept { return ORV_PROJECT_VERSION; }

std::string version_line(std::string_view program) {
    return std::string(program) + " (" ORV_PROJECT_NAME ") " + std::string(project_version());
}

} // namespace orv::tools
