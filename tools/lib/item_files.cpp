// One received item: streaming to files, statistics, the tally of blocks, the summary.
#include "tools/lib/item_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "header/fields.h"
#include "tools/lib/text_forms.h"
#include "tools/lib/utc_time.h"
#include "tools/lib/scan_facts.h"

namespace orv::tools {
namespace {

const char* kind_letter(int32_t kind_code) { return kind_code == 1 ? "E" : kind_code == 2 ? "H" : "?"; }
const char* axis_letter(int32_t axis_code) { return axis_code == 1 ? "x" : axis_code == 2 ? "y" : "?"; }

std::string hex32(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", static_cast<unsigned>(v));
    return s;
}

} // namespace

bool is_item_output(std::string_view name, bool with_csv) {
    const auto digits = [&](size_t& i) {
        const size_t start = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        return i > start;
    };
    const auto literal = [&](size_t& i, std::string_view text) {
        if (name.substr(i, text.size()) != text) return false;
        i += text.size();
        return true;
    };
    size_t i = 0;
    if (!literal(i, "item-") || !digits(i)) return false;
    if (name.substr(i) == ".json") return true;
    return literal(i, "-g") && digits(i) && literal(i, "-s") && digits(i) &&
           (name.substr(i) == ".f32" || (with_csv && name.substr(i) == ".csv"));
}

HeaderInfo decode_header(std::span<const std::byte> h, const HeaderOffsets& at) {
    const auto text = [](std::span<const std::byte> bytes, size_t offset, size_t width) {
        size_t n = width;
        while (n > 0 && (bytes[offset + n - 1] == std::byte{' '} || bytes[offset + n - 1] == std::byte{0})) --n;
        std::string s(n, ' ');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(bytes[offset + i]);
        return s;
    };
    HeaderInfo info;
    info.magic = text(h, at.magic, at.magic_width);
    info.channel_count = get_int16(h, at.channel_count);
    info.word_a = get_int16(h, at.word_a);
    info.long_a = get_int32(h, at.long_a);
    info.item_rate = get_real64(h, at.item_rate);
    info.start_time = get_int32(h, at.start_time);
    info.long_b = get_int32(h, at.long_b);
    info.word_b = get_int16(h, at.word_b);
    info.word_c = get_int16(h, at.word_c);
    info.header_text = text(h, at.header_text, at.header_text_width);
    info.real_a = get_real32(h, at.real_a);
    info.end_mark = text(h, at.end_mark, at.end_mark_width);
    const int32_t records = std::clamp(info.channel_count, 0, at.records);
    for (int32_t k = 1; k <= records; ++k) {
        const auto r = h.subspan(at.first_record + at.record_bytes * static_cast<size_t>(k - 1), at.record_bytes);
        ChannelInfo& c = info.channels.emplace_back();
        c.number = k;
        c.present_flag = get_int16(r, at.present_flag);
        c.kind_code = get_int16(r, at.kind_code);
        c.axis_code = get_int16(r, at.axis_code);
        c.dipole_length = get_real32(r, at.dipole_length);
        c.name = text(r, at.name, at.name_width);
        c.channel_text = text(r, at.channel_text, at.channel_text_width);
        c.gain_ratio = static_cast<uint32_t>(get_int32(r, at.gain_ratio));
        c.gain_first = static_cast<int32_t>(c.gain_ratio & 0xFFFFu);
        c.gain_second = static_cast<int32_t>((c.gain_ratio >> 16) & 0x7FFFu);
        c.azimuth = get_real32(r, at.azimuth);
        c.channel_word = get_int16(r, at.channel_word);
    }
    return info;
}

void BlockTally::add(int32_t channels, int64_t frames) noexcept {
    ++blocks;
    bytes += block_file_bytes(channels, frames);
}

ItemRecord::ItemRecord(int32_t number, std::string file_name, std::string item_text, HeaderInfo header,
                       std::vector<GroupInfo> groups, std::string out_dir, OutputRules rules, SampleFormat format)
    : number_(number), file_name_(std::move(file_name)), item_text_(std::move(item_text)),
      header_(std::move(header)), groups_(std::move(groups)), out_dir_(std::move(out_dir)),
      rules_(rules), format_(format) {
    if (!out_dir_.empty()) {
        const std::string path = out_dir_ + "/item-" + std::to_string(number_) + ".json";
        if (const auto problem = json_.open(path, this->rules())) {
            fail_output(path + ": " + *problem);
        } else {
            write_json_head();
        }
    }
    // The frames before any begin_segment belong to the whole-file group.
    open_segment(1, header_.start_time);
}

// Whatever was not finished is not left behind half written: the OutputFiles drop it.
ItemRecord::~ItemRecord() = default;

OutputRules ItemRecord::rules() const noexcept {
    // A file of every segment: each is renamed into place after a complete write, unsynced.
    // The folder was cleared once of earlier item files and of stale temporary files (see
    // prepare_item_folder); a file that appears in it meanwhile is replaced only when the
    // command may replace.
    return OutputRules{rules_.reads, rules_.force, false, false, false};
}

void ItemRecord::fail_output(const std::string& what) {
    if (!output_failed_) output_problem_ = what;
    output_failed_ = true;
}

void ItemRecord::open_segment(int32_t group, int32_t start_time) {
    auto& g = groups_[static_cast<size_t>(group - 1)];
    g.segments += 1;
    segment_open_ = true;
    segment_group_ = group;
    segment_index_ = g.segments;
    segment_start_ = start_time;
    segment_frames_ = 0;
    segment_channels_ = 0;
    segment_bytes_ = 0;
    segment_file_ = "item-" + std::to_string(number_) + "-g" + std::to_string(group) + "-s" +
                    std::to_string(segment_index_) + (format_ == SampleFormat::csv ? ".csv" : ".f32");
    if (!out_dir_.empty() && !output_failed_) {
        const std::string path = out_dir_ + "/" + segment_file_;
        if (const auto problem = samples_.open(path, rules())) {
            fail_output(path + ": " + *problem);
        } else if (format_ == SampleFormat::csv) {
            // The frame's number and time, then a column per channel of the header, named as
            // there ("ch<n>" where it has no name).
            std::string line = "frame,time_utc";
            for (const auto& c : header_.channels)
                line += "," + csv_cell(c.name.empty() ? "ch" + std::to_string(c.number) : c.name);
            line += "\n";
            if (const auto failed = samples_.write(line.data(), line.size())) fail_output(path + ": " + *failed);
            segment_bytes_ += static_cast<int64_t>(line.size());
        }
    }
}

std::string ItemRecord::frame_time(int64_t frame) const {
    // The segment's start plus frame / rate, in whole microseconds: exact enough at any of the
    // rates (192 kHz frames lie 5.2 us apart) and for any frame a block holds.
    const double rate = groups_[static_cast<size_t>(segment_group_ - 1)].rate_hz;
    const double offset_us = rate > 0.0 ? std::round(static_cast<double>(frame) * 1e6 / rate) : 0.0;
    const auto total_us = static_cast<int64_t>(offset_us);
    return iso_utc_microseconds(segment_start_ + total_us / 1000000, total_us % 1000000);
}

void ItemRecord::close_segment() {
    if (!segment_open_) return;
    segment_open_ = false;
    // An empty whole-file group (nothing written before the first begin_segment) is no segment.
    if (segment_group_ == 1 && segment_frames_ == 0 && segment_index_ == 1) {
        groups_[0].segments -= 1;
        samples_.discard();
        return;
    }
    if (samples_.is_open()) {
        if (const auto problem = samples_.commit()) fail_output(out_dir_ + "/" + segment_file_ + ": " + *problem);
        else sample_bytes_written_ += segment_bytes_;
    }
    if (segment_group_ > 1) received_.add(segment_channels_, segment_frames_);
    if (json_.is_open()) {
        const int32_t channels = segment_channels_ > 0 ? segment_channels_ : header_.channel_count;
        std::fprintf(json_.stream(),
                     "%s\n    {\"group\": %d, \"segment\": %lld, \"start_time\": %d, \"start_time_utc\": %s, "
                     "\"frames\": %lld, \"channels\": %d, \"shape\": [%lld, %d], \"dtype\": \"%s\", \"file\": %s}",
                     segments_written_ == 0 ? "" : ",", segment_group_, static_cast<long long>(segment_index_),
                     segment_start_, json_string(iso_utc(segment_start_)).c_str(),
                     static_cast<long long>(segment_frames_), channels, static_cast<long long>(segment_frames_),
                     channels, format_ == SampleFormat::csv ? "csv" : "<f4", json_string(segment_file_).c_str());
    }
    ++segments_written_;
}

bool ItemRecord::begin_segment(int32_t group, int32_t start_time, std::string& problem) {
    if (group < 2 || group > static_cast<int32_t>(groups_.size())) {
        problem = "begin_segment names group " + std::to_string(group) + " of an item with " +
                  std::to_string(groups_.size()) + " groups";
        return false;
    }
    if (group < segment_group_)
        problem = "begin_segment for group " + std::to_string(group) + " after group " +
                  std::to_string(segment_group_) + " (groups must come lowest rate first)";
    close_segment();
    open_segment(group, start_time);
    return true;
}

bool ItemRecord::write_frames(std::span<const std::byte> values, int32_t channels, int32_t frames,
                              std::string& problem) {
    if (!segment_open_) {
        problem = "write_samples outside a segment";
        return false;
    }
    if (segment_channels_ != 0 && channels != segment_channels_) {
        problem = "write_samples with " + std::to_string(channels) + " channels in a segment of " +
                  std::to_string(segment_channels_);
        return false;
    }
    if (channels != header_.channel_count)
        problem = "write_samples with " + std::to_string(channels) + " channels for an item of " +
                  std::to_string(header_.channel_count);
    segment_channels_ = channels;
    segment_frames_ += frames;
    groups_[static_cast<size_t>(segment_group_ - 1)].frames += frames;
    if (samples_.is_open() && format_ == SampleFormat::csv) {
        // Each value as the shortest text that reads back as the same float.
        const auto per_line = static_cast<size_t>(channels);
        std::string text;
        for (size_t i = 0; i < values.size() / 4; ++i) {
            if (i % per_line == 0) {
                const int64_t frame = segment_frames_ - frames + static_cast<int64_t>(i / per_line);
                text += std::to_string(frame) + "," + frame_time(frame);
            }
            text += ',';
            text += json_number(get_real32(values, 4 * i));
            if (i % per_line + 1 == per_line) text += "\n";
        }
        if (const auto failed = samples_.write(text.data(), text.size())) fail_output(samples_.path() + ": " + *failed);
        segment_bytes_ += static_cast<int64_t>(text.size());
    } else if (samples_.is_open()) {
        if (const auto failed = samples_.write(values.data(), values.size())) fail_output(samples_.path() + ": " + *failed);
        segment_bytes_ += static_cast<int64_t>(values.size());
    }
    if (segment_group_ == 1) return true;  // the whole-file frames are no measurement
    const auto per_frame = static_cast<size_t>(channels);
    for (size_t i = 0; i < values.size() / 4; ++i) {
        const size_t c = i % per_frame;
        if (c >= stats_.size()) continue;
        const float v = get_real32(values, 4 * i);
        auto& s = stats_[c];
        if (s.count == 0) {
            s.min = s.max = v;
        } else {
            if (v < s.min) s.min = v;
            if (v > s.max) s.max = v;
        }
        s.sum += static_cast<double>(v);
        s.count += 1;
    }
    return true;
}

void ItemRecord::write_json_head() {
    std::FILE* f = json_.stream();
    const auto& h = header_;
    std::fprintf(f, "{\n  \"item\": %d,\n  %s,\n  %s,\n", number_, json_text_field("file", file_name_, ": ").c_str(),
                 json_text_field("item_text", item_text_, ": ").c_str());
    std::fprintf(f,
                 "  \"header\": {\"magic\": %s, \"channel_count\": %d, \"word_a\": %d, \"long_a\": %d, "
                 "\"item_rate\": %s, \"start_time\": %d, \"start_time_utc\": %s, \"long_b\": %d, \"word_b\": %d, "
                 "\"word_c\": %d, \"header_text\": %s, \"real_a\": %s, \"end_mark\": %s},\n",
                 json_string(h.magic).c_str(), h.channel_count, h.word_a, h.long_a, json_number(h.item_rate).c_str(),
                 h.start_time, json_string(iso_utc(h.start_time)).c_str(), h.long_b, h.word_b, h.word_c,
                 json_string(h.header_text).c_str(), json_number(h.real_a).c_str(), json_string(h.end_mark).c_str());
    std::fprintf(f, "  \"channels\": [");
    for (size_t i = 0; i < h.channels.size(); ++i) {
        const auto& c = h.channels[i];
        std::fprintf(f,
                     "%s\n    {\"number\": %d, \"name\": %s, \"present_flag\": %d, \"kind_code\": %d, \"kind\": \"%s\", "
                     "\"axis_code\": %d, \"axis\": \"%s\", \"azimuth\": %s, \"dipole_length\": %s, "
                     "\"gain_ratio\": \"%s\", \"gain\": [%d, %d], \"channel_text\": %s, \"channel_word\": %d}",
                     i == 0 ? "" : ",", c.number, json_string(c.name).c_str(), c.present_flag, c.kind_code,
                     kind_letter(c.kind_code), c.axis_code, axis_letter(c.axis_code), json_number(c.azimuth).c_str(),
                     json_number(c.dipole_length).c_str(), hex32(c.gain_ratio).c_str(), c.gain_first, c.gain_second,
                     json_string(c.channel_text).c_str(), c.channel_word);
    }
    std::fprintf(f, "\n  ],\n  \"groups\": [");
    for (size_t i = 0; i < groups_.size(); ++i) {
        const auto& g = groups_[i];
        std::fprintf(f, "%s\n    {\"number\": %d, \"name\": %s, \"rate_hz\": %s, \"whole_file\": %s}", i == 0 ? "" : ",",
                     g.number, json_string(g.name).c_str(), json_number(g.rate_hz).c_str(),
                     g.number == 1 ? "true" : "false");
    }
    if (format_ == SampleFormat::csv)
        std::fprintf(f, "\n  ],\n  \"sample_files\": {\"dtype\": \"csv\", \"order\": \"a header line, then one line per "
                        "frame: the frame number, its time (UTC, ISO 8601) and a column per channel\", \"load\": "
                        "\"numpy.loadtxt(file, delimiter=',', skiprows=1, ndmin=2, usecols=range(2, 2 + channels))\"},\n  \"segments\": [");
    else
        std::fprintf(f,
                     "\n  ],\n  \"sample_files\": {\"dtype\": \"<f4\", \"order\": \"frames x channels, channel "
                     "fastest\", \"load\": \"numpy.fromfile(file, dtype='<f4').reshape(shape)\"},\n  \"segments\": [");
}

void ItemRecord::write_json_tail(bool converted) {
    std::FILE* f = json_.stream();
    std::fprintf(f, "\n  ],\n  \"group_totals\": [");
    for (size_t i = 0; i < groups_.size(); ++i) {
        const auto& g = groups_[i];
        std::fprintf(f, "%s\n    {\"group\": %d, \"name\": %s, \"segments\": %lld, \"frames\": %lld}", i == 0 ? "" : ",",
                     g.number, json_string(g.name).c_str(), static_cast<long long>(g.segments),
                     static_cast<long long>(g.frames));
    }
    std::fprintf(f, "\n  ],\n  \"statistics\": [");
    const size_t n = header_.channels.size();
    for (size_t c = 0; c < n; ++c) {
        const auto& s = stats_[c];
        std::fprintf(f, "%s\n    {\"channel\": %zu, \"name\": %s, \"samples\": %lld, \"min\": %s, \"max\": %s, \"mean\": %s}",
                     c == 0 ? "" : ",", c + 1, json_string(header_.channels[c].name).c_str(),
                     static_cast<long long>(s.count), s.count > 0 ? json_number(s.min).c_str() : "null",
                     s.count > 0 ? json_number(s.max).c_str() : "null",
                     s.count > 0 ? json_number(s.sum / static_cast<double>(s.count)).c_str() : "null");
    }
    std::fprintf(f, "\n  ],\n  \"converted\": %s\n}\n", converted ? "true" : "false");
}

void ItemRecord::finish(bool converted, std::FILE* out) {
    if (finished_) return;
    finished_ = true;
    close_segment();
    if (json_.is_open() && output_failed_) {
        // An item whose sample files are not all there gets no description either.
        json_.discard();
    } else if (json_.is_open()) {
        write_json_tail(converted);
        if (const auto problem = json_.commit()) fail_output(out_dir_ + "/item-" + std::to_string(number_) + ".json: " + *problem);
    }
    const auto& h = header_;
    std::fprintf(out, "item %d: %s%s\n", number_, printable(file_name_).c_str(),
                 converted ? "" : "  (not converted: the plug-in skipped the file)");
    std::fprintf(out, "  magic %s, channels %d, item rate %.10g Hz, start %s (%d)\n", printable(h.magic).c_str(),
                 h.channel_count, h.item_rate, iso_utc(h.start_time).c_str(), h.start_time);
    std::fprintf(out, "  channel  name  kind  axis  azimuth  dipole_m  gain\n");
    for (const auto& c : h.channels) {
        std::fprintf(out, "  %7d  %-4s  %-4s  %-4s  %7.1f  %8.2f  %d:%d\n", c.number, printable(c.name).c_str(),
                     kind_letter(c.kind_code), axis_letter(c.axis_code), static_cast<double>(c.azimuth),
                     static_cast<double>(c.dipole_length), c.gain_first, c.gain_second);
    }
    std::fprintf(out, "  group  name  rate_hz       segments  samples_per_channel\n");
    for (const auto& g : groups_) {
        std::fprintf(out, "  %5d  %-4s  %-12.10g  %8lld  %19lld%s\n", g.number, printable(g.name).c_str(), g.rate_hz,
                     static_cast<long long>(g.segments), static_cast<long long>(g.frames),
                     g.number == 1 ? "  (whole file)" : "");
    }
    std::fprintf(out, "  channel  name  samples       min           max           mean\n");
    for (size_t c = 0; c < h.channels.size(); ++c) {
        const auto& s = stats_[c];
        if (s.count == 0) {
            std::fprintf(out, "  %7zu  %-4s  %7d  -             -             -\n", c + 1,
                         printable(h.channels[c].name).c_str(), 0);
        } else {
            std::fprintf(out, "  %7zu  %-4s  %7lld  %-12.9g  %-12.9g  %.9g\n", c + 1,
                         printable(h.channels[c].name).c_str(), static_cast<long long>(s.count),
                         static_cast<double>(s.min), static_cast<double>(s.max),
                         s.sum / static_cast<double>(s.count));
        }
    }
}

} // namespace orv::tools
