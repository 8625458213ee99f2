// What the plot reads of a recording. In a packed panel with one pixel column per frame drawn,
// every frame lands in a column of its own, so each column must hold exactly that frame's value:
// through records of one sample that refill the read-ahead window many times, blocks longer
// than the window, thinned runs through a small window, and a selection of blocks, channels and
// time. A file cut short after its scan is a failed read, not a drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "eh4/rate_groups.h"
#include "eh4/scan.h"
#include "tests/support/position_records.h"
#include "tests/support/temp_dir.h"
#include "tools/eh4/plot/plot_data.h"
#include "tools/fixture/eh4_fixture.h"

namespace orv::eh4_tool {
namespace {

constexpr int32_t T = 1000000000;

// Samples that tell record, frame and channel apart: a frame or channel out of place reads
// another one.
using test::position_value;
constexpr auto spec = test::positions;

std::vector<fixture::RecordSpec> repeated(const fixture::RecordSpec& s, int n) { return std::vector<fixture::RecordSpec>(n, s); }

// Writes `specs` to `path` and opens and scans it as load_recording does.
bool load(const std::string& path, const std::vector<fixture::RecordSpec>& specs, Recording& r) {
    if (!fixture::write_file(path, fixture::make_file(specs)) || !r.source.open(path)) return false;
    r.file_time = T;
    if (scan_blocks(r.source, T, r.scan) != ScanStatus::ok) return false;
    form_rate_groups(r.scan.rate_codes(), r.scan.item_rate, r.groups);
    return true;
}

// Frames [first, end) of the 0-based record `record`, drawn in this order.
struct Drawn {
    int64_t record;
    int32_t first;
    int32_t end;
};

struct PlotCase {
    const char* name;
    std::vector<fixture::RecordSpec> records;
    PlotOptions options;
    std::vector<Drawn> drawn;     // the panel's frames, in order
    std::vector<int32_t> shown;   // 0-based channels
    int64_t columns_filled;       // -1: every column
};

PlotOptions packed(PlotOptions o = {}) {
    o.view = PlotView::packed;
    return o;
}

std::vector<Drawn> whole(int64_t first, int64_t last, int32_t samples) {
    std::vector<Drawn> out;
    for (int64_t i = first; i <= last; ++i) out.push_back({i, 0, samples});
    return out;
}

TEST(plot_data, puts_each_frame_read_in_its_column) {
    PlotOptions thinned = packed();
    thinned.max_frames_read = 1000;
    thinned.spectrum = false;
    PlotOptions ex_ey = packed();
    ex_ey.band_mask = 1u << 5;
    ex_ey.channel_mask = 0b1010;
    ex_ey.first_block = 3;
    ex_ey.last_block = 6;
    PlotOptions from = packed();
    from.from = T + 1; // 12000 frames into the first 2.5 s block
    PlotOptions to = packed();
    to.to = T + 1;
    std::vector<fixture::RecordSpec> two_bands;
    for (int i = 0; i < 4; ++i) {
        two_bands.push_back(spec(4, 4, 100));
        two_bands.push_back(spec(5, 4, 60));
    }
    const PlotCase cases[] = {
        // 16-byte records: 1.6 MB through the 1 MiB window, refilled from record to record.
        {"100000 one-sample records", repeated(spec(4, 1, 1), 100000), packed(), whole(0, 99999, 1), {0}, -1},
        // 2 MiB blocks: each read alone, the spectrum's segments refill the window inside them.
        {"blocks longer than the window", repeated(spec(4, 16, 65535), 2), packed(), whole(0, 1, 65535),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, -1},
        {"runs of one frame through a small window", repeated(spec(4, 1, 1), 100000), thinned, whole(0, 99999, 1), {0}, 1000},
        {"one band, two channels, blocks 3 to 6", two_bands, ex_ey, {{3, 0, 60}, {5, 0, 60}}, {1, 3}, -1},
        {"from a second into a block", repeated(spec(4, 2, 30000), 2), from, {{0, 12000, 30000}, {1, 0, 30000}}, {0, 1}, -1},
        {"up to a second into the first block", repeated(spec(4, 2, 30000), 2), to, {{0, 0, 12000}}, {0, 1}, -1},
    };
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r;
        ASSERT_TRUE(load(dir / "Y0001.001", c.records, r));
        int64_t frames = 0;
        for (const Drawn& d : c.drawn) frames += d.end - d.first;
        PlotData data;
        ASSERT_EQ(read_plot_data(r, c.options, static_cast<size_t>(frames), data), std::nullopt);
        EXPECT_EQ(data.shown, c.shown);
        ASSERT_EQ(data.panels.size(), 1u);
        const Panel& p = data.panels[0];
        EXPECT_TRUE(p.packed);
        EXPECT_EQ(p.frames, frames);
        ASSERT_EQ(p.traces.size(), c.shown.size());
        for (size_t k = 0; k < c.shown.size(); ++k) {
            SCOPED_TRACE("channel " + std::to_string(c.shown[k] + 1));
            const ChannelTrace& t = p.traces[k];
            int64_t column = 0, filled = 0;
            for (const Drawn& d : c.drawn) {
                for (int32_t f = d.first; f < d.end; ++f, ++column) {
                    const auto x = static_cast<size_t>(column);
                    if (t.low[x] > t.high[x]) continue; // not read
                    ++filled;
                    const auto want = static_cast<float>(position_value(d.record, f, c.shown[k]));
                    ASSERT_EQ(t.low[x], want) << "record " << d.record << " frame " << f;
                    ASSERT_EQ(t.high[x], want) << "record " << d.record << " frame " << f;
                }
            }
            EXPECT_EQ(filled, c.columns_filled < 0 ? frames : c.columns_filled);
        }
        if (c.columns_filled >= 0) {
            EXPECT_EQ(p.frames_read, c.columns_filled);
        }
    }
}

TEST(plot_data, a_file_cut_after_its_scan_is_a_failed_read) {
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto& [name, records] : {std::pair{"small records", repeated(spec(4, 4, 16), 50)},
                                        std::pair{"blocks longer than the window", repeated(spec(4, 16, 65535), 2)}}) {
        SCOPED_TRACE(name);
        const std::string path = dir / "Y0001.001";
        Recording r;
        ASSERT_TRUE(load(path, records, r));
        std::filesystem::resize_file(path, static_cast<uintmax_t>(r.scan.file_size - 1));
        PlotData data;
        EXPECT_EQ(read_plot_data(r, PlotOptions{}, 100, data), "cannot read the samples of a block");
    }
}

} // namespace
} // namespace orv::eh4_tool
