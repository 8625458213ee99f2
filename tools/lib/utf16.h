// Names between Windows' own UTF-16 and the tools' UTF-8. A Windows name may hold a surrogate
// without its partner; such a unit is written as its three-byte form (WTF-8), which is not
// UTF-8, so that the name still reads back to the same file and every text form shows its
// exact bytes (printable's \xNN, JSON's path_hex).
#pragma once

#include <string>
#include <string_view>

namespace orv::tools {

// UTF-16 as UTF-8; a lone surrogate as its three-byte form.
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);
// UTF-8 as UTF-16; the three-byte form of a surrogate as that unit, any other byte that
// begins no well-formed sequence as U+FFFD.
[[nodiscard]] std::u16string utf16_from_utf8(std::string_view text);

} // namespace orv::tools
