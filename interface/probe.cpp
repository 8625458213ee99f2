// The file probe.
#include "interface/probe.h"

#include <string_view>

#include "common/file_time.h"
#include "common/fixed_text.h"

namespace orv {
namespace {
constexpr std::string_view probe_label = "UNKNOWN";
} // namespace

int32_t probe_file(const char* path, char* label_buffer, int32_t label_capacity, int32_t* time_out,
                   int32_t* kind_out) noexcept {
    // Everything the probe works in is its own, on this call's stack: it reads and writes none
    // of the import's storage, whichever thread runs it.
    Text512 probe_path;
    FileTimeQuery query;
    host_string_to_text(path, probe_path);
    const int32_t t = file_unix_time(probe_path, query);
    if (t <= 0) return 0;
    text_to_host_buffer(label_buffer, label_capacity, probe_label);
    if (time_out != nullptr) *time_out = t;
    if (kind_out != nullptr) *kind_out = probe_kind;
    return 1;
}

} // namespace orv
