// The import driver.
#include "interface/import_driver.h"

#include <array>
#include <cstring>

#include "common/file_name.h"
#include "common/messages.h"
#include "eh4/convert.h"

namespace orv {
namespace {

Text512 prefix_text{};
Text512 file_name_text{};
Text512 result_text{};
// The longest message: 22 fixed characters around a 512-character name.
std::array<char, 600> message_text{};

// `head` + the trimmed file name + "\" />", names inserted byte for byte.
void post_named(HostServices& host, std::string_view head) {
    const std::string_view name = trimmed(file_name_text);
    constexpr std::string_view tail = "\" />";
    size_t n = 0;
    auto add = [&](std::string_view part) {
        std::memcpy(message_text.data() + n, part.data(), part.size());
        n += part.size();
    };
    add(head);
    add(name);
    add(tail);
    post_host_message(host, std::string_view(message_text.data(), n));
}

// The progress callback, in the host's floating-point state when the batch names it.
int32_t report_progress(const ImportBatch& batch, int32_t converted) noexcept {
    const auto call = [&] { return batch.progress_callback(converted, result_text.data(), batch.progress_context); };
    return batch.host_fp != nullptr ? batch.host_fp->call_host(call) : call();
}

} // namespace

void run_import(HostServices& host, const ImportBatch& batch) noexcept {
    host_string_to_text(batch.path_prefix, prefix_text);
    messages_enabled = batch.messages_on;
    host.begin_import();

    const ProgressCallback callback = batch.progress_callback;
    const int32_t count = batch.file_count;
    int32_t converted = 0;
    // The trimmed prefix followed by the whole 512-character name.
    std::array<char, 2 * text_chars> path{};
    for (int32_t i = 1; i <= count; ++i) {
        host_string_item_to_text(batch.file_names, count, i, file_name_text);
        post_named(host, "<Import file=\"");
        if (!is_eh4_file_name(file_name_text)) {
            post_named(host, "<ImportFileSkip Name=\"");
            continue;
        }
        fill_blanks(result_text);
        const size_t prefix_length = significant_length(prefix_text);
        std::memcpy(path.data(), prefix_text.data(), prefix_length);
        std::memcpy(path.data() + prefix_length, file_name_text.data(), text_chars);
        // The scan computes with the x87 unit too: in the plug-in's control word.
        if (batch.host_fp != nullptr) batch.host_fp->own_x87();
        const ConvertResult converted_file =
            convert_eh4_file(host, std::span<const char>(path.data(), prefix_length + text_chars), result_text);
        if (!converted_file.ok()) {
            post_named(host, "<ImportFileSkip Name=\"");
            continue;
        }
        ++converted;
        if (callback != nullptr && report_progress(batch, converted) != 0) {
            post_host_message(host, "<Interrupt By=\"User\" />");
            break;
        }
    }

    host.end_import();
    if (batch.end_result_out != nullptr) *batch.end_result_out = host.import_result();
}

} // namespace orv
