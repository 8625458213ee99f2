// One item as a host receives it, and the files `orv-host import --out` and `eh4 export`
// write of it: item-N.json (the decoded dataset header, channels, rate groups, segments and
// per-channel statistics) and a sample file per segment (little-endian float32, frames x
// channels, or CSV text), each through the safe output file; the tally of the blocks received
// and the bytes of the file they stand for; the printed summary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/output_file.h"

namespace orv::tools {

struct ChannelInfo {
    int32_t number = 0;       // 1 .. 16
    int32_t present_flag = 0;
    int32_t kind_code = 0;    // 1 E, 2 H
    int32_t axis_code = 0;    // 1 x, 2 y
    float dipole_length = 0;  // metres
    std::string name;         // 4-byte field, trailing blanks and zero bytes removed
    std::string channel_text;
    uint32_t gain_ratio = 0;
    int32_t gain_first = 0;   // bits 0 .. 15
    int32_t gain_second = 0;  // bits 16 .. 30
    float azimuth = 0;        // degrees
    int32_t channel_word = 0;
};

// The dataset header's fields, decoded by whoever knows its layout.
struct HeaderInfo {
    std::string magic;
    int32_t channel_count = 0;
    int32_t word_a = 0;
    int32_t long_a = 0;
    double item_rate = 0;
    int32_t start_time = 0;  // Unix seconds
    int32_t long_b = 0;
    int32_t word_b = 0;
    int32_t word_c = 0;
    std::string header_text;
    float real_a = 0;
    std::string end_mark;
    std::vector<ChannelInfo> channels;  // records 1 .. min(channel_count, 16)
};

// Where the fields a HeaderInfo holds lie in a dataset header and in each of its channel
// records (0-based byte offsets; texts with their widths), by the layout its reader knows: the
// plug-in's own for eh4, the reference host's own table for orv-host.
struct HeaderOffsets {
    size_t magic, magic_width, channel_count, word_a, long_a, item_rate, start_time, long_b, word_b, word_c;
    size_t header_text, header_text_width, real_a, end_mark, end_mark_width;
    size_t first_record, record_bytes; // channel record k at first_record + record_bytes * (k - 1)
    int32_t records;                   // channel records in the header
    // Within a channel record:
    size_t present_flag, kind_code, axis_code, dipole_length, name, name_width, channel_text, channel_text_width;
    size_t gain_ratio, azimuth, channel_word;
};

// The header's fields (little-endian; texts without their trailing blanks and zero bytes, so a
// field never written reads as empty) and channel records 1 .. channel_count (at most
// `at.records`). `header` holds every field `at` names.
[[nodiscard]] HeaderInfo decode_header(std::span<const std::byte> header, const HeaderOffsets& at);

struct GroupInfo {
    int32_t number = 0;  // 1 is the whole-file group
    std::string name;
    double rate_hz = 0;
    int64_t segments = 0;
    int64_t frames = 0;
};

// How the segments' samples are written: little-endian float32, frames x channels (what the
// reference host writes), or CSV text with a line per frame: its number, its time (UTC, to the
// microsecond) and a value per channel.
enum class SampleFormat { f32, csv };

// Whether `name` is one of the files an item is written to: item-N.json, or item-N-gG-sS.f32
// (and item-N-gG-sS.csv where `with_csv`).
[[nodiscard]] bool is_item_output(std::string_view name, bool with_csv);

// The blocks a host received in groups 2 and up, and the bytes of the file they stand for: a
// 14-byte record header and 2 bytes per sample of each block.
struct BlockTally {
    int64_t blocks = 0;
    int64_t bytes = 0;
    // Counts one block of `frames` frames of `channels` channels.
    void add(int32_t channels, int64_t frames) noexcept;
};

class ItemRecord {
public:
    // `out_dir` empty: nothing is written to disk. Files are written under `rules` (the
    // files the caller reads are never written over; its `reads` must outlive the item). The item's JSON file is opened at once; when it
    // cannot be, output_failed() says so.
    ItemRecord(int32_t number, std::string file_name, std::string item_text, HeaderInfo header,
               std::vector<GroupInfo> groups, std::string out_dir, OutputRules rules,
               SampleFormat format = SampleFormat::f32);
    ItemRecord(const ItemRecord&) = delete;
    ItemRecord& operator=(const ItemRecord&) = delete;
    ~ItemRecord();

    // Starts segment of `group` (2 .. group count) at `start_time`. -> false with a reason;
    // true with a warning in `problem` for a group that comes out of order.
    [[nodiscard]] bool begin_segment(int32_t group, int32_t start_time, std::string& problem);
    // Appends `frames` frames of `channels` little-endian float32 values to the open segment
    // (the whole-file group when no segment was begun). -> false with a reason.
    [[nodiscard]] bool write_frames(std::span<const std::byte> values, int32_t channels, int32_t frames,
                                    std::string& problem);
    // Closes the files and prints the summary to `out`. `converted`: the plug-in reported the
    // file converted.
    void finish(bool converted, std::FILE* out);

    [[nodiscard]] int32_t number() const noexcept { return number_; }
    [[nodiscard]] const HeaderInfo& header() const noexcept { return header_; }
    [[nodiscard]] const std::vector<GroupInfo>& groups() const noexcept { return groups_; }
    // The closed segments of groups 2 and up.
    [[nodiscard]] const BlockTally& received() const noexcept { return received_; }
    [[nodiscard]] bool output_failed() const noexcept { return output_failed_; }
    [[nodiscard]] const std::string& output_problem() const noexcept { return output_problem_; }
    // The segments closed, and the bytes of their sample files written to disk.
    [[nodiscard]] int64_t segments_written() const noexcept { return segments_written_; }
    [[nodiscard]] int64_t sample_bytes_written() const noexcept { return sample_bytes_written_; }

private:
    struct ChannelStats {
        int64_t count = 0;
        float min = 0;
        float max = 0;
        double sum = 0;
    };
    void open_segment(int32_t group, int32_t start_time);
    // The time of frame `frame` of the open segment, as the CSV gives it.
    [[nodiscard]] std::string frame_time(int64_t frame) const;
    void close_segment();
    void fail_output(const std::string& what);
    void write_json_head();
    void write_json_tail(bool converted);
    [[nodiscard]] OutputRules rules() const noexcept;

    int32_t number_;
    std::string file_name_;
    std::string item_text_;
    HeaderInfo header_;
    std::vector<GroupInfo> groups_;
    std::string out_dir_;
    OutputRules rules_; // of the command: what it reads, and whether it may replace
    OutputFile json_;
    OutputFile samples_;
    SampleFormat format_ = SampleFormat::f32;
    bool output_failed_ = false;
    std::string output_problem_;
    bool finished_ = false;

    bool segment_open_ = false;
    int32_t segment_group_ = 0;
    int64_t segment_index_ = 0;
    int32_t segment_start_ = 0;
    int64_t segment_frames_ = 0;
    int32_t segment_channels_ = 0;
    std::string segment_file_;
    int64_t segments_written_ = 0;
    int64_t sample_bytes_written_ = 0;
    int64_t segment_bytes_ = 0;
    BlockTally received_;
    std::array<ChannelStats, 16> stats_{};
};

} // namespace orv::tools
