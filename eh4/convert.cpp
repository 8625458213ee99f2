// Item creation and sample streaming.
#include "eh4/convert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/file_time.h"
#include "common/memory.h"
#include "eh4/read_plan.h"
#include "eh4/samples.h"
#include "eh4/scan.h"
#include "header/dataset_header.h"
#include "header/eh4_channels.h"

namespace orv {

static_assert(std::endian::native == std::endian::little, "samples are read into memory as stored");

std::array<char, text_chars> item_text{};

namespace {

// The work arrays: allocated for each file that gets past create_item, kept until the next
// such file or release_work_arrays.
std::unique_ptr<float[]> scaled_block;   // frames, channel fastest
std::unique_ptr<int16_t[]> raw_block;    // data parts as stored: one block, or a run of them

// A group's blocks are read together, with what lies between them, in reads of up to the
// larger of the largest block and this many bytes.
constexpr size_t run_read_bytes = long_read_bytes;

bool is_all_blank(std::span<const char> text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

int64_t data_bytes(const BlockEntry& b) { return int64_t{2} * b.channel_count * b.sample_count; }

// The file's bytes [start, end) into raw_block.
bool read_counts(ByteSource& source, int64_t start, int64_t end) noexcept {
    const auto bytes = std::as_writable_bytes(std::span(raw_block.get(), static_cast<size_t>(end - start) / 2));
    return source.read_at(static_cast<uint64_t>(start), bytes);
}

// Streams every group after item creation. -> 0 when every host call and read succeeded.
int32_t stream_groups(HostServices& host, ByteSource& source, const FileScan& scan, const RateGroups& groups) noexcept {
    const int32_t channels = scan.dataset_channels;
    const size_t frames = static_cast<size_t>(std::max(scan.max_samples, 2));
    const size_t scaled_count = static_cast<size_t>(channels) * frames;
    const size_t largest_block_values = static_cast<size_t>(channels) * static_cast<size_t>(scan.max_samples);
    const size_t raw_count = std::max(largest_block_values, run_read_bytes / sizeof(int16_t));
    const auto raw_capacity_bytes = static_cast<int64_t>(raw_count * sizeof(int16_t));

    scaled_block.reset();
    scaled_block = try_allocate<float>(scaled_count);
    raw_block.reset();
    raw_block = try_allocate<int16_t>(raw_count);
    if (!scaled_block || !raw_block) {
        scaled_block.reset();
        raw_block.reset();
        return -1;
    }

    // Group 1, the whole file: two frames, all 0.0 then all 1.0, covering the time span.
    std::fill_n(scaled_block.get(), scaled_count, 0.0f);
    std::fill_n(scaled_block.get() + channels, channels, 1.0f);
    int32_t status = host.write_samples(scaled_block.get(), channels, 2);
    if (status != 0) return status;

    const auto blocks = scan.blocks();
    for (int32_t g = 2; g <= groups.group_count; ++g) {
        const int32_t code = groups.group_codes[static_cast<size_t>(g - 2)];
        const GroupFilter group{code, channels};
        // raw_block holds the file's bytes [run_start, run_end) (0-based offsets).
        int64_t run_start = 0;
        int64_t run_end = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const BlockEntry& b = blocks[i];
            if (!group.takes(b)) continue;
            status = host.begin_segment(g, b.start_time);
            if (status != 0) return status;
            const int64_t start = b.data_position - 1;
            if (start < run_start || start + data_bytes(b) > run_end) {
                // This block and the group's next ones, with the bytes between them where
                // copying those costs less than a call.
                const PlannedRead read = plan_read(blocks, i, group, raw_capacity_bytes);
                run_start = read.start;
                run_end = read.end;
                if (!read_counts(source, run_start, run_end)) {
                    // A run that cannot be read is read again as this block alone, so that a file
                    // cut short or unreadable further on still gives every block before the fault.
                    const int64_t block_end = start + data_bytes(b);
                    if (run_end == block_end || !read_counts(source, run_start, block_end)) return -1;
                    run_end = block_end;
                }
            }
            // Data parts and headers have even lengths, so every block starts on an int16.
            const int16_t* counts = raw_block.get() + (start - run_start) / 2;
            const size_t n = static_cast<size_t>(channels) * static_cast<size_t>(b.sample_count);
            scale_counts(counts, scaled_block.get(), n);
            status = host.write_samples(scaled_block.get(), channels, b.sample_count);
            if (status != 0) return status;
        }
    }
    return 0;
}

} // namespace

void release_work_arrays() noexcept {
    scaled_block.reset();
    raw_block.reset();
}

bool work_arrays_allocated() noexcept { return scaled_block != nullptr && raw_block != nullptr; }

void convert_eh4_source(HostServices& host, ByteSource& source, int32_t file_time,
                        std::span<char, text_chars> result_text, bool& ok) noexcept {
    ok = false;
    fill_blanks(result_text);
    if (file_time <= 0) return;

    FileScan scan;
    if (scan_blocks(source, file_time, scan) != ScanStatus::ok) return;
    form_rate_groups(scan.rate_codes(), scan.item_rate, rate_groups);
    describe_eh4_item(header_buffer, scan.dataset_channels, scan.item_rate, file_time, scan.block_table[0]);

    const int32_t created = host.create_item(header_buffer.data(), item_text.data(), rate_groups.group_count,
                                             rate_groups.group_rates.data(), rate_groups.group_names.data());
    if (created != 0 || is_all_blank(item_text)) return;
    std::memcpy(result_text.data(), item_text.data(), text_chars);

    if (stream_groups(host, source, scan, rate_groups) == 0) {
        ok = true;
    } else {
        fill_blanks(result_text);
    }
}

void convert_eh4_file(HostServices& host, std::span<const char> path, std::span<char, text_chars> result_text,
                      bool& ok) noexcept {
    ok = false;
    fill_blanks(result_text);
    // The open must name the very file whose time was taken: no path the time query would cut.
    const size_t n = significant_length(path);
    if (n == 0 || n > file_time_path_limit) return;
    const int32_t file_time = file_unix_time(path);
    if (file_time <= 0) return;

    std::array<char, file_time_path_limit + 1> zpath{};
    std::memcpy(zpath.data(), path.data(), n);
    FileSource file;
    if (!file.open(zpath.data())) return;
    convert_eh4_source(host, file, file_time, result_text, ok);
    file.close();
}

} // namespace orv
