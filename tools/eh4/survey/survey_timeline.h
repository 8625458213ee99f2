// The survey page's timeline: a row per folder along UTC time, each file's blocks per band
// where they lie, and the time axis that draws every stretch of recording to scale and cuts
// the long holes between stretches out, each cut labelled with the time it skips.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/eh4/survey/survey.h"

namespace orv::eh4_tool {

class TimeAxis {
public:
    struct Stretch {
        double t0, t1; // Unix seconds
        double x0, x1; // px
    };
    struct Cut {
        double x0, x1;   // px: the room between two stretches
        double skipped;  // seconds of the hole left out
    };
    static constexpr double cut_px = 24.0;        // room of one cut
    static constexpr double min_stretch_px = 6.0; // the narrowest stretch
    static constexpr size_t max_cuts = 8;         // the longest holes are cut, no more than these

    // `spans` (start, end; a point in time where end == start) in any order, drawn on
    // `x0` .. `x0 + width` px. A hole longer than a fifth of the time covered, and ten minutes,
    // is cut out, the longest first and max_cuts at most; every stretch is as wide as its share
    // of the time covered, and min_stretch_px at least.
    TimeAxis(std::vector<std::pair<double, double>> spans, double x0, double width);

    // The x of the Unix time `t`: in its stretch to scale, at the nearer end in a cut.
    [[nodiscard]] double operator()(double t) const;
    [[nodiscard]] const std::vector<Stretch>& stretches() const noexcept { return stretches_; }
    [[nodiscard]] const std::vector<Cut>& cuts() const noexcept { return cuts_; }

private:
    std::vector<Stretch> stretches_;
    std::vector<Cut> cuts_;
};

// The time a cut skips, short: "964 d", "14 h 05 min", "35 min".
[[nodiscard]] std::string skipped_text(double seconds);

// The id of file `i`'s detail view on the page ("f1"), of its row in the table ("row-f1"), which
// the timeline's marks link to, and of its mark in the timeline ("mark-f1").
[[nodiscard]] inline std::string file_anchor(size_t i) { return "f" + std::to_string(i + 1); }
[[nodiscard]] inline std::string row_anchor(size_t i) { return "row-" + file_anchor(i); }
[[nodiscard]] inline std::string timeline_anchor(size_t i) { return "mark-" + file_anchor(i); }

// The timeline section of the page: a legend, the site names (a lane per folder) with the time
// of each site's first file, and beside them the strip along UTC time, inside a box that
// scrolls sideways by itself where the strip is wider than the window (a note then says so).
// The strip is 1000 px wide or as wide as it must be for the starts of neighbouring files to
// lie 3 px apart and every date of the axis to find room; every file's mark is 2 px wide at
// least, names it on hover and links to its row in the table. Past 30000 px the strip grows no
// more: marks may then touch, and a date that finds no room is left out.
void append_timeline(std::string& out, const Survey& s);

} // namespace orv::eh4_tool
