// One item as the reference host receives it: the decoded dataset header and rate groups,
// the segments as they arrive (streamed to float32 files and a JSON description when an
// output folder is given), running per-channel statistics and the printed summary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "header/dataset_header.h"

namespace orv::host {

struct ChannelInfo {
    int32_t number = 0;       // 1 .. 16
    int32_t present_flag = 0;
    int32_t kind_code = 0;    // 1 E, 2 H
    int32_t axis_code = 0;    // 1 x, 2 y
    float dipole_length = 0;  // metres
    std::string name;         // 4-byte field, trailing blanks removed
    std::string channel_text;
    uint32_t gain_ratio = 0;
    int32_t gain_first = 0;   // bits 0 .. 15
    int32_t gain_second = 0;  // bits 16 .. 30
    float azimuth = 0;        // degrees
    int32_t channel_word = 0;
};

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

struct GroupInfo {
    int32_t number = 0;  // 1 is the whole-file group
    std::string name;
    double rate_hz = 0;
    int64_t segments = 0;
    int64_t frames = 0;
};

// Decodes the 2048-byte header field by field.
[[nodiscard]] HeaderInfo decode_header(std::span<const std::byte, dataset_header_bytes> header);

// How the segments' samples are written: little-endian float32, frames x channels (what the
// reference host writes), or CSV text with a line per frame.
enum class SampleFormat { f32, csv };

// Whether `name` is one of the files an item is written to: item-N.json, or item-N-gG-sS.f32
// (and item-N-gG-sS.csv where `with_csv`).
[[nodiscard]] bool is_item_output(std::string_view name, bool with_csv);

class ItemRecord {
public:
    // `out_dir` empty: nothing is written to disk. `problem` receives a one-line reason when
    // the item's JSON file cannot be created.
    ItemRecord(int32_t number, std::string file_name, std::string item_text, HeaderInfo header,
               std::vector<GroupInfo> groups, std::string out_dir, SampleFormat format = SampleFormat::f32);
    ItemRecord(const ItemRecord&) = delete;
    ItemRecord& operator=(const ItemRecord&) = delete;
    ~ItemRecord();

    // Starts segment of `group` (2 .. group count) at `start_time`. -> false with a reason.
    [[nodiscard]] bool begin_segment(int32_t group, int32_t start_time, std::string& problem);
    // Appends `frames` frames of `channels` little-endian float32 values to the open segment
    // (the whole-file group when no segment was begun). -> false with a reason.
    [[nodiscard]] bool write_frames(std::span<const std::byte> values, int32_t channels, int32_t frames,
                                    std::string& problem);
    // Closes the files and prints the summary to `out`. `converted`: the plug-in reported the
    // file converted.
    void finish(bool converted, std::FILE* out);

    [[nodiscard]] int32_t number() const noexcept { return number_; }
    // Bytes of the file the closed segments of groups 2 and up stand for: a 14-byte record
    // header and 2 bytes per sample of each block.
    [[nodiscard]] int64_t block_bytes() const noexcept { return block_bytes_; }
    [[nodiscard]] bool output_failed() const noexcept { return output_failed_; }
    [[nodiscard]] const std::string& output_problem() const noexcept { return output_problem_; }

private:
    struct ChannelStats {
        int64_t count = 0;
        float min = 0;
        float max = 0;
        double sum = 0;
    };
    void open_segment(int32_t group, int32_t start_time);
    void close_segment();
    void fail_output(const std::string& what);
    void write_json_head();
    void write_json_tail(bool converted);

    int32_t number_;
    std::string file_name_;
    std::string item_text_;
    HeaderInfo header_;
    std::vector<GroupInfo> groups_;
    std::string out_dir_;
    std::FILE* json_ = nullptr;
    std::FILE* samples_ = nullptr;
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
    int64_t block_bytes_ = 0;
    std::array<ChannelStats, 16> stats_{};
};

} // namespace orv::host
