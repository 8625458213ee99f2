// The EH4 file-name test: the last path component is "Y" or "y", anything, a dot and one or
// more decimal digits (Y0001.123).
#pragma once

#include <span>

namespace orv {

// Looks at the trimmed `name`; both "\" and "/" separate components.
[[nodiscard]] bool is_eh4_file_name(std::span<const char> name) noexcept;

} // namespace orv
