// The survey's logic natively: the sketch of a file (every column the extremes of its frames,
// for every channel count, blocks passed over left out), the time axis of the timeline (to
// scale within and across stretches, the longest holes cut and labelled), and the campaign
// summary (folders apart, holes within a folder only, files that do not convert in time order,
// warnings that leave the verdict alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eh4/scan.h"
#include "tests/support/position_records.h"
#include "tests/support/temp_dir.h"
#include "tools/eh4/survey/survey.h"
#include "tools/eh4/survey/survey_sketch.h"
#include "tools/eh4/survey/survey_timeline.h"
#include "tools/fixture/eh4_fixture.h"
#include "tools/lib/block_samples.h"
#include "tools/lib/recording.h"

namespace orv::eh4_tool {
namespace {

using test::position_value;
using test::positions;

constexpr int64_t T = 1000000000;

TEST(survey_sketch, every_column_holds_the_extremes_of_its_frames) {
    struct Case {
        const char* name;
        std::vector<fixture::RecordSpec> records;
    };
    const Case cases[] = {
        {"4 channels, fewer frames than columns", {positions(4, 4, 50), positions(4, 4, 30)}},
        {"4 channels, many frames per column, one block passed over",
         {positions(4, 4, 5000), positions(4, 2, 900), positions(4, 4, 3001), positions(6, 4, 777)}},
        {"1 channel", {positions(4, 1, 4000), positions(4, 1, 1234)}},
        {"3 channels", {positions(4, 3, 4000), positions(4, 3, 999)}},
        {"5 channels", {positions(4, 5, 6000)}},
        {"8 channels", {positions(4, 8, 3000), positions(2, 8, 100)}},
        {"16 channels", {positions(4, 16, 2500)}},
        {"clipped samples", {[] {
             fixture::RecordSpec s = positions(4, 4, 3000);
             s.rule = [](int64_t, int32_t frame, int32_t channel) -> int16_t {
                 return static_cast<int16_t>(channel == 2 && frame == 1234 ? INT16_MAX : frame % 200 - 100);
             };
             return s;
         }()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir / "Y0001.001";
        ASSERT_TRUE(test::write_recording(path, c.records, T));
        tools::Recording r;
        ASSERT_FALSE(tools::load_recording(path, r).has_value());
        Sketch sketch;
        SketchBuilder builder(r.scan, sketch);
        std::vector<std::byte> window(1000);
        ASSERT_FALSE(tools::read_blocks_sent(r, window, [&](const BlockEntry& b, std::span<const int16_t> samples) {
                         builder.add(b, samples);
                     }).has_value());

        const int32_t channels = c.records.front().channel_count;
        ASSERT_EQ(sketch.channels, channels);
        // The reference: each band's frames of the blocks sent, in file order, column by column.
        std::vector<int32_t> codes;
        for (const auto& rec : c.records)
            if (rec.channel_count == channels && std::find(codes.begin(), codes.end(), rec.rate_code) == codes.end())
                codes.push_back(rec.rate_code);
        std::sort(codes.rbegin(), codes.rend()); // lowest rate first
        ASSERT_EQ(sketch.bands.size(), codes.size());
        for (size_t k = 0; k < codes.size(); ++k) {
            const SketchBand& band = sketch.bands[k];
            EXPECT_EQ(band.rate_code, codes[k]);
            std::vector<int16_t> values; // frame-major
            int64_t frames = 0;
            for (size_t rec = 0; rec < c.records.size(); ++rec) {
                const fixture::RecordSpec& s = c.records[rec];
                if (s.rate_code != codes[k] || s.channel_count != channels) continue;
                for (int32_t f = 0; f < s.sample_count; ++f, ++frames)
                    for (int32_t ch = 0; ch < channels; ++ch)
                        values.push_back(fixture::sample_of(s, static_cast<int64_t>(rec), f, ch));
            }
            ASSERT_EQ(band.frames, frames);
            const auto columns = static_cast<int64_t>(std::min<int64_t>(static_cast<int64_t>(sketch_columns), frames));
            ASSERT_EQ(band.columns, static_cast<size_t>(columns));
            std::vector<int16_t> low(band.low.size(), INT16_MAX), high(band.high.size(), INT16_MIN);
            for (int64_t g = 0; g < frames; ++g)
                for (int32_t ch = 0; ch < channels; ++ch) {
                    const size_t cell = static_cast<size_t>(ch) * band.columns + static_cast<size_t>(g * columns / frames);
                    const int16_t v = values[static_cast<size_t>(g * channels + ch)];
                    low[cell] = std::min(low[cell], v);
                    high[cell] = std::max(high[cell], v);
                }
            EXPECT_EQ(band.low, low);
            EXPECT_EQ(band.high, high);
        }
    }
}

TEST(survey_sketch, its_drawing_does_not_grow_with_the_recording) {
    std::vector<size_t> sizes;
    fixture::RecordSpec wave = positions(4, 4, 4096);
    wave.rule = [](int64_t record, int32_t frame, int32_t channel) -> int16_t {
        return static_cast<int16_t>(std::lround(12000.0 * std::sin(0.002 * static_cast<double>(record * 4096 + frame) + channel)));
    };
    for (const int32_t blocks : {10, 400}) {
        test::TempDir dir;
        const std::string path = dir / "Y0001.001";
        ASSERT_TRUE(test::write_recording(path, std::vector<fixture::RecordSpec>(blocks, wave), T));
        tools::Recording r;
        ASSERT_FALSE(tools::load_recording(path, r).has_value());
        Sketch sketch;
        SketchBuilder builder(r.scan, sketch);
        std::vector<std::byte> window;
        ASSERT_FALSE(tools::read_blocks_sent(r, window, [&](const BlockEntry& b, std::span<const int16_t> samples) {
                         builder.add(b, samples);
                     }).has_value());
        sizes.push_back(sketch_svg(sketch).size());
    }
    // 40 times the frames, and both within what the columns allow: a stroke of a dozen
    // characters per column and channel.
    for (const size_t size : sizes) EXPECT_LT(size, 4 * sketch_columns * 12 + 2000) << sizes[0] << " and " << sizes[1];
}

// The width of [t0, t1] on the axis.
double width_of(const TimeAxis& x, double t0, double t1) { return x(t1) - x(t0); }

TEST(survey_timeline, stretches_to_scale_and_every_long_hole_cut_and_labelled) {
    constexpr double day = 86400;
    {
        SCOPED_TRACE("an 8 s file and a 63 s file in one stretch");
        const TimeAxis x({{T, T + 63.0}, {T + 70, T + 78}}, 150, 1000);
        ASSERT_EQ(x.stretches().size(), 1u);
        EXPECT_NEAR(width_of(x, T, T + 63.0) / width_of(x, T + 70, T + 78), 63.0 / 8.0, 0.01);
        EXPECT_NEAR(x(T), 150, 1e-9);
        EXPECT_NEAR(x(T + 78), 1150, 1e-9);
    }
    {
        SCOPED_TRACE("a file 964 days after the rest");
        const TimeAxis x({{T, T + 63.0}, {T + 100, T + 163}, {T + 964 * day, T + 964 * day + 63}}, 150, 1000);
        ASSERT_EQ(x.stretches().size(), 2u);
        ASSERT_EQ(x.cuts().size(), 1u);
        EXPECT_NEAR(x.cuts()[0].skipped, 964 * day - 163, 1e-6);
        EXPECT_EQ(skipped_text(x.cuts()[0].skipped), "963 d");
        EXPECT_EQ(skipped_text(964 * day), "964 d");
        // Both stretches to one scale: 163 s against 63 s.
        EXPECT_NEAR(width_of(x, T, T + 163) / width_of(x, T + 964 * day, T + 964 * day + 63), 163.0 / 63.0, 0.01);
        EXPECT_NEAR(x.stretches().back().x1, 1150, 1e-9);
    }
    {
        SCOPED_TRACE("more long holes than cuts: the longest are cut, the others drawn to scale");
        std::vector<std::pair<double, double>> spans;
        std::vector<double> holes;
        double t = T;
        for (int i = 0; i < 14; ++i) {
            spans.emplace_back(t, t + 600);
            const double hole = (i % 2 == 0 ? 2 : 5) * 3600.0 + i; // all longer than a fifth of the time covered
            holes.push_back(hole);
            t += 600 + hole;
        }
        spans.emplace_back(t, t + 600);
        const TimeAxis x(spans, 0, 1000);
        ASSERT_EQ(x.cuts().size(), TimeAxis::max_cuts);
        std::sort(holes.rbegin(), holes.rend());
        std::vector<double> cut;
        for (const auto& c : x.cuts()) cut.push_back(c.skipped);
        std::sort(cut.rbegin(), cut.rend());
        EXPECT_EQ(cut, std::vector<double>(holes.begin(), holes.begin() + TimeAxis::max_cuts));
    }
    {
        SCOPED_TRACE("a lone point in time among long stretches keeps the narrowest width, and the axis its room");
        const TimeAxis x({{T, T + 86400}, {T + 30 * day, T + 30 * day}, {T + 60 * day, T + 60 * day + 86400}}, 0, 1000);
        ASSERT_EQ(x.stretches().size(), 3u);
        EXPECT_NEAR(x.stretches()[1].x1 - x.stretches()[1].x0, TimeAxis::min_stretch_px, 1e-9);
        EXPECT_NEAR(x.stretches()[0].x1 - x.stretches()[0].x0, x.stretches()[2].x1 - x.stretches()[2].x0, 1e-9);
        EXPECT_NEAR(x.stretches().back().x1, 1000, 1e-9);
    }
    EXPECT_EQ(skipped_text(3600 + 5 * 60), "1 h 05 min");
    EXPECT_EQ(skipped_text(35 * 60), "35 min");
}

// A file of the survey as survey_file would leave it.
SurveyFile file(const std::string& shown, VerdictKind kind, std::optional<int64_t> time, double seconds = 20) {
    SurveyFile f;
    f.path = "/data/" + shown;
    f.shown = shown;
    const size_t cut = shown.find_last_of('/');
    f.folder = cut == std::string::npos ? "" : shown.substr(0, cut);
    f.verdict.kind = kind;
    f.time = time;
    if (f.converts()) {
        f.start = static_cast<int32_t>(*time);
        f.end = static_cast<double>(*time) + seconds;
        f.channels = 4;
    }
    return f;
}

TEST(survey_summary, folders_apart_and_every_file_in_time_order) {
    Survey s;
    s.time = T + 86400 * 10;
    s.files = {
        file("site B/Y0001.001", VerdictKind::clean, T + 30),
        file("site A/Y0002.001", VerdictKind::clean, T + 100),
        file("site A/Y0001.001", VerdictKind::clean, T),
        file("site A/notes.txt", VerdictKind::name_refused, std::nullopt),
        file("site A/Y0009.001", VerdictKind::not_converted, T + 50),   // too small, but it has a time
        file("site A/Y0003.001", VerdictKind::not_converted, std::nullopt), // gone
        file("site B/Y0002.001", VerdictKind::clean, T + 51), // 1 s after the one before: no hole
        file("Y0001.001", VerdictKind::clean, T + 10),
    };
    summarize(s);
    std::vector<std::string> order;
    for (const SurveyFile& f : s.files) order.push_back(f.shown);
    EXPECT_EQ(order, (std::vector<std::string>{"Y0001.001", "site A/Y0001.001", "site A/Y0009.001", "site A/Y0002.001",
                                               "site A/Y0003.001", "site B/Y0001.001", "site B/Y0002.001",
                                               "site A/notes.txt"}));
    ASSERT_EQ(s.folders.size(), 3u);
    EXPECT_EQ(s.folders[1].folder, "site A");
    EXPECT_EQ(s.folders[1].count, 4u);
    // Holes between the files of a folder only: site A's files 80 s apart; nothing between
    // site A and site B, whose files overlap in time.
    ASSERT_EQ(s.holes.size(), 1u);
    EXPECT_EQ(s.files[s.holes[0].before].shown, "site A/Y0001.001");
    EXPECT_EQ(s.files[s.holes[0].after].shown, "site A/Y0002.001");
    EXPECT_TRUE(s.overlaps.empty());
}

TEST(survey_summary, warnings_tell_clipping_and_copied_times_and_leave_the_verdict) {
    Survey s;
    constexpr int64_t day = 86400;
    s.time = T + 1000 * day;
    s.files = {file("Y0001.001", VerdictKind::clean, T), file("Y0002.001", VerdictKind::clean, T + 60),
               file("Y0003.001", VerdictKind::clean, T + 120), file("Y0004.001", VerdictKind::clean, T + 120 + 964 * day),
               file("Y0005.001", VerdictKind::not_converted, s.time + 7200)};
    tools::Clipping clipped(4);
    std::vector<int16_t> frames(4 * 10, 0);
    frames[4 * 3 + 2] = INT16_MAX;
    clipped.add(frames);
    s.files[1].clipping = clipped;
    summarize(s);
    ASSERT_EQ(s.files[1].warnings.size(), 1u);
    EXPECT_EQ(s.files[1].warnings[0].text, "clipped: Hx 1 sample (10.0 %) at the int16 limits");
    ASSERT_EQ(s.files[3].warnings.size(), 1u);
    EXPECT_EQ(s.files[3].warnings[0].text, "last-write time looks copied: 964 days after the median file time of its site");
    // Two reasons, one warning.
    ASSERT_EQ(s.files[4].warnings.size(), 1u);
    EXPECT_EQ(s.files[4].warnings[0].issues,
              (std::vector<tools::FileTimeIssue>{tools::FileTimeIssue::in_future, tools::FileTimeIssue::far_from_site}));
    EXPECT_EQ(s.warned(), 3u);
    EXPECT_EQ(s.files[1].kind(), VerdictKind::clean);
    EXPECT_EQ(verdict_and_warnings(s.files[1]), "clean; warning: clipped: Hx 1 sample (10.0 %) at the int16 limits");
}

// Each folder is a site with its own usual settings: a file is starred against its own folder
// only, and where the folders' usual values differ, each folder's is told once.
TEST(survey_summary, settings_are_compared_within_each_site) {
    Survey s;
    s.time = T + 86400;
    const auto with = [](SurveyFile f, int32_t ex, int32_t ey, int32_t gains) {
        f.ex_dipole = ex;
        f.ey_dipole = ey;
        f.gain_flags = gains;
        return f;
    };
    s.files = {
        with(file("Nord/Y0001.001", VerdictKind::clean, T), 8000, 7500, 0x0A05),
        with(file("Nord/Y0002.001", VerdictKind::clean, T + 3600), 8000, 7500, 0x0A05),
        with(file("Nord/Y0003.001", VerdictKind::clean, T + 7200), 8000, 7000, 0x0A05), // Ey 70 m, not 75
        with(file("Nord/Y0004.001", VerdictKind::clean, T + 10800), 8000, 7500, 0x0A05),
        with(file("Sud/Y0001.001", VerdictKind::clean, T), 5000, 5000, 0x0205),
        with(file("Sud/Y0002.001", VerdictKind::clean, T + 3600), 5000, 5000, 0x0205),
        with(file("Sud/Y0003.001", VerdictKind::clean, T + 7200), 5000, 5000, 0x0205),
        with(file("Sud/Y0004.001", VerdictKind::clean, T + 10800), 5000, 5000, 0x0205),
        with(file("Sud/Y0005.001", VerdictKind::clean, T + 14400), 5000, 5000, 0x0205),
        with(file("Sud/Y0006.001", VerdictKind::clean, T + 18000), 5000, 5000, 0x0205),
    };
    summarize(s);
    std::vector<std::string> starred;
    for (const SurveyFile& f : s.files)
        for (const Setting st : f.odd_settings) starred.push_back(f.shown + " " + setting_key(st));
    EXPECT_EQ(starred, (std::vector<std::string>{"Nord/Y0003.001 ey_dipole"}));
    EXPECT_EQ(s.site_differences, (std::vector<Setting>{Setting::gains, Setting::ex_dipole, Setting::ey_dipole}));
    ASSERT_EQ(s.folders.size(), 2u);
    EXPECT_EQ(site_settings_text(s, s.folders[0]), "gains 0x0A05 E(20,1) H(20,1), ex_dipole 80.00, ey_dipole 75.00");
    const std::string text = survey_text(s);
    EXPECT_NE(text.find("  sites differ in their usual settings (each file is compared with its own folder's):\n"
                        "    Nord: gains 0x0A05 E(20,1) H(20,1), ex_dipole 80.00, ey_dipole 75.00\n"
                        "    Sud: gains 0x0205 E(20,1) H(2,1), ex_dipole 50.00, ey_dipole 50.00\n"
                        "  settings that differ from their folder's usual value (marked *):\n"
                        "    Nord/Y0003.001: ey_dipole 70.00, usual 75.00\n"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace orv::eh4_tool
