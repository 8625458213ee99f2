// Item creation and sample streaming.
#include "eh4/convert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/file_time.h"
#include "common/memory.h"
#include "eh4/read_plan.h"
#include "eh4/rate_groups.h"
#include "eh4/samples.h"
#include "eh4/scan.h"
#include "header/dataset_header.h"
#include "eh4/item_description.h"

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

// Streams every group after item creation, counting the blocks the host accepts in `sent`.
// -> converted when every host call and read succeeded, else what failed
ConvertStatus stream_groups(HostServices& host, ByteSource& source, const FileScan& scan, const RateGroups& groups,
                            int32_t& sent) noexcept {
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
        return ConvertStatus::out_of_memory;
    }

    // Group 1, the whole file: two frames, all 0.0 then all 1.0, covering the time span.
    std::fill_n(scaled_block.get(), scaled_count, 0.0f);
    std::fill_n(scaled_block.get() + channels, channels, 1.0f);
    if (host.write_samples(scaled_block.get(), channels, 2) != 0) return ConvertStatus::samples_refused;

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
            if (host.begin_segment(g, b.start_time) != 0) return ConvertStatus::segment_refused;
            const int64_t start = b.data_offset;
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
                    if (run_end == block_end || !read_counts(source, run_start, block_end))
                        return ConvertStatus::read_failed;
                    run_end = block_end;
                }
            }
            // Data parts and headers have even lengths, so every block starts on an int16.
            const int16_t* counts = raw_block.get() + (start - run_start) / 2;
            const size_t n = static_cast<size_t>(channels) * static_cast<size_t>(b.sample_count);
            scale_counts(counts, scaled_block.get(), n);
            if (host.write_samples(scaled_block.get(), channels, b.sample_count) != 0)
                return ConvertStatus::samples_refused;
            ++sent;
        }
    }
    return ConvertStatus::converted;
}

ConvertStatus status_of_scan(ScanStatus scan) noexcept {
    switch (scan) {
    case ScanStatus::ok: return ConvertStatus::converted;
    case ScanStatus::too_small: return ConvertStatus::too_small;
    case ScanStatus::no_records: return ConvertStatus::no_records;
    case ScanStatus::out_of_memory: return ConvertStatus::out_of_memory;
    }
    return ConvertStatus::no_records;
}

// The scan's part of a result.
void take_scan(const FileScan& scan, ConvertResult& result) noexcept {
    result.file_size = scan.file_size;
    result.end = scan.end;
    result.block_count = scan.block_count;
    result.dataset_channels = scan.dataset_channels;
}

} // namespace

void release_work_arrays() noexcept {
    scaled_block.reset();
    raw_block.reset();
}

bool work_arrays_allocated() noexcept { return scaled_block != nullptr && raw_block != nullptr; }

std::string_view convert_status_name(ConvertStatus status) noexcept {
    switch (status) {
    case ConvertStatus::converted: return "converted";
    case ConvertStatus::bad_path: return "blank path, or longer than 1022 bytes";
    case ConvertStatus::no_file_time: return "no usable last-write time";
    case ConvertStatus::cannot_open: return "cannot be opened for reading";
    case ConvertStatus::too_small: return "file shorter than one record header";
    case ConvertStatus::no_records: return "no valid record at the start of the file";
    case ConvertStatus::out_of_memory: return "not enough memory";
    case ConvertStatus::item_refused: return "the host refused the item";
    case ConvertStatus::item_text_blank: return "the host gave the item no text";
    case ConvertStatus::segment_refused: return "the host refused a segment";
    case ConvertStatus::samples_refused: return "the host refused samples";
    case ConvertStatus::read_failed: return "a block could not be read";
    }
    return "unknown";
}

std::string_view convert_status_key(ConvertStatus status) noexcept {
    switch (status) {
    case ConvertStatus::converted: return "converted";
    case ConvertStatus::bad_path: return "bad_path";
    case ConvertStatus::no_file_time: return "no_file_time";
    case ConvertStatus::cannot_open: return "cannot_open";
    case ConvertStatus::too_small: return "too_small";
    case ConvertStatus::no_records: return "no_records";
    case ConvertStatus::out_of_memory: return "out_of_memory";
    case ConvertStatus::item_refused: return "item_refused";
    case ConvertStatus::item_text_blank: return "item_text_blank";
    case ConvertStatus::segment_refused: return "segment_refused";
    case ConvertStatus::samples_refused: return "samples_refused";
    case ConvertStatus::read_failed: return "read_failed";
    }
    return "unknown";
}

ConvertResult expected_result(const FileScan& scan, int32_t file_time) noexcept {
    ConvertResult result;
    result.status = ConvertStatus::converted;
    result.file_time = file_time;
    take_scan(scan, result);
    for (const BlockEntry& b : scan.blocks()) result.blocks_sent += b.channel_count == scan.dataset_channels ? 1 : 0;
    result.blocks_passed_over = result.block_count - result.blocks_sent;
    return result;
}

ConvertResult convert_eh4_source(HostServices& host, ByteSource& source, int32_t file_time,
                                 std::span<char, text_chars> result_text) noexcept {
    ConvertResult result;
    fill_blanks(result_text);
    result.file_time = file_time;
    if (file_time <= 0) {
        result.status = ConvertStatus::no_file_time;
        return result;
    }

    FileScan scan;
    const ScanStatus scanned = scan_blocks(source, file_time, scan);
    take_scan(scan, result);
    if (scanned != ScanStatus::ok) {
        result.status = status_of_scan(scanned);
        return result;
    }
    form_rate_groups(scan.rate_codes(), scan.item_rate, rate_groups);
    describe_eh4_item(header_buffer, scan.dataset_channels, scan.item_rate, file_time, scan.block_table[0]);

    const int32_t created = host.create_item(header_buffer.data(), item_text.data(), rate_groups.group_count,
                                             rate_groups.group_rates.data(), rate_groups.group_names.data());
    if (created != 0 || is_all_blank(item_text)) {
        result.status = created != 0 ? ConvertStatus::item_refused : ConvertStatus::item_text_blank;
        return result;
    }
    std::memcpy(result_text.data(), item_text.data(), text_chars);

    result.status = stream_groups(host, source, scan, rate_groups, result.blocks_sent);
    if (result.ok()) {
        result.blocks_passed_over = result.block_count - result.blocks_sent;
    } else {
        fill_blanks(result_text);
    }
    return result;
}

ConvertResult convert_eh4_file(HostServices& host, std::span<const char> path,
                               std::span<char, text_chars> result_text) noexcept {
    ConvertResult result;
    fill_blanks(result_text);
    // The open must name the very file whose time was taken: no path the time query would cut.
    const size_t n = significant_length(path);
    if (n == 0 || n > file_time_path_limit) return result;
    result.file_time = file_unix_time(path);
    if (result.file_time <= 0) {
        result.status = ConvertStatus::no_file_time;
        return result;
    }

    std::array<char, file_time_path_limit + 1> zpath{};
    std::memcpy(zpath.data(), path.data(), n);
    FileSource file;
    if (!file.open(zpath.data())) {
        result.status = ConvertStatus::cannot_open;
        return result;
    }
    result = convert_eh4_source(host, file, result.file_time, result_text);
    file.close();
    return result;
}

} // namespace orv
