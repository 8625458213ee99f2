// The per-file conversion: scan an EH4 file, describe it as one item, create the item at the
// host and stream its samples group by group, block by block.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/byte_source.h"
#include "common/fixed_text.h"
#include "common/host_services.h"

namespace orv {

// Written only by the host during create_item; 512 zero bytes at load, never cleared.
extern std::array<char, text_chars> item_text;

// Converts the file at the trimmed `path`. On success `ok` is true and `result_text` holds
// the 512 bytes of item_text; on any failure `ok` is false and `result_text` blank. A path
// longer than the file-time query takes (1022 bytes) fails, so that the time and the data
// always come from the same file. The file is closed at every exit.
void convert_eh4_file(HostServices& host, std::span<const char> path, std::span<char, text_chars> result_text,
                      bool& ok) noexcept;

// The same from bytes already at hand, with the file's time given (>= 1).
void convert_eh4_source(HostServices& host, ByteSource& source, int32_t file_time,
                        std::span<char, text_chars> result_text, bool& ok) noexcept;

// Releases the work arrays (scaled_block, raw_block); unallocated ones are left alone.
void release_work_arrays() noexcept;
[[nodiscard]] bool work_arrays_allocated() noexcept;

} // namespace orv
